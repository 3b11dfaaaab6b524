// The per-frame rules of the tools and guns on a crafted map with a recorder in place of the
// network: fire rate and the empty click, spread from a seeded source, recoil, the block
// line's cells, block placing (lowest layer, reach, own body), block damage and destroy
// requests, the spade, grenades, the hit test against body boxes, other players' shots and
// the shotgun's reload limits. Times are multiples of 1/64 s so that every sum is exact.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "clock.h"
#include "crafted_map.h"
#include "game_recorder.h"
#include "hitbox.h"
#include "physics.h"
#include "weapon.h"

namespace {

float fake_now;  // the game clock the tests set
std::vector<std::string> sounds, effects;

Player& me() { return players[local_player.id]; }
constexpr uint8_t ME = 7, OTHER = 9;
constexpr float FRAME = 1.0f / 64;

std::vector<std::string> sent(const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& s : game_sent)
        if (s.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
}

int count_of(const std::vector<std::string>& v, const std::string& what) {
    int n = 0;
    for (const std::string& s : v) n += s == what;
    return n;
}

// A world block (x, height, z) of the crafted map.
void put_block(int x, int height, int z) {
    map_set_block(&g_map, x, z, 63 - height, 0x808080);
}

class Rules : public testing::Test {
protected:
    void SetUp() override {
        player_init();
        crafted_map_reset();
        local_player.id = ME;
        Player& p = me();
        p.connected = p.alive = 1;
        p.team = TEAM_1;
        p.weapon = WEAPON_RIFLE;
        p.tool = TOOL_GUN;
        p.eye = p.pos = {100.5f, 1.4f, 100.5f};  // shoots from (100.5, 2.5, 100.5)
        p.orientation = {1, 0, 0};
        local_spawn_reset();
        weapon_local = WeaponLocal{};
        weapon_block_damage_clear();
        weapon_random_seed(1);
        fake_now = 100;
        clock_set_source([] { return fake_now; });
        sounds.clear();
        effects.clear();
        event_subscribe(player_sound, record_sound);
        event_subscribe(player_shot, record_shot);
        event_subscribe(weapon_bullet, record_bullet);
        event_subscribe(weapon_debris, record_debris);
        event_subscribe(weapon_player_hit, record_hit);
        event_subscribe(player_grenade_thrown, record_grenade);
        event_subscribe(weapon_notice, record_notice);
        game_recorder_connect();
    }
    void TearDown() override {
        clock_set_source(nullptr);
        event_unsubscribe(player_sound, record_sound);
        event_unsubscribe(player_shot, record_shot);
        event_unsubscribe(weapon_bullet, record_bullet);
        event_unsubscribe(weapon_debris, record_debris);
        event_unsubscribe(weapon_player_hit, record_hit);
        event_unsubscribe(player_grenade_thrown, record_grenade);
        event_unsubscribe(weapon_notice, record_notice);
        game_send = {};
    }
    static void record_sound(const char* file, Vec3, bool) { sounds.push_back(file); }
    static void record_shot(uint8_t id, Vec3, Vec3) { effects.push_back("shot " + std::to_string(id)); }
    static void record_bullet(uint8_t id, Vec3, Vec3) { effects.push_back("tracer " + std::to_string(id)); }
    static void record_debris(Vec3, uint32_t, bool destroyed) { effects.push_back(destroyed ? "burst" : "debris"); }
    static void record_hit(uint8_t, uint8_t, int8_t, Vec3) { effects.push_back("blood"); }
    static void record_grenade(uint8_t id, Vec3, Vec3, float fuse) {
        char line[64];
        snprintf(line, sizeof line, "grenade %d fuse %.2f", id, fuse);
        effects.push_back(line);
    }
    static void record_notice(const char* text, int colour, float seconds) {
        char line[64];
        snprintf(line, sizeof line, "centre %s %06X %.1f", text, colour, seconds);
        effects.push_back(line);
    }
    static WeaponView view() {
        const Player& p = me();
        return {{p.eye.x, p.eye.y + 1.1f, p.eye.z}, p.orientation, true, false};
    }
    // Frames of 1/64 s for `seconds`, starting with one at the current time.
    static WeaponRecoil run(float seconds, const WeaponView& v) {
        WeaponRecoil total{0, 0};
        for (int k = 0; k < (int)std::lround(seconds * 64); k++) {
            const WeaponRecoil r = weapons_frame(v);
            total.yaw += r.yaw;
            total.tilt += r.tilt;
            fake_now += FRAME;
        }
        return total;
    }
    static WeaponRecoil run(float seconds) { return run(seconds, view()); }
    static void other_player(uint8_t id, Vec3 eye, uint8_t team = TEAM_2) {
        Player& o = players[id];
        o.connected = o.alive = 1;
        o.team = team;
        o.eye = o.pos = eye;
        o.orientation = {-1, 0, 0};
        o.tool = TOOL_GUN;
    }
};

}  // namespace

TEST_F(Rules, HeldTriggerFiresAtEachGunsIntervalUntilTheMagazineIsEmpty) {
    struct Case {
        uint8_t weapon;
        int clip;
        int shots;  // in one second of frames of 1/64 s: a shot once the interval has passed
    };
    // SMG 0.1 s: every 7th frame (7/64 s) -> 10 shots; rifle 0.5 s: every 32nd -> 2;
    // shotgun 1 s -> 1; an SMG with 3 rounds stops after 3.
    const Case cases[] = {{WEAPON_SMG, 30, 10}, {WEAPON_RIFLE, 10, 2}, {WEAPON_SHOTGUN, 6, 1}, {WEAPON_SMG, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weapon * 100 + c.clip);
        SetUp();
        me().weapon = c.weapon;
        local_player.ammo_clip = (uint8_t)c.clip;
        me().weapon_input = WEAPON_INPUT_PRIMARY;
        run(1.0f);
        EXPECT_EQ(local_player.ammo_clip, c.clip - c.shots);
        EXPECT_EQ(count_of(effects, "shot 7"), c.shots);
        EXPECT_EQ((int)sent("aim").size(), c.shots) << "the server hears the aim before every shot";
        EXPECT_EQ(count_of(effects, "tracer 7"), c.shots * weapon_stats(c.weapon)->pellets);
    }
    // The empty magazine clicks and says so when the button goes down.
    sounds.clear();
    weapon_primary_button(true);
    EXPECT_EQ(sounds, std::vector<std::string>{"wav/empty.wav"});
    EXPECT_EQ(effects.back(), "centre RELOAD 0000FF 0.4");
}

TEST_F(Rules, TheGunWaitsForTheDrawAndTheChoiceMenu) {
    me().weapon_input = WEAPON_INPUT_PRIMARY;
    me().tool_switched_at = fake_now - 0.25f;  // drawn a quarter second ago
    run(0.25f);
    EXPECT_EQ(local_player.ammo_clip, 10);
    run(FRAME);
    EXPECT_EQ(local_player.ammo_clip, 9);
    WeaponView v = view();
    v.choice_open = true;
    fake_now += 1;
    run(1, v);
    EXPECT_EQ(local_player.ammo_clip, 9);
}

TEST_F(Rules, SpreadComesFromTheSeededSourceAndNarrowsWithAimAndCrouch) {
    auto offset = [](uint8_t weapon, uint8_t fire, uint8_t keys) {
        weapon_random_seed(42);
        const Vec3 d = weapon_spread({1, 0, 0}, weapon, fire, keys);
        return Vec3{d.x - 1, d.y, d.z};
    };
    const Vec3 rifle = offset(WEAPON_RIFLE, 0, 0);
    // Each component moves by s x (r1 - r2) / 16383 with r in 0..32767: within 2 s.
    for (float v : {rifle.x, rifle.y, rifle.z}) EXPECT_LE(std::fabs(v), 0.006f * 32767 / 16383 + 1e-7f);
    EXPECT_GT(std::fabs(rifle.x) + std::fabs(rifle.y) + std::fabs(rifle.z), 0);
    struct Case {
        const char* what;
        uint8_t weapon, fire, keys;
        float factor;  // of the rifle's offsets
    };
    const Case cases[] = {
        {"the same seed, the same pellet", WEAPON_RIFLE, 0, 0, 1},
        {"aiming halves", WEAPON_RIFLE, WEAPON_INPUT_SECONDARY, 0, 0.5f},
        {"aiming and crouching quarter", WEAPON_RIFLE, WEAPON_INPUT_SECONDARY, INPUT_CROUCH, 0.25f},
        {"the SMG spreads twice as wide", WEAPON_SMG, 0, 0, 2},
        {"the shotgun four times", WEAPON_SHOTGUN, 0, 0, 4},
        {"crouching does not narrow the shotgun", WEAPON_SHOTGUN, 0, INPUT_CROUCH, 4},
        {"a weapon outside the table does not spread", 7, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Vec3 o = offset(c.weapon, c.fire, c.keys);
        EXPECT_NEAR(o.x, rifle.x * c.factor, 1e-6f);
        EXPECT_NEAR(o.y, rifle.y * c.factor, 1e-6f);
        EXPECT_NEAR(o.z, rifle.z * c.factor, 1e-6f);
    }
}

TEST_F(Rules, RecoilSwaysWithTheMillisecondsAndKicksByStance) {
    struct Case {
        const char* what;
        float at;
        uint8_t keys, airborne;
        float yaw, tilt;
    };
    // At 100.000 s: 100000 ms mod 512 = 160, bit 9 set: x = (160 - 255.5) x 0.0001.
    // At 100.500 s: 100500 ms mod 512 = 148, bit 9 clear: the sign flips.
    const Case cases[] = {
        {"standing", 100.0f, 0, 0, -0.00955f, -0.05f},
        {"the other side", 100.5f, 0, 0, 0.01075f, -0.05f},
        {"walking doubles", 100.0f, INPUT_FORWARD, 0, -0.0191f, -0.1f},
        {"walking in the air doubles again", 100.0f, INPUT_LEFT, 1, -0.0382f, -0.2f},
        {"crouching halves", 100.0f, INPUT_CROUCH, 0, -0.004775f, -0.025f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake_now = c.at;
        me().input_keys = c.keys;
        me().airborne = c.airborne;
        me().weapon_input = WEAPON_INPUT_PRIMARY;
        const WeaponRecoil r = weapons_frame(view());
        EXPECT_NEAR(r.yaw, c.yaw, 1e-6f);
        EXPECT_NEAR(r.tilt, c.tilt, 1e-6f);
    }
    // Looking straight up, the sideways sway vanishes.
    SetUp();
    me().orientation = {0, 1, 0};
    me().weapon_input = WEAPON_INPUT_PRIMARY;
    EXPECT_NEAR(weapons_frame(view()).yaw, 0, 1e-6f);
}

TEST(CubeLine, CellsByHand) {
    struct Case {
        Vec3i a, b;
        std::vector<Vec3i> cells;  // empty: only the count and the ends are checked
        int count;
        Vec3i last;
    };
    const Case cases[] = {
        // x dominates: x values 512, 1536, ...; y 1536, 4608: x, then y at the tie, then x, x.
        {{0, 0, 0}, {3, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}}, 5, {3, 1, 0}},
        // All three tie at 512: z first, then y, then x.
        {{0, 0, 0}, {1, 1, 1}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 4, {1, 1, 1}},
        {{5, 0, 0}, {2, 0, 0}, {{5, 0, 0}, {4, 0, 0}, {3, 0, 0}, {2, 0, 0}}, 4, {2, 0, 0}},
        {{10, 10, 10}, {10, 10, 10}, {{10, 10, 10}}, 1, {10, 10, 10}},
        {{0, 5, 5}, {100, 5, 5}, {}, 64, {63, 5, 5}},            // cut after 64 blocks
        {{508, 5, 5}, {600, 5, 5}, {}, 4, {511, 5, 5}},          // the far end clamped to the border
        {{-40, 5, 70}, {-40, 5, 70}, {}, 1, {0, 5, 63}},         // both ends off the map
        {{INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}, {}, 64, {63, 0, 0}},  // no overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a.x) + " -> " + std::to_string(c.b.x));
        map_cell out[MAP_LINE_MAX];
        const int n = cube_line({c.a.x, c.a.y, c.a.z}, {c.b.x, c.b.y, c.b.z}, out);
        ASSERT_EQ(n, c.count);
        for (size_t i = 0; i < c.cells.size(); i++) {
            EXPECT_EQ(out[i].x, c.cells[i].x) << i;
            EXPECT_EQ(out[i].y, c.cells[i].y) << i;
            EXPECT_EQ(out[i].z, c.cells[i].z) << i;
        }
        EXPECT_EQ(out[n - 1].x, c.last.x);
        EXPECT_EQ(out[n - 1].y, c.last.y);
        EXPECT_EQ(out[n - 1].z, c.last.z);
    }
}

TEST_F(Rules, BlocksGoOnlyWithinReachAboveTheLowestLayersAndOutsideTheBody) {
    struct Case {
        const char* what;
        Vec3i block;  // world block the view looks at
        Vec3 camera, direction;
        const char* want;  // the request, or null for none
    };
    const Case cases[] = {
        {"in front of a pillar block", {100, 2, 103}, {100.5f, 2.5f, 100.5f}, {0, 0, 1}, "block 7 0 at 100 102 61"},
        {"just within 5 blocks", {100, 2, 106}, {100.5f, 2.5f, 100.5f}, {0, 0, 1}, "block 7 0 at 100 105 61"},
        {"beyond 5 blocks", {100, 2, 107}, {100.5f, 2.5f, 100.5f}, {0, 0, 1}, nullptr},
        {"world height 1 is below the lowest buildable layer", {100, 1, 103}, {100.5f, 1.5f, 100.5f}, {0, 0, 1}, nullptr},
        {"the floor gives height 1", {0, 0, 0}, {100.5f, 3.5f, 100.5f}, {0, -1, 0}, nullptr},
        {"not into the player's own body", {100, 1, 100}, {100.5f, 3.5f, 100.5f}, {0, -1, 0}, nullptr},
        {"below the body is free", {100, 1, 100}, {100.5f, 4.5f, 100.5f}, {0, -1, 0}, "block 7 0 at 100 100 61"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.block.y > 0) put_block(c.block.x, c.block.y, c.block.z);
        me().tool = TOOL_BLOCK;
        me().weapon_input = WEAPON_INPUT_PRIMARY;
        run(1.0f, {c.camera, c.direction, true, false});
        const std::vector<std::string> builds = sent("block");
        if (c.want) {
            EXPECT_EQ(builds, std::vector<std::string>(2, c.want)) << "one block per half second";
            EXPECT_EQ(local_player.blocks, PLAYER_START_BLOCKS - 2);
        } else {
            EXPECT_TRUE(builds.empty());
            EXPECT_EQ(local_player.blocks, PLAYER_START_BLOCKS);
        }
    }
}

TEST_F(Rules, BulletsDamageABlockUntilOneDestroyRequestEveryFiveSeconds) {
    put_block(104, 2, 100);  // map (104, 100, 61), 3.5 blocks ahead
    put_block(104, 1, 101);  // map z 62: damaged but never asked for
    me().weapon = WEAPON_SMG;
    me().weapon_input = WEAPON_INPUT_PRIMARY;
    // Shots every 7 frames: two bullets are 68, the third fills the damage (102 -> 100).
    run(8 * FRAME);
    EXPECT_TRUE(sent("block").empty());
    EXPECT_EQ(weapon_block_damage({104, 2, 100})->damage, 68);
    EXPECT_EQ(count_of(effects, "debris"), 2);
    run(7 * FRAME);
    EXPECT_EQ(sent("block"), std::vector<std::string>{"block 7 1 at 104 100 61"});
    EXPECT_EQ(weapon_block_damage({104, 2, 100})->damage, 100);
    EXPECT_EQ(count_of(effects, "debris"), 2) << "the destroying bullet shows no debris";
    // More bullets within 5 s ask nothing more; after 5 s the request is repeated.
    local_player.ammo_clip = 200;
    run(4.5f);
    EXPECT_EQ(sent("block").size(), 1u);
    run(1.0f);
    EXPECT_EQ(sent("block").size(), 2u);

    // Aimed at the lower block: full damage, but heights 0 and 1 are never destroyed.
    SetUp();
    put_block(104, 1, 101);
    me().orientation = {3.5f, -1.0f, 0.5f};  // from (100.5, 2.5, 100.5) towards (104, 1.5, 101)
    me().weapon_input = WEAPON_INPUT_PRIMARY;
    run(1.0f);
    EXPECT_EQ(weapon_block_damage({104, 1, 101})->damage, 100);
    EXPECT_TRUE(sent("block").empty());
}

TEST_F(Rules, TheBlockDamageTableForgetsOldHitsAndGoneBlocks) {
    put_block(104, 2, 100);
    me().weapon_input = WEAPON_INPUT_PRIMARY;
    run(FRAME);
    ASSERT_EQ(weapon_block_damage_count(), 1);
    static float at;
    auto sweep = [] { weapon_block_damage_each([](uint32_t k, const BlockDamage& e) { return weapon_block_damage_stale(k, e, at); }); };
    at = fake_now + 9;
    sweep();
    EXPECT_EQ(weapon_block_damage_count(), 1);
    map_remove_block(&g_map, 104, 100, 61);
    sweep();
    EXPECT_EQ(weapon_block_damage_count(), 0) << "its block is gone";
    run(FRAME);  // nothing to hit now
    put_block(104, 2, 100);
    fake_now += 1;
    run(FRAME);
    at = fake_now + 11;
    sweep();
    EXPECT_EQ(weapon_block_damage_count(), 0) << "not hit for more than 10 s";
    EXPECT_EQ(weapon_damage_key({511, 63, 511}), 63u | 511u << 8 | 511u << 20);
    const Vec3i back = weapon_damage_block(weapon_damage_key({300, 17, 42}));
    EXPECT_EQ(back.x, 300);
    EXPECT_EQ(back.y, 17);
    EXPECT_EQ(back.z, 42);
}

TEST_F(Rules, TheSpadeHitsTwiceToBreakABlockAndDigsASecondAfterTheButton) {
    put_block(101, 2, 100);  // map (101, 100, 61), right in front
    me().tool = TOOL_SPADE;
    local_player.blocks = 45;
    me().weapon_input = WEAPON_INPUT_PRIMARY;
    run(FRAME);
    EXPECT_EQ(weapon_block_damage({101, 2, 100})->damage, 50);
    EXPECT_EQ(count_of(effects, "debris"), 1);
    EXPECT_EQ(count_of(sounds, "wav/hitground.wav"), 1);
    run(12 * FRAME);  // a hit every 0.2 s at the most: the second lands on frame 13
    EXPECT_EQ(count_of(sounds, "wav/hitground.wav"), 1);
    run(FRAME);
    EXPECT_EQ(sent("block"), std::vector<std::string>{"block 7 1 at 101 100 61"});
    EXPECT_EQ(local_player.blocks, 46) << "a broken block comes back";

    // Digging: the first press only swings; the dig lands once a second has passed.
    SetUp();
    put_block(101, 2, 100);
    me().tool = TOOL_SPADE;
    me().weapon_input = WEAPON_INPUT_SECONDARY;
    run(65 * FRAME);
    EXPECT_TRUE(sent("block").empty());
    run(FRAME);
    EXPECT_EQ(sent("block"), std::vector<std::string>{"block 7 2 at 101 100 61"});
    // Letting go ends the swing.
    me().weapon_input = 0;
    run(FRAME);
    EXPECT_EQ(me().spade_hit_pending, 0);

    // A player in reach is whacked and the server hears a spade hit.
    SetUp();
    me().tool = TOOL_SPADE;
    other_player(OTHER, {102.0f, 1.4f, 100.5f});
    me().weapon_input = WEAPON_INPUT_PRIMARY;
    run(FRAME);
    EXPECT_EQ(sent("hit"), std::vector<std::string>{"hit 9 part 4"});
    EXPECT_EQ(count_of(effects, "blood"), 1);
    EXPECT_EQ(count_of(sounds, "wav/whack.wav"), 1);
}

TEST_F(Rules, GrenadesFlyWithTheirFuseLeftOrGoOffInTheHand) {
    me().tool = TOOL_GRENADE;
    weapon_primary_button(true);
    EXPECT_EQ(sounds, std::vector<std::string>{"wav/pin.wav"});
    fake_now += 1;
    weapon_primary_button(false);
    // World (100.5, 1.4, 100.5) is wire (100.5, 100.5, 61.6); aim + velocity (1, 0, 0).
    EXPECT_EQ(game_sent, std::vector<std::string>{"grenade 7 fuse 2.00 at 100.5 100.5 61.6 moving 1.00 0.00 -0.00"});
    EXPECT_EQ(effects, std::vector<std::string>{"grenade 7 fuse 2.00"});
    EXPECT_EQ(local_player.grenades, 2);

    // Cooked for more than 3 s, it goes off in the hand with fuse 0.
    game_sent.clear();
    fake_now += 1;
    weapon_primary_button(true);
    me().weapon_input = WEAPON_INPUT_PRIMARY;
    run(3.0f + FRAME);
    EXPECT_TRUE(game_sent.empty());
    run(FRAME);
    EXPECT_EQ(game_sent, std::vector<std::string>{"grenade 7 fuse 0.00 at 100.5 100.5 61.6 moving 0.00 0.00 0.00"});
    EXPECT_EQ(local_player.grenades, 1);

    // Fuses from the wire are clamped so that every grenade ends.
    effects.clear();
    for (float fuse : {NAN, -1.0f, 7.0f, INFINITY, 1.5f}) weapon_grenade_add(OTHER, fuse, {}, {});
    EXPECT_EQ(effects, (std::vector<std::string>{"grenade 9 fuse 0.00", "grenade 9 fuse 0.00", "grenade 9 fuse 3.00",
                                                 "grenade 9 fuse 3.00", "grenade 9 fuse 1.50"}));
}

TEST_F(Rules, BlockLinesCostTheirCellsAndGoOnlyWithinReach) {
    put_block(100, 2, 104);  // the view looks at (100, 2, 103) along +z
    me().tool = TOOL_BLOCK;
    const Vec3 camera = {100.5f, 2.5f, 100.5f};
    weapon_secondary_button(true, false, camera, {0, 0, 1});
    ASSERT_TRUE(weapon_local.line_active);
    put_block(103, 2, 100);  // then turns to (102, 2, 100)
    weapon_secondary_button(false, false, camera, {1, 0, 0});
    // Map (100, 103) to (102, 100): y dominates; cells 100,103  100,102  101,102  101,101
    // 102,101  102,100.
    EXPECT_EQ(game_sent, std::vector<std::string>{"line 7 from 100 103 61 to 102 100 61"});
    EXPECT_EQ(local_player.blocks, PLAYER_START_BLOCKS - 6);
    EXPECT_FLOAT_EQ(me().tool_used_at, fake_now);

    // Too few blocks: nothing is sent and nothing is taken.
    game_sent.clear();
    local_player.blocks = 2;
    weapon_secondary_button(true, false, camera, {0, 0, 1});
    weapon_secondary_button(false, false, camera, {1, 0, 0});
    EXPECT_TRUE(game_sent.empty());
    EXPECT_EQ(local_player.blocks, 2);
}

TEST_F(Rules, TheHitTestFindsTheNearestBodyPartOrTheBlockBeforeIt) {
    // Facing the shooter, head at heights 2.2..2.8, one leg at z 100.4..100.7.
    const Vec3 there = {103.5f, 1.4f, 100.25f};
    other_player(OTHER, there);
    const Vec3 eye = {100.5f, 2.5f, 100.5f};
    WeaponHit h = weapon_hit_test(eye, {1, 0, 0}, 128, ME);
    ASSERT_EQ(h.kind, WEAPON_HIT_PLAYER);
    EXPECT_EQ(h.player, OTHER);
    EXPECT_EQ(h.part, HITBOX_HEAD);
    EXPECT_NEAR(h.distance, 103.5f - 0.35f - 100.5f, 1e-4f);  // the head's front face
    h = weapon_hit_test(eye, {1, -0.3f, 0}, 128, ME);
    EXPECT_EQ(h.part, HITBOX_TORSO);
    h = weapon_hit_test(eye, {1, -0.45f, 0}, 128, ME);  // under the torso, above the floor
    EXPECT_EQ(h.part, HITBOX_LEGS);

    struct Case {
        const char* what;
        void (*change)();
        int shooter;
        uint8_t kind;
    };
    const Case cases[] = {
        {"a block in between wins", [] { put_block(102, 2, 100); }, ME, WEAPON_HIT_BLOCK},
        {"a spectator is not hit", [] { players[OTHER].team = TEAM_SPECTATOR; }, ME, WEAPON_HIT_NOTHING},
        {"a dead player is not hit", [] { players[OTHER].alive = 0; }, ME, WEAPON_HIT_NOTHING},
        {"the shooter is not hit", [] { players[ME].connected = 0; }, OTHER, WEAPON_HIT_NOTHING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        crafted_map_reset();
        other_player(OTHER, there);
        players[ME].connected = 1;
        c.change();
        EXPECT_EQ(weapon_hit_test(eye, {1, 0, 0}, 128, c.shooter).kind, c.kind);
    }
    crafted_map_reset();
    players[ME].connected = 1;
    other_player(OTHER, there);
    EXPECT_EQ(weapon_hit_test(eye, {1, 0, 0}, 2, ME).kind, WEAPON_HIT_NOTHING) << "out of range";
    EXPECT_EQ(weapon_hit_test(eye, {0, 0, 0}, 128, ME).kind, WEAPON_HIT_NOTHING) << "no direction";

    // A rifle shot at the head sends the head hit and draws blood.
    me().weapon_input = WEAPON_INPUT_PRIMARY;
    run(FRAME);
    EXPECT_EQ(sent("hit"), std::vector<std::string>{"hit 9 part 1"});
    EXPECT_EQ(count_of(sounds, "wav/whack.wav"), 1);
    EXPECT_EQ(count_of(effects, "blood"), 1);
}

TEST_F(Rules, OtherPlayersShootWhatTheServerSaysTheyHoldAndNothingIsSent) {
    other_player(OTHER, {110.5f, 1.4f, 100.5f});
    players[OTHER].weapon = WEAPON_SMG;
    players[OTHER].ammo_clip = 2;
    players[OTHER].weapon_input = WEAPON_INPUT_PRIMARY;
    run(1.0f);
    EXPECT_EQ(players[OTHER].ammo_clip, 0);
    EXPECT_EQ(count_of(effects, "shot 9"), 2);
    EXPECT_EQ(count_of(effects, "tracer 9"), 2);
    EXPECT_EQ(count_of(effects, "blood"), 2) << "the shooter faces the local player";
    EXPECT_TRUE(game_sent.empty());
    // A weapon outside the table fires nothing.
    players[OTHER].weapon = 200;
    players[OTHER].ammo_clip = 5;
    run(1.0f);
    EXPECT_EQ(players[OTHER].ammo_clip, 5);
}

TEST_F(Rules, TheShotgunReloadStopsAtAFullClipOrAnEmptyReserveAndFireCutsItShort) {
    me().weapon = WEAPON_SHOTGUN;
    local_player.ammo_clip = 2;
    local_player.ammo_reserve = 30;
    ASSERT_TRUE(weapon_reload());
    run(0.5f + FRAME);
    EXPECT_EQ(local_player.ammo_clip, 3);
    // The server's counts arrive mid-reload: a full clip ends it without another shell.
    local_player.ammo_clip = 6;
    local_player.ammo_reserve = 20;
    run(0.5f);
    EXPECT_FALSE(local_player.reloading);
    EXPECT_EQ(local_player.ammo_clip, 6);
    EXPECT_EQ(local_player.ammo_reserve, 20);
    // An emptied reserve ends it too, never wrapping below 0.
    local_player.ammo_clip = 1;
    ASSERT_TRUE(weapon_reload());
    local_player.ammo_reserve = 0;
    run(0.5f + FRAME);
    EXPECT_FALSE(local_player.reloading);
    EXPECT_EQ(local_player.ammo_clip, 1);
    EXPECT_EQ(local_player.ammo_reserve, 0);
    // Pressing fire cancels a reload at once, and the gun fires straight away.
    local_player.ammo_reserve = 10;
    ASSERT_TRUE(weapon_reload());
    run(FRAME);
    weapon_primary_button(true);
    EXPECT_FALSE(local_player.reloading);
    me().weapon_input = WEAPON_INPUT_PRIMARY;
    run(FRAME);
    EXPECT_EQ(local_player.ammo_clip, 0);
}
