// links: chunk wiring
// The development server runs the game: players speaking the protocol by hand shoot,
// build, dig, throw, fall, carry the intel and meet bots, and the server decides what
// happens from its own map and rules. The map is a flat field of solid ground (top at map
// z 60), so that there is something to build on and dig.
#include <libdeflate.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "../../tools/devserver/devserver_process.h"
#include "../../tools/devserver/devserver_rules.h"
#include "devserver_peer.h"
#include "flat_field.h"
#include "file.h"
#include "map.h"

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

using Clock = std::chrono::steady_clock;

// A player speaking the protocol, with what the server told it.
struct Peer : ProtocolPeer {
    using ProtocolPeer::ProtocolPeer;
    PacketStateData state{};
    template <class T>
    int count(const std::function<bool(const T&)>& match) {
        int n = 0;
        static T p;
        for (const Bytes& b : inbox)
            if (b[0] == T::id && packet_read({b.data() + 1, b.size() - 1}, &p) && match(p)) n++;
        return n;
    }
};

class DevServerGame : public ::testing::Test {
public:
    void start(std::vector<std::string> options = {}) {
        options.insert(options.end(), {"--respawn", "0.6", "--score-limit", "2"});
        // CW_DEVSERVER_LOG=1 shows the server's log, with every refusal and why.
        server = std::make_unique<DevServerProcess>(devserver_binary(), flat_field("field.vxl").c_str(), "both",
                                                    !getenv("CW_DEVSERVER_LOG"), options);
        if (server->pid < 0) GTEST_SKIP() << "devserver not built";
        ASSERT_NE(server->port, 0u) << "devserver did not start";
    }
    // Services every peer until `done` holds (or `seconds` pass).
    bool run(const std::function<bool()>& done, double seconds = 10.0) {
        return pump_until([&] {
            for (auto& p : peers) p->service();
            return done();
        }, seconds);
    }
    void wait(double seconds) { run([] { return false; }, seconds); }
    // A new player that has the map, with its id from StateData.
    Peer& connect() {
        peers.push_back(std::make_unique<Peer>(server->port));
        Peer& p = *peers.back();
        EXPECT_TRUE(run([&] { return p.heard<PacketStateData>([&](const PacketStateData& s) { p.state = s; return true; }); }));
        p.id = p.state.player_id;
        return p;
    }
    Peer& join(uint8_t team, uint8_t weapon, const char* name) {
        Peer& p = connect();
        PacketExistingPlayer j{};
        j.player_id = p.id;
        j.team = team;
        j.weapon = weapon;
        j.tool = TOOL_GUN;
        snprintf(j.name, sizeof j.name, "%s", name);
        p.send(j);
        EXPECT_TRUE(run([&] { return p.heard<PacketCreatePlayer>([&](auto& c) { return c.player_id == p.id; }); }));
        return p;
    }
    // Moves the player and waits until the server relays it there (settled on the ground).
    void place(Peer& p, Vec3 at) {
        p.send(PacketPositionData{at});
        p.inbox.clear();
        Vec3 seen{};
        ASSERT_TRUE(run([&] {
            return p.heard<PacketWorldUpdate>([&](const PacketWorldUpdate& w) {
                for (int i = 0; i < w.count; i++)
                    if (w.entries[i].player_id == p.id) {
                        seen = w.entries[i].pos;
                        return std::hypot(seen.x - at.x, seen.y - at.y) < 0.1f && std::fabs(seen.z - at.z) < 0.3f;
                    }
                return false;
            });
        }, 5.0)) << "could not place player " << (int)p.id << " at " << at.x << ", " << at.y << ", " << at.z
                 << ": seen at " << seen.x << ", " << seen.y << ", " << seen.z;
    }
    // The health the server last told `p`, or -1.
    int health(Peer& p) {
        int h = -1;
        p.count<PacketSetHP>([&](const PacketSetHP& s) { h = s.health; return true; });
        return h;
    }
    bool health_is(Peer& p, int h) { return run([&] { return health(p) == h; }, 3.0); }
    bool killed(Peer& victim, uint8_t killer, uint8_t kill_type) {
        return run([&] {
            return victim.heard<PacketKillAction>([&](const PacketKillAction& k) {
                return k.victim == victim.id && k.killer == killer && k.kill_type == kill_type;
            });
        }, 3.0);
    }
    bool respawned(Peer& p) {
        return run([&] { return p.heard<PacketCreatePlayer>([&](auto& c) { return c.player_id == p.id; }); }, 3.0);
    }

    std::unique_ptr<DevServerProcess> server;
    std::vector<std::unique_ptr<Peer>> peers;
};

// The map a newcomer receives, decoded.
struct ReceivedMap {
    map_store map{};
    explicit ReceivedMap(Peer& p) {
        std::vector<uint8_t> stream;
        for (const Bytes& b : p.inbox)
            if (b[0] == PACKET_MAP_CHUNK) stream.insert(stream.end(), b.begin() + 1, b.end());
        std::vector<uint8_t> vxl(NETWORK_MAX_MAP_BYTES);
        size_t n = 0;
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        const bool ok = libdeflate_zlib_decompress(d, stream.data(), stream.size(), vxl.data(), vxl.size(), &n) == LIBDEFLATE_SUCCESS;
        libdeflate_free_decompressor(d);
        EXPECT_TRUE(ok && map_create(&map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, vxl.data(), n));
    }
    ~ReceivedMap() { map_free(&map); }
    bool solid(int x, int y, int z) const { return map_is_solid(&map, x, y, z); }
    uint32_t colour(int x, int y, int z) const { return map_get_color(&map, x, y, z) & 0xFFFFFF; }
};

const Vec3 HERE = {200.5f, 256.5f, STAND_Z};
Vec3 beside(float dx, float dy = 0) { return {HERE.x + dx, HERE.y + dy, STAND_Z}; }

// Changing the weapon costs the life; the player comes back with it and goes back HERE.
void change_weapon(DevServerGame& t, Peer& p, uint8_t weapon) {
    p.send(PacketChangeWeapon{p.id, weapon});
    ASSERT_TRUE(t.killed(p, p.id, KILL_WEAPON_CHANGE));
    ASSERT_TRUE(t.run([&] {
        return p.heard<PacketCreatePlayer>([&](auto& c) { return c.player_id == p.id && c.weapon == weapon; });
    }));
    t.place(p, HERE);
}

// Hand-worked: a rifle takes 49 for the torso and 33 for an arm or a leg, so torso, arm,
// leg kill from 100 (51, 18, dead); a second hit faster than the rifle fires is refused,
// and so are hits on a dead or far player. A head shot kills at once as a headshot.
TEST_F(DevServerGame, HitsHurtByWeaponAndBodyPartAndKill) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    Peer& a = join(TEAM_1, WEAPON_RIFLE, "alice");
    Peer& b = join(TEAM_2, WEAPON_SMG, "bob");
    place(a, HERE);
    place(b, beside(10));

    // A tool byte above 3 and a weapon byte above 2 are ignored: the rifle stays in hand.
    a.send(bytes_of({PACKET_SET_TOOL, a.id, 9}));
    a.send(bytes_of({PACKET_CHANGE_WEAPON, a.id, 7}));
    a.send(PacketHit{b.id, HIT_TORSO});
    a.send(PacketHit{b.id, HIT_TORSO});  // the rifle cannot fire again so soon
    ASSERT_TRUE(health_is(b, 51));
    wait(0.45);
    a.send(PacketHit{b.id, HIT_ARMS});
    ASSERT_TRUE(health_is(b, 18));
    wait(0.45);
    a.send(PacketHit{b.id, HIT_LEGS});
    ASSERT_TRUE(killed(b, a.id, KILL_WEAPON));
    EXPECT_TRUE(a.heard<PacketKillAction>([&](auto& k) { return k.victim == b.id && k.respawn_time == 1; }));
    EXPECT_FALSE(a.heard<PacketKillAction>([&](auto& k) { return k.victim == a.id; }));
    const auto died = Clock::now();
    b.inbox.clear();
    wait(0.45);
    a.send(PacketHit{b.id, HIT_TORSO});  // on the dead: nothing
    ASSERT_TRUE(respawned(b));
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - died).count(), 0.25) << "respawned before the delay";
    EXPECT_EQ(health(b), -1);

    // Out of range: far beyond the gun's reach.
    place(b, beside(150));
    wait(0.45);
    a.send(PacketHit{b.id, HIT_HEAD});
    wait(0.3);
    EXPECT_EQ(health(b), -1);
    place(b, beside(10));
    a.send(PacketHit{b.id, HIT_HEAD});
    ASSERT_TRUE(killed(b, a.id, KILL_HEADSHOT));
    ASSERT_TRUE(respawned(b));
    place(b, beside(10));

    // The SMG by hand: head 75 (25 left), then arms 18 (7 left), then a torso 29 kills.
    b.inbox.clear();
    change_weapon(*this, a, WEAPON_SMG);
    if (HasFatalFailure()) return;
    a.send(PacketHit{b.id, HIT_HEAD});
    ASSERT_TRUE(health_is(b, 25));
    wait(0.12);
    a.send(PacketHit{b.id, HIT_ARMS});
    ASSERT_TRUE(health_is(b, 7));
    wait(0.12);
    a.send(PacketHit{b.id, HIT_TORSO});
    ASSERT_TRUE(killed(b, a.id, KILL_WEAPON));
    ASSERT_TRUE(respawned(b));
    place(b, beside(10));

    // The shotgun's pellets of one shot all count: torso 27 twice and a leg 16 leave 30;
    // the spade takes 80 from a player beside.
    b.inbox.clear();
    change_weapon(*this, a, WEAPON_SHOTGUN);
    if (HasFatalFailure()) return;
    for (uint8_t part : {HIT_TORSO, HIT_TORSO, HIT_LEGS}) a.send(PacketHit{b.id, part});
    ASSERT_TRUE(health_is(b, 30));
    wait(0.2);  // the spade is drawn
    a.send(PacketSetTool{a.id, TOOL_SPADE});
    a.send(PacketHit{b.id, HIT_SPADE});  // too far for a spade
    wait(0.2);
    place(b, beside(2));
    a.send(PacketHit{b.id, HIT_SPADE});
    ASSERT_TRUE(killed(b, a.id, KILL_SPADE));
    EXPECT_TRUE(b.heard<PacketSetHP>([&](auto& s) { return s.health == 0 && s.damage_type == 1; }));
}

// A long fall kills as a fall; a grenade hurts the nearer enemy more, the thrower too,
// digs its crater and a far player not at all.
TEST_F(DevServerGame, FallsAndGrenadesHurt) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    Peer& a = join(TEAM_1, WEAPON_RIFLE, "alice");
    Peer& near = join(TEAM_2, WEAPON_RIFLE, "near");
    Peer& far = join(TEAM_2, WEAPON_RIFLE, "far");
    a.inbox.clear();
    a.send(PacketPositionData{{HERE.x, HERE.y, 10.0f}});
    ASSERT_TRUE(killed(a, a.id, KILL_FALL));
    ASSERT_TRUE(respawned(a));
    place(a, HERE);
    place(near, beside(2));
    place(far, beside(30));
    far.send(PacketHit{near.id, HIT_HEAD});  // a team mate: refused
    a.send(PacketSetTool{a.id, TOOL_GRENADE});
    PacketGrenade g{};
    g.player_id = a.id;
    g.fuse = 0.3f;
    g.pos = {HERE.x + 2, HERE.y, STAND_Z};  // over the nearer enemy's feet
    g.velocity = {0, 0, 0};
    a.send(g);
    ASSERT_TRUE(run([&] { return health(near) >= 0 && health(a) >= 0; }, 3.0));
    ASSERT_TRUE(run([&] {
        return far.heard<PacketBlockAction>([&](auto& p) { return p.player_id == a.id && p.action == BLOCK_ACTION_GRENADE; });
    }));
    EXPECT_TRUE(near.heard<PacketGrenade>([&](auto& p) { return p.player_id == a.id; })) << "others see it fly";
    wait(0.2);
    EXPECT_LT(health(a), 100);
    EXPECT_LT(health(near), health(a)) << "the nearer takes more";
    EXPECT_GT(health(near), 0) << "the team mate's head shot counted";
    EXPECT_EQ(health(far), -1);
    // The crater: the ground under the grenade is gone for a newcomer.
    Peer& late = connect();
    ReceivedMap m(late);
    EXPECT_FALSE(m.solid((int)HERE.x + 2, (int)HERE.y, GROUND_Z));
    EXPECT_TRUE(m.solid((int)HERE.x + 2, (int)HERE.y, GROUND_Z + 2)) << "the lowest layers stay";
}

// What a player claims is held to the rules: a reload loads no more than the reserve holds
// (and takes the time of the shells it loads), and a grenade's fuse stays within 0 to 3
// seconds whatever the packet says, as the others are told.
TEST_F(DevServerGame, ReloadsStayWithinTheReserveAndFusesWithinTheirRange) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    Peer& a = join(TEAM_1, WEAPON_SHOTGUN, "alice");
    Peer& b = join(TEAM_2, WEAPON_RIFLE, "bob");
    place(a, HERE);
    place(b, beside(40));

    // The player counts 2 shells left in reserve and an empty gun: 2 go in, in 2 x 0.5 s.
    a.inbox.clear();
    a.send(PacketWeaponReload{a.id, 0, 2});
    const auto asked = Clock::now();
    PacketWeaponReload loaded{};
    ASSERT_TRUE(run([&] {
        return a.heard<PacketWeaponReload>([&](const PacketWeaponReload& r) {
            loaded = r;
            return r.player_id == a.id;
        });
    }, 5.0));
    const double took = std::chrono::duration<double>(Clock::now() - asked).count();
    EXPECT_EQ(loaded.ammo_clip, 2);
    EXPECT_EQ(loaded.ammo_reserve, 0);
    EXPECT_GT(took, 0.8) << "2 shells take a second";
    EXPECT_LT(took, 2.5) << "the time of 6 shells, more than the reserve holds";
    a.inbox.clear();
    a.send(PacketWeaponReload{a.id, 2, 0});  // nothing left to load: refused, no answer
    wait(1.5);
    EXPECT_FALSE(a.heard<PacketWeaponReload>([&](auto& r) { return r.player_id == a.id; }));

    // Three grenades 3 blocks ahead, fuses past both ends (one that is no number never gets
    // past the packet reader).
    a.send(PacketSetTool{a.id, TOOL_GRENADE});
    b.inbox.clear();
    const auto thrown = Clock::now();
    for (float fuse : {1000.0f, -5.0f, 3.25f}) {
        PacketGrenade g{};
        g.player_id = a.id;
        g.fuse = fuse;
        g.pos = {HERE.x + 3, HERE.y, STAND_Z};
        a.send(g);
    }
    std::vector<float> told;
    ASSERT_TRUE(run([&] {
        told.clear();
        b.count<PacketGrenade>([&](const PacketGrenade& g) {
            if (g.player_id == a.id) told.push_back(g.fuse);
            return true;
        });
        return told.size() == 3;
    }, 5.0));
    EXPECT_EQ(told, (std::vector<float>{RULES_GRENADE_FUSE_MAX, 0.0f, RULES_GRENADE_FUSE_MAX}));
    auto bursts = [&] {
        return b.count<PacketBlockAction>([&](auto& p) { return p.player_id == a.id && p.action == BLOCK_ACTION_GRENADE; });
    };
    ASSERT_TRUE(run([&] { return bursts() == 3; }, 8.0)) << "the long fuses burst after at most 3 s";
    const double last = std::chrono::duration<double>(Clock::now() - thrown).count();
    EXPECT_GT(last, RULES_GRENADE_FUSE_MAX - 0.5) << "the clamped fuse still runs its 3 s";
}

// Builds, digs and a block line change the server's map: both players see each edit, and a
// player who joins later receives the changed map. What is not allowed changes nothing.
TEST_F(DevServerGame, BlockEditsReachEveryoneAndTheLateJoinersMap) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    Peer& a = join(TEAM_1, WEAPON_RIFLE, "alice");
    Peer& b = join(TEAM_2, WEAPON_RIFLE, "bob");
    place(a, HERE);
    const int x = (int)HERE.x, y = (int)HERE.y;
    auto action = [&](uint8_t what, Vec3i at) { a.send(PacketBlockAction{a.id, what, at}); };

    action(BLOCK_ACTION_BUILD, {x + 1, y, GROUND_Z - 1});  // the gun is in hand: refused
    a.send(PacketSetTool{a.id, TOOL_BLOCK});
    a.send(PacketSetColor{a.id, {0x12, 0x34, 0x56}});
    action(BLOCK_ACTION_BUILD, {x + 1, y, GROUND_Z - 3});  // in the air
    action(BLOCK_ACTION_BUILD, {x + 40, y, GROUND_Z - 1});  // out of reach
    action(BLOCK_ACTION_BUILD, {-1, y, GROUND_Z - 1});      // off the map
    action(BLOCK_ACTION_BUILD, {x + 1, y, GROUND_Z - 1});
    a.send(PacketBlockLine{a.id, {x - 2, y + 2, GROUND_Z - 1}, {x + 2, y + 2, GROUND_Z - 1}});
    // Far ends are clamped to the map first: this line runs down into the ground.
    a.send(PacketBlockLine{a.id, {x, y - 2, GROUND_Z - 1}, {x, y - 2, 2147483647}});
    a.send(PacketSetTool{a.id, TOOL_SPADE});
    action(BLOCK_ACTION_SPADE, {x - 1, y, GROUND_Z});
    ASSERT_TRUE(run([&] { return b.count<PacketBlockAction>([&](auto& p) { return p.player_id == a.id; }) == 2 &&
                                 b.count<PacketBlockLine>([&](auto& p) { return p.player_id == a.id; }) == 2; }));
    wait(0.2);
    for (Peer* p : {&a, &b}) {
        EXPECT_EQ(p->count<PacketBlockAction>([&](auto& e) { return e.player_id == a.id; }), 2);
        EXPECT_TRUE(p->heard<PacketBlockAction>([&](auto& e) { return e.action == BLOCK_ACTION_BUILD && e.pos.x == x + 1 && e.pos.z == GROUND_Z - 1; }));
        EXPECT_TRUE(p->heard<PacketBlockLine>([&](auto& l) { return l.start.x == x - 2 && l.end.x == x + 2; }));
        EXPECT_TRUE(p->heard<PacketBlockLine>([&](auto& l) { return l.end.z == RULES_LOWEST_EDIT_Z; })) << "the clamped end";
    }

    Peer& late = connect();
    ReceivedMap m(late);
    EXPECT_EQ(m.colour(x + 1, y, GROUND_Z - 1), 0x123456u);
    for (int i = -2; i <= 2; i++) EXPECT_EQ(m.colour(x + i, y + 2, GROUND_Z - 1), 0x123456u) << i;
    EXPECT_TRUE(m.solid(x, y - 2, GROUND_Z - 1));
    EXPECT_FALSE(m.solid(x + 1, y, GROUND_Z - 3));
    EXPECT_FALSE(m.solid(x + 40, y, GROUND_Z - 1));
    // The spade took the block and the one below; the layer under those stays.
    EXPECT_FALSE(m.solid(x - 1, y, GROUND_Z));
    EXPECT_FALSE(m.solid(x - 1, y, GROUND_Z + 1));
    EXPECT_TRUE(m.solid(x - 1, y, GROUND_Z + 2));

    // A protocol-4 newcomer is told the map's CRC and takes its time to answer; an edit made
    // meanwhile reaches it after the map it was promised.
    peers.push_back(std::make_unique<Peer>(server->port, 4));
    Peer& slow = *peers.back();
    ASSERT_TRUE(run([&] { return slow.has([](const Bytes& b) { return b[0] == PACKET_MAP_START && b.size() > 9; }); }));
    a.send(PacketSetTool{a.id, TOOL_BLOCK});
    action(BLOCK_ACTION_BUILD, {x + 1, y, GROUND_Z - 2});
    ASSERT_TRUE(run([&] { return b.heard<PacketBlockAction>([&](auto& p) { return p.pos.z == GROUND_Z - 2; }); }));
    slow.send(PacketMapCached{0});
    ASSERT_TRUE(run([&] { return slow.heard<PacketBlockAction>([&](auto& p) { return p.pos.z == GROUND_Z - 2; }); }));
    {
        ReceivedMap promised(slow);
        EXPECT_FALSE(promised.solid(x + 1, y, GROUND_Z - 2)) << "the map as announced";
        EXPECT_TRUE(promised.solid(x + 1, y, GROUND_Z - 1));
        size_t state_at = 0, edit_at = 0;
        for (size_t i = 0; i < slow.inbox.size(); i++) {
            if (slow.inbox[i][0] == PACKET_STATE_DATA) state_at = i;
            if (slow.inbox[i][0] == PACKET_BLOCK_ACTION) edit_at = i;
        }
        EXPECT_GT(edit_at, state_at) << "the edit comes after the map";
    }

    // A join with a weapon byte outside the table is ignored; a proper one then works.
    PacketExistingPlayer j{};
    j.player_id = late.id;
    j.team = TEAM_1;
    j.weapon = 3;
    strcpy(j.name, "late");
    late.send(j);
    wait(0.3);
    EXPECT_FALSE(late.heard<PacketCreatePlayer>([&](auto& c) { return c.player_id == late.id; }));
    j.weapon = WEAPON_SMG;
    late.send(j);
    EXPECT_TRUE(respawned(late));
}

// Touching the enemy intel picks it up, bringing it to the own base scores; the second
// capture reaches the limit of 2 and wins, which starts the round again. A newcomer reads
// the score in StateData. At the base, a player who used a block is restocked.
TEST_F(DevServerGame, IntelPickupCaptureScoreAndRoundEnd) {
    start();
    if (HasFatalFailure() || IsSkipped()) return;
    Peer& a = join(TEAM_1, WEAPON_RIFLE, "alice");
    Peer& b = join(TEAM_2, WEAPON_RIFLE, "bob");
    const CtfState& ctf = a.state.ctf;
    ASSERT_EQ(a.state.mode, GAMEMODE_CTF);
    EXPECT_EQ(ctf.score_limit, 2);
    const Vec3 intel = ctf.intel[TEAM_2].pos, base = ctf.base[TEAM_1];
    EXPECT_EQ(intel.z, GROUND_Z);

    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        place(a, {intel.x, intel.y, STAND_Z});
        ASSERT_TRUE(run([&] { return b.count<PacketIntelPickup>([&](auto& p) { return p.player_id == a.id; }) == round; }));
        a.send(PacketPositionData{{base.x + 1, base.y, STAND_Z}});  // the capture may respawn it at once
        ASSERT_TRUE(run([&] { return b.count<PacketIntelCapture>([&](auto& p) { return p.player_id == a.id; }) == round; }));
        EXPECT_TRUE(b.heard<PacketMoveObject>([&](auto& m) { return m.object_id == TEAM_2 && m.pos.x == intel.x; }));
        if (round == 1) {
            EXPECT_TRUE(b.heard<PacketIntelCapture>([&](auto& p) { return !p.winning; }));
            Peer& late = connect();
            EXPECT_EQ(late.state.ctf.score[TEAM_1], 1);
            EXPECT_EQ(late.state.ctf.intel_flags, 0);
        }
    }
    EXPECT_TRUE(b.heard<PacketIntelCapture>([&](auto& p) { return p.winning; }));
    ASSERT_TRUE(run([&] { return b.heard<PacketCreatePlayer>([&](auto& c) { return c.player_id == a.id; }); }));
    Peer& late = connect();
    EXPECT_EQ(late.state.ctf.score[TEAM_1], 0) << "a new round";

    // A carrier who dies drops the intel where he stood.
    place(a, {intel.x, intel.y, STAND_Z});
    ASSERT_TRUE(run([&] { return b.count<PacketIntelPickup>([&](auto& p) { return p.player_id == a.id; }) == 3; }));
    place(a, beside(0));
    place(b, beside(5));
    b.send(PacketHit{a.id, HIT_HEAD});
    ASSERT_TRUE(run([&] { return b.heard<PacketIntelDrop>([&](auto& d) { return d.player_id == a.id && std::fabs(d.pos.x - HERE.x) < 1; }); }));

    // Restock at the base.
    ASSERT_TRUE(respawned(a));
    a.inbox.clear();
    a.send(PacketSetTool{a.id, TOOL_BLOCK});
    a.send(PacketBlockAction{a.id, BLOCK_ACTION_BUILD, {(int)base.x + 1, (int)base.y, GROUND_Z - 1}});
    ASSERT_TRUE(run([&] { return a.heard<PacketRestock>([&](auto& r) { return r.player_id == a.id; }); }));
}

// The team the newcomer was told `id` is in.
uint8_t players_team_of(Peer& p, uint8_t id) {
    uint8_t team = TEAM_SPECTATOR;
    p.count<PacketExistingPlayer>([&](auto& e) { if (e.player_id == id) team = e.team; return false; });
    return team;
}

// Two bots in a bounded run: they appear to a newcomer, walk, build or dig, and the one
// whose base the newcomer stands beside shoots at it.
TEST_F(DevServerGame, BotsWalkBuildDigAndShoot) {
    start({"--bots", "2", "--seed", "7"});
    if (HasFatalFailure() || IsSkipped()) return;
    Peer& me = join(TEAM_1, WEAPON_RIFLE, "me");
    std::vector<uint8_t> bots;
    me.count<PacketExistingPlayer>([&](auto& e) { bots.push_back(e.player_id); return true; });
    ASSERT_EQ(bots.size(), 2u);
    const uint8_t enemy = players_team_of(me, bots[0]) == TEAM_2 ? bots[0] : bots[1];
    std::map<uint8_t, Vec3> first, last;
    auto moved = [&](uint8_t id) {
        bool far = false;
        me.count<PacketWorldUpdate>([&](const PacketWorldUpdate& w) {
            for (int i = 0; i < w.count; i++) {
                if (w.entries[i].player_id != id) continue;
                if (!first.count(id)) first[id] = w.entries[i].pos;
                last[id] = w.entries[i].pos;
                far = far || std::hypot(last[id].x - first[id].x, last[id].y - first[id].y) > 2;
            }
            return false;
        });
        return far;
    };
    auto edited = [&](uint8_t id) {
        return me.heard<PacketBlockAction>([&](auto& p) { return p.player_id == id; }) ||
               me.heard<PacketBlockLine>([&](auto& p) { return p.player_id == id; });
    };
    // At the own base, far from the enemy bot: both walk and work undisturbed.
    EXPECT_TRUE(run([&] { return moved(bots[0]) && moved(bots[1]) && edited(bots[0]) && edited(bots[1]); }, 8.0));
    // Beside the enemy bot, in its sight.
    moved(enemy);
    place(me, {last[enemy].x - 10, last[enemy].y, STAND_Z});
    EXPECT_TRUE(run([&] { return health(me) >= 0 && health(me) < 100; }, 8.0)) << "the bot did not shoot";
}

// Hand-worked damage table and fall-offs.
TEST(DevServerRules, DamageTable) {
    struct Case {
        uint8_t weapon, part;
        int damage;
    };
    const Case cases[] = {
        {WEAPON_RIFLE, HIT_HEAD, 100}, {WEAPON_RIFLE, HIT_TORSO, 49},  {WEAPON_RIFLE, HIT_ARMS, 33},
        {WEAPON_RIFLE, HIT_LEGS, 33},  {WEAPON_SMG, HIT_HEAD, 75},     {WEAPON_SMG, HIT_TORSO, 29},
        {WEAPON_SMG, HIT_ARMS, 18},    {WEAPON_SMG, HIT_LEGS, 18},     {WEAPON_SHOTGUN, HIT_HEAD, 37},
        {WEAPON_SHOTGUN, HIT_TORSO, 27}, {WEAPON_SHOTGUN, HIT_ARMS, 16}, {WEAPON_SHOTGUN, HIT_LEGS, 16},
        {WEAPON_SMG, HIT_SPADE, 80},   {3, HIT_TORSO, 0},              {WEAPON_RIFLE, 5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(rules_hit_damage(c.weapon, c.part), c.damage) << (int)c.weapon << " " << (int)c.part;
    EXPECT_EQ(rules_hit_kill_type(HIT_HEAD), KILL_HEADSHOT);
    EXPECT_EQ(rules_hit_kill_type(HIT_LEGS), KILL_WEAPON);
    EXPECT_EQ(rules_hit_kill_type(HIT_SPADE), KILL_SPADE);
    // Grenade: 100 at the centre, 75 at 2 blocks, 50 at 4, nothing from 8.
    EXPECT_EQ(rules_grenade_damage(0), 100);
    EXPECT_EQ(rules_grenade_damage(2), 75);
    EXPECT_EQ(rules_grenade_damage(4), 50);
    EXPECT_EQ(rules_grenade_damage(8), 0);
    EXPECT_EQ(rules_grenade_damage(NAN), 0);
    // Falls: nothing up to the hard-landing speed, then (speed - 0.58)^2 x 4096.
    EXPECT_EQ(rules_fall_damage(0.5f), 0);
    EXPECT_EQ(rules_fall_damage(0.58f), 0);
    EXPECT_EQ(rules_fall_damage(0.68f), 40);
    EXPECT_EQ(rules_fall_damage(0.78f), 163);
    EXPECT_EQ(rules_reload_seconds(WEAPON_SHOTGUN, 3), 1.5f);
    EXPECT_EQ(rules_reload_seconds(WEAPON_SMG, 30), 2.5f);
}

}  // namespace
