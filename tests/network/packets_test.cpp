/*
 * Checks the packet readers and writers byte for byte against messages assembled by hand. The
 * layout tests walk one table of cases, each holding a record, its expected bytes and two
 * type-erased functions that write the record or read a payload and write it back. The remaining
 * tests feed crafted payloads straight to packet_read, which takes the bytes after the id, and
 * look at single fields: limits on values, forms chosen by length, cut texts and views. Expected
 * bytes come from a small builder that shares no code with the writers, so an error in a layout
 * can't cancel itself out.
 */
#include "network/packets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

// Builds expected wire bytes independently of the code under test.
struct B {
    Bytes b;
    // The default -1 adds no id byte, so B() starts a bare payload for the readers while B(0)
    // starts a whole message whose id is 0.
    explicit B(int id = -1) {
        if (id >= 0) b.push_back((uint8_t)id);
    }
    // Keeps the low 8 bits, so a negative value has to be given as its byte: the progress bar's -3
    // is expected as 0xFD.
    B& u8(int v) {
        b.push_back((uint8_t)v);
        return *this;
    }
    B& u8s(std::initializer_list<int> vs) {
        for (int v : vs) u8(v);
        return *this;
    }
    // Lowest byte first, whatever the host's byte order: 1000 is 0x3E8 and becomes E8 03 00 00.
    B& u32(uint32_t v) {
        for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
        return *this;
    }
    // Copies the bit pattern instead of converting the value, so NaN and the infinities reach the
    // payload as they are. 2.5 is 0x40200000 and becomes 00 00 20 40.
    B& f32(float f) {
        uint32_t v;
        memcpy(&v, &f, 4);
        return u32(v);
    }
    B& f3(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    // The cast to unsigned is well defined for negative coordinates: -1 becomes FF FF FF FF.
    B& i3(int32_t x, int32_t y, int32_t z) { return u32((uint32_t)x).u32((uint32_t)y).u32((uint32_t)z); }
    // Adds no terminating 0. A case that needs one says so with u8(0), which lets the tests also
    // build texts that lack it.
    B& str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    B& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // Lets a finished chain be passed wherever Bytes is expected. It returns a copy, so the
    // builder can go on being used.
    operator Bytes() const { return b; }
};

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// Reads `payload` from its own exact-size heap copy, so that ASan sees any read past it.
template <class T>
bool read_exact(const Bytes& payload, T* out) {
    // The copy dies on return. A record that only views its payload, such as PacketHandshakeInit,
    // would be left dangling, so use this only for records that hold their own data.
    Bytes copy(payload);
    return packet_read(std::span<const uint8_t>(copy.data(), copy.size()), out);
}

// One row of the layout table. The std::function members hide the record type, which lets rows for
// different packets share one vector.
struct Case {
    std::string name;
    Bytes golden;        // the whole message, id byte first
    size_t min_payload;  // every shorter payload is rejected
    bool trailing_ignored;
    std::function<bool(Bytes&)> write;
    std::function<bool(const Bytes&, Bytes&)> reread;  // read a payload, write it back
};

// Builds a row for record type T. The write function keeps its own copy of rec, while reread
// starts from a zeroed T, so nothing of the original record can leak into the result.
template <class T>
Case make_case(std::string name, T rec, Bytes golden, size_t min_payload, bool trailing_ignored = true) {
    return {std::move(name), std::move(golden), min_payload, trailing_ignored,
            [rec](Bytes& out) { return packet_write(rec, out); },
            [](const Bytes& payload, Bytes& out) {
                // Must outlive the packet_write below: a record with an opaque payload still
                // points into this buffer when it is written back.
                Bytes copy(payload);
                T r{};
                if (!packet_read(std::span<const uint8_t>(copy.data(), copy.size()), &r)) return false;
                return packet_write(r, out);
            }};
}

// Lives at namespace scope because the opaque records in the table only view it, and the table
// outlives the function that builds it. The 0 in the middle shows that such payloads don't end at
// a zero byte.
const uint8_t opaque[] = {1, 2, 3, 0, 250};

// Records too large for one expression are filled in first, then listed with the others. A new
// packet needs a row here to be covered by the layout tests.
std::vector<Case> all_cases() {
    PacketWorldUpdate wu24{};
    wu24.count = 2;
    // The form without ids takes the player id from the slot, so the ids here must equal the
    // indices 0 and 1 or the writer refuses the record.
    wu24.entries[0] = {0, {1, 2, 3}, {1, 0, 0}};
    wu24.entries[1] = {1, {4, 5, 6}, {0, 1, 0}};
    PacketWorldUpdate wu25{};
    // An entry with its id takes 1 + 24 = 25 bytes. The minimum in the table is still 24, because
    // a payload of exactly 24 bytes is a valid update without ids.
    wu25.with_ids = true;
    wu25.count = 1;
    wu25.entries[0] = {7, {8, 9, 10}, {0, 0, -1}};

    PacketStateData ctf{};
    ctf.player_id = 3;
    // Memory order is the reverse of the wire order: 128, 232, 255 here is expected as 255, 232,
    // 128.
    ctf.fog_color[0] = 128;
    ctf.fog_color[1] = 232;
    ctf.fog_color[2] = 255;
    ctf.team_color[0][2] = 255;
    ctf.team_color[1][1] = 255;
    strcpy(ctf.team_name[0], "Blue");
    // Ten characters fill the ten-byte field, so no 0 follows on the wire, while "Blue" is padded
    // with six zeros.
    strcpy(ctf.team_name[1], "Greenteam!");
    ctf.mode = GAMEMODE_CTF;
    ctf.ctf.score[0] = 1;
    ctf.ctf.score[1] = 2;
    ctf.ctf.score_limit = 10;
    // Bit 1 marks intel[1] as carried. Its 12-byte slot then holds the carrier 7 and 11 filler
    // bytes, while intel[0] uses its slot for a position.
    ctf.ctf.intel_flags = 2;
    ctf.ctf.intel[0].pos = {10, 20, 30};
    ctf.ctf.intel[1].carrier = 7;
    ctf.ctf.base[0] = {1, 2, 3};
    ctf.ctf.base[1] = {4, 5, 6};
    // The payload is 1 id + 9 colour + 20 name bytes, then 5 for mode, scores, limit and flags, 24
    // for the intels and 24 for the bases: 83, the minimum given in the table.
    Bytes ctf_bytes = B(15).u8s({3, 255, 232, 128, 255, 0, 0, 0, 255, 0})  // id, B G R colours
                          .str("Blue").zeros(6).str("Greenteam!")
                          .u8s({0, 1, 2, 10, 2})  // mode, scores, limit, flags
                          .f3(10, 20, 30).u8(7).zeros(11).f3(1, 2, 3).f3(4, 5, 6);

    PacketStateData tc{};
    tc.mode = GAMEMODE_TC;
    strcpy(tc.team_name[0], "A");
    strcpy(tc.team_name[1], "B");
    // Only two territories are used, but the layout always has 16 records of 13 bytes, so 14 zero
    // records follow. 30 + 1 + 1 + 16 * 13 = 240 bytes.
    tc.tc.territory_count = 2;
    tc.tc.territory[0] = {{64, 64, 60}, 0};
    tc.tc.territory[1] = {{300, 400, 50}, 255};
    Bytes tc_bytes = B(15).zeros(10).str("A").zeros(9).str("B").zeros(9).u8(1).u8(2)
                         .f3(64, 64, 60).u8(0).f3(300, 400, 50).u8(255).zeros(14 * 13);

    PacketExtInfo ext{};
    // One count byte and two pairs give 1 + 2 * 2 = 5 bytes, and the count makes the fifth byte
    // mandatory.
    ext.count = 2;
    ext.ext[0] = {0x00, 1};
    ext.ext[1] = {0xC0, 1};

    // The minimum leaves out a text at the end, which may be missing: ExistingPlayer needs 4 + 4 +
    // 3 = 11 bytes before its name. Trailing bytes can't be ignored where the length has a
    // meaning: four more bytes turn the short MapStart into the 8-byte form with a checksum, and
    // opaque payloads keep every byte. Ids 5 and 31 each stand for two records, so the caller
    // picks the reader by type.
    return {
        make_case("PositionData", PacketPositionData{{1, 2, 63}}, B(0).f3(1, 2, 63), 12),
        make_case("OrientationData", PacketOrientationData{{0, 0, -1}}, B(1).f3(0, 0, -1), 12),
        make_case("WorldUpdate24", wu24, B(2).f3(1, 2, 3).f3(1, 0, 0).f3(4, 5, 6).f3(0, 1, 0), 24, false),
        make_case("WorldUpdate25", wu25, B(2).u8(7).f3(8, 9, 10).f3(0, 0, -1), 24, false),
        make_case("InputData", PacketInputData{3, 0x91}, B(3).u8(3).u8(0x91), 2),
        make_case("WeaponInput", PacketWeaponInput{4, 2}, B(4).u8(4).u8(2), 2),
        make_case("SetHP", PacketSetHP{80, 1, {10, 20, 30}}, B(5).u8(80).u8(1).f3(10, 20, 30), 14),
        make_case("Hit", PacketHit{9, HIT_HEAD}, B(5).u8(9).u8(1), 2),
        make_case("Grenade", PacketGrenade{5, 2.5f, {1, 2, 3}, {0.5f, 0, -1}},
                  B(6).u8(5).f32(2.5f).f3(1, 2, 3).f3(0.5f, 0, -1), 29),
        make_case("SetTool", PacketSetTool{6, TOOL_BLOCK}, B(7).u8(6).u8(1), 2),
        make_case("SetColor", PacketSetColor{6, {10, 20, 30}}, B(8).u8(6).u8(30).u8(20).u8(10), 4),
        make_case("ExistingPlayer", PacketExistingPlayer{12, 1, 2, 3, 1000, {1, 2, 3}, "Deuce"},
                  B(9).u8(12).u8(1).u8(2).u8(3).u32(1000).u8(3).u8(2).u8(1).str("Deuce").u8(0), 11),
        make_case("ShortPlayerData", PacketShortPlayerData{}, B(10), 0),
        make_case("MoveObject", PacketMoveObject{2, 1, {256, 256, 60}}, B(11).u8s({2, 1}).f3(256, 256, 60),
                  14),
        make_case("CreatePlayer", PacketCreatePlayer{33, 1, 0, {100, 200, 50}, "Player"},
                  B(12).u8(33).u8(1).u8(0).f3(100, 200, 50).str("Player").u8(0), 15),
        make_case("BlockAction", PacketBlockAction{4, BLOCK_ACTION_SPADE, {-1, 511, 63}},
                  B(13).u8(4).u8(2).i3(-1, 511, 63), 14),
        make_case("BlockLine", PacketBlockLine{5, {1, 2, 3}, {4, 5, 6}}, B(14).u8(5).i3(1, 2, 3).i3(4, 5, 6),
                  25),
        make_case("StateDataCtf", ctf, ctf_bytes, 83),
        make_case("StateDataTc", tc, tc_bytes, 240),
        make_case("KillAction", PacketKillAction{1, 2, KILL_HEADSHOT, 5}, B(16).u8(1).u8(2).u8(1).u8(5), 4),
        make_case("ChatMessage", PacketChatMessage{3, CHAT_TEAM, "hello"},
                  B(17).u8s({3, 1}).str("hello").u8(0), 2),
        make_case("MapStartShort", PacketMapStart{1572864, false, 0, ""}, B(18).u32(1572864), 4, false),
        make_case("MapStartCrc", PacketMapStart{537937, true, 0xDEADBEEF, "hallway"},
                  B(18).u32(537937).u32(0xDEADBEEF).str("hallway").u8(0), 4),
        make_case("MapChunk", PacketMapChunk{opaque}, B(19).u8s({1, 2, 3, 0, 250}), 0, false),
        make_case("PlayerLeft", PacketPlayerLeft{9}, B(20).u8(9), 1),
        make_case("TerritoryCapture", PacketTerritoryCapture{3, 1, 0}, B(21).u8(3).u8(1).u8(0), 3),
        make_case("ProgressBar", PacketProgressBar{2, 1, -3, 0.25f}, B(22).u8s({2, 1, 0xFD}).f32(0.25f), 7),
        make_case("IntelCapture", PacketIntelCapture{8, 1}, B(23).u8(8).u8(1), 2),
        make_case("IntelPickup", PacketIntelPickup{8}, B(24).u8(8), 1),
        make_case("IntelDrop", PacketIntelDrop{8, {1, 2, 61}}, B(25).u8(8).f3(1, 2, 61), 13),
        make_case("Restock", PacketRestock{0}, B(26).u8(0), 1),
        make_case("FogColor", PacketFogColor{{1, 2, 3}}, B(27).u8(0).u8(3).u8(2).u8(1), 4),
        make_case("WeaponReload", PacketWeaponReload{3, 10, 40}, B(28).u8(3).u8(10).u8(40), 3),
        make_case("ChangeTeam", PacketChangeTeam{3, TEAM_SPECTATOR}, B(29).u8(3).u8(255), 2),
        make_case("ChangeWeapon", PacketChangeWeapon{3, WEAPON_SMG}, B(30).u8(3).u8(1), 2),
        make_case("HandshakeInit", PacketHandshakeInit{opaque}, B(31).u8s({1, 2, 3, 0, 250}), 0, false),
        make_case("MapCached", PacketMapCached{1}, B(31).u8(1), 1),
        make_case("HandshakeReturn", PacketHandshakeReturn{opaque}, B(32).u8s({1, 2, 3, 0, 250}), 0, false),
        make_case("VersionRequest", PacketVersionRequest{}, B(33), 0),
        make_case("VersionInfo", PacketVersionInfo{'C', 0, 1, 5, "Cratewar (Windows) 32a8eb"},
                  B(34).u8('C').u8(0).u8(1).u8(5).str("Cratewar (Windows) 32a8eb").u8(0), 4),
        make_case("ExtInfo", ext, B(60).u8(2).u8(0).u8(1).u8(0xC0).u8(1), 5),
        make_case("PlayerProperties", PacketPlayerProperties{0, 4, 90, 40, 2, 8, 30, 17},
                  B(64).u8(0).u8(4).u8(90).u8(40).u8(2).u8(8).u8(30).u32(17), 11),
    };
}

// Drops the id byte. The message must not be empty; one with only an id, such as VersionRequest,
// gives an empty payload.
Bytes payload_of(const Bytes& msg) { return Bytes(msg.begin() + 1, msg.end()); }
}  // namespace

// Compares the writer with the golden bytes first, then reads those bytes and writes them again. A
// field the reader loses or misplaces shows up as a difference in the second comparison.
TEST(PacketLayout, EveryRecordWritesItsBytesAndReadsBack) {
    for (const Case& c : all_cases()) {
        // A failed ASSERT ends the whole loop, so the trace is what tells which packet was at
        // fault.
        SCOPED_TRACE(c.name);
        Bytes written;
        ASSERT_TRUE(c.write(written));
        EXPECT_EQ(written, c.golden);
        Bytes again;
        ASSERT_TRUE(c.reread(payload_of(c.golden), again));
        EXPECT_EQ(again, c.golden);
    }
}

TEST(PacketLayout, ShorterPayloadsAreRejectedLongerOnesReadTheLayout) {
    // Mixes zero and nonzero bytes, so trailing data that slips into a field or a text would
    // change the rewritten message.
    const Bytes trailer = {0xAA, 0x00, 0x55, 0x7F};
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(c.name);
        Bytes payload = payload_of(c.golden);
        // Tries each cut from the empty payload up to one byte below the minimum. With a minimum
        // of 0 there is nothing to refuse and the loop doesn't run.
        for (size_t len = 0; len < c.min_payload; len++) {
            Bytes out;
            EXPECT_FALSE(c.reread(Bytes(payload.begin(), payload.begin() + len), out)) << len;
        }
        if (c.trailing_ignored) {
            Bytes longer = payload;
            longer.insert(longer.end(), trailer.begin(), trailer.end());
            Bytes out;
            ASSERT_TRUE(c.reread(longer, out));
            EXPECT_EQ(out, c.golden);
        }
    }
}

TEST(PacketLayout, RecordIdsMatchTheirFirstByte) {
    for (const Case& c : all_cases()) {
        Bytes written;
        ASSERT_TRUE(c.write(written)) << c.name;
        // Checks only that the id has a name. The exact spelling is pinned below for two ids,
        // along with two ids that must stay unknown.
        EXPECT_STRNE(packet_name(written[0]), "unknown") << c.name;
    }
    EXPECT_STREQ(packet_name(29), "ChangeTeam");
    EXPECT_STREQ(packet_name(64), "PlayerProperties");
    EXPECT_STREQ(packet_name(35), "unknown");
    EXPECT_STREQ(packet_name(255), "unknown");
}

// Payloads a hostile or broken server may send: each must be read or refused as stated.
TEST(PacketReaders, RefuseUnusableFloatsAndOutOfTableIndices) {
    // Makes a reader for the type of its argument. The value passed in is never used; each call
    // reads into a fresh zeroed record.
    auto reads = [](auto rec) {
        return [](const Bytes& p) {
            decltype(rec) r{};
            return read_exact(p, &r);
        };
    };
    // Many rows sit right at a limit: a coordinate of -16777216 is refused and -16777215 accepted,
    // kill type 6 passes and 7 doesn't, and the short state data rows have 82 and 239 bytes, one
    // below their minimum. A bad value isn't refused everywhere: weapon 9 is kept in
    // ExistingPlayer, though ChangeWeapon refuses 3. 49 bytes is a multiple of neither 24 nor 25.
    struct Crafted {
        const char* what;
        std::function<bool(const Bytes&)> read;
        Bytes payload;
        bool accepted;
    } cases[] = {
        {"position NaN", reads(PacketPositionData{}), B().f3(1, NaN, 3), false},
        {"position inf", reads(PacketPositionData{}), B().f3(1, 2, -INF), false},
        {"position 1e30", reads(PacketPositionData{}), B().f3(1e30f, 2, 3), false},
        {"position 2^24", reads(PacketPositionData{}), B().f3(1, -16777216.0f, 3), false},
        {"position just below 2^24", reads(PacketPositionData{}), B().f3(1, -16777215.0f, 3), true},
        {"orientation NaN", reads(PacketOrientationData{}), B().f3(NaN, 0, 0), false},
        {"set hp source inf", reads(PacketSetHP{}), B().u8(1).u8(1).f3(INF, 0, 0), false},
        {"set hp source y NaN", reads(PacketSetHP{}), B().u8(1).u8(1).f3(0, NaN, 0), false},
        {"set hp unused source z NaN", reads(PacketSetHP{}), B().u8(1).u8(1).f3(0, 0, NaN), true},
        {"grenade fuse NaN", reads(PacketGrenade{}), B().u8(1).f32(NaN).f3(1, 2, 3).f3(0, 0, 0), false},
        {"grenade velocity inf", reads(PacketGrenade{}), B().u8(1).f32(3).f3(1, 2, 3).f3(0, 0, INF), false},
        {"move object NaN", reads(PacketMoveObject{}), B().u8(0).u8(0).f3(0, NaN, 0), false},
        {"create player NaN", reads(PacketCreatePlayer{}), B().u8s({0, 0, 0}).f3(0, 0, NaN).str("x"), false},
        {"intel drop inf", reads(PacketIntelDrop{}), B().u8(0).f3(INF, 0, 0), false},
        {"progress NaN", reads(PacketProgressBar{}), B().u8(0).u8(0).u8(1).f32(NaN), false},
        {"progress out of range is read", reads(PacketProgressBar{}), B().u8(0).u8(0).u8(1).f32(7), true},
        {"tool 3", reads(PacketSetTool{}), B().u8(1).u8(3), true},
        {"tool 4", reads(PacketSetTool{}), B().u8(1).u8(4), false},
        {"existing player tool 9", reads(PacketExistingPlayer{}), B().u8s({1, 0, 0, 9}).zeros(7), false},
        {"existing player weapon 9 kept", reads(PacketExistingPlayer{}), B().u8s({1, 0, 9, 2}).zeros(7),
         true},
        {"kill type 6", reads(PacketKillAction{}), B().u8(1).u8(2).u8(6).u8(5), true},
        {"kill type 7", reads(PacketKillAction{}), B().u8(1).u8(2).u8(7).u8(5), false},
        {"block action 4", reads(PacketBlockAction{}), B().u8(1).u8(4).i3(0, 0, 0), false},
        {"hit type 5", reads(PacketHit{}), B().u8(1).u8(5), false},
        {"change weapon 3", reads(PacketChangeWeapon{}), B().u8(1).u8(3), false},
        {"change team 2", reads(PacketChangeTeam{}), B().u8(1).u8(2), false},
        {"map start 5 bytes", reads(PacketMapStart{}), B().u32(9).u8(1), false},
        {"map start 7 bytes", reads(PacketMapStart{}), B().u32(9).u8(1).u8(2).u8(3), false},
        {"map start 8 bytes", reads(PacketMapStart{}), B().u32(9).u32(1), true},
        {"properties 10 bytes", reads(PacketPlayerProperties{}), B().zeros(10), false},
        {"properties sub-id 1", reads(PacketPlayerProperties{}), B().u8(1).zeros(10), false},
        {"ext info claims 3 pairs", reads(PacketExtInfo{}), B().u8(3).u8(0).u8(1).u8(2).u8(3), false},
        {"ext info none", reads(PacketExtInfo{}), B().u8(0), true},
        {"world update empty", reads(PacketWorldUpdate{}), B(), false},
        {"world update 49 bytes", reads(PacketWorldUpdate{}), B().zeros(49), false},
        {"state data unknown mode", reads(PacketStateData{}), B().zeros(30).u8(7), true},
        {"state data ctf short", reads(PacketStateData{}), B().zeros(31).zeros(51), false},
        {"state data tc short", reads(PacketStateData{}), B().zeros(30).u8(1).zeros(208), false},
    };
    // EXPECT rather than ASSERT, so one wrong row doesn't hide the rows after it.
    for (const Crafted& c : cases) EXPECT_EQ(c.read(c.payload), c.accepted) << c.what;
}

TEST(PacketReaders, WorldUpdateFormsFollowTheLength) {
    PacketWorldUpdate wu{};
    // 600 bytes fit both forms: 25 entries of 24 bytes, one per slot in order.
    B p600;
    for (int i = 0; i < 25; i++) p600.f3((float)i, 1, 2).f3(1, 0, 0);
    ASSERT_TRUE(read_exact(p600.b, &wu));
    // 600 is also 24 entries of 25 bytes; when both sizes divide the length, the form without ids
    // wins.
    EXPECT_FALSE(wu.with_ids);
    ASSERT_EQ(wu.count, 25);
    EXPECT_EQ(wu.entries[24].player_id, 24);
    EXPECT_FLOAT_EQ(wu.entries[24].pos.x, 24);

    // More entries than slots: only the first 256 are kept, in both forms.
    ASSERT_TRUE(read_exact(B().zeros(300 * 24), &wu));
    EXPECT_EQ(wu.count, PLAYERS_MAX);
    EXPECT_EQ(wu.entries[255].player_id, 255);
    // 300 * 24 = 7200 above is also 288 * 25, so it reads without ids. 301 * 25 = 7525 isn't a
    // multiple of 24, which forces the form with ids.
    ASSERT_TRUE(read_exact(B().zeros(301 * 25), &wu));
    EXPECT_TRUE(wu.with_ids);
    EXPECT_EQ(wu.count, PLAYERS_MAX);

    // An entry with a non-finite value is dropped; the others stay.
    Bytes mixed = B().u8(4).f3(1, 2, 3).f3(1, 0, 0)
                      .u8(5).f3(NaN, 2, 3).f3(1, 0, 0)
                      .u8(6).f3(1, 2, 3).f3(0, INF, 0)
                      .u8(7).f3(9, 9, 9).f3(0, 0, 1);
    // Four entries make 100 bytes, which 25 divides and 24 doesn't, so the ids are read.
    ASSERT_TRUE(read_exact(mixed, &wu));
    ASSERT_EQ(wu.count, 2);
    EXPECT_EQ(wu.entries[0].player_id, 4);
    // Kept entries close up: player 7 was fourth on the wire and is now at index 1. With this
    // form, take the player from player_id and not from the index.
    EXPECT_EQ(wu.entries[1].player_id, 7);
}

TEST(PacketWriters, RefuseWorldUpdatesTheReaderWouldMisread) {
    PacketWorldUpdate wu{};
    Bytes out;
    // The reader refuses an empty payload, so an update without entries could never be read back.
    EXPECT_FALSE(packet_write(wu, out));  // no entries
    wu.with_ids = true;
    // 24 is the smallest count with this clash, since 25 * count is a multiple of 24 only when
    // count is.
    wu.count = 24;  // 600 bytes would read as the 24-byte form
    EXPECT_FALSE(packet_write(wu, out));
    wu.with_ids = false;
    wu.count = 2;
    wu.entries[0].player_id = 0;
    wu.entries[1].player_id = 5;  // the 24-byte form has no ids
    EXPECT_FALSE(packet_write(wu, out));
    wu.count = PLAYERS_MAX + 1;
    EXPECT_FALSE(packet_write(wu, out));
}

TEST(PacketReaders, StateDataAsRealServersSendIt) {
    PacketStateData sd{};
    // 103 bytes for a CTF game: the layout's 83 and trailing data.
    Bytes real = B().u8(1).zeros(9).str("0123456789").str("ABCDEFGHIJ").u8(0).u8(3).u8(4).u8(5).u8(1)
                     .u8(42).str("garbage!!!!").f3(7, 8, NaN).f3(1, 1, 1).f3(2, 2, 2).zeros(20);
    // Guards the hand-built payload itself: 35 bytes up to the flags, 12 for the carried intel, 12
    // for the other, 24 for the bases and 20 of trailing data.
    ASSERT_EQ(real.size(), 103u);
    ASSERT_TRUE(read_exact(real, &sd));
    EXPECT_STREQ(sd.team_name[0], "0123456789");  // ten characters without a 0, terminated
    EXPECT_STREQ(sd.team_name[1], "ABCDEFGHIJ");
    EXPECT_EQ(sd.ctf.intel[0].carrier, 42);
    EXPECT_EQ(sd.ctf.intel[0].pos.x, 0);  // the carried intel's other bytes are not decoded
    // x was a valid 7 on the wire; the NaN in z clears the whole position, not just its own
    // component.
    EXPECT_EQ(sd.ctf.intel[1].pos.x, 0);  // not finite: zeroed
    EXPECT_EQ(sd.ctf.intel[1].pos.z, 0);
    // The bases still come from the right offsets, because a carried intel takes the same 12 bytes
    // as a position.
    EXPECT_FLOAT_EQ(sd.ctf.base[1].y, 2);

    // TC: a count above the 16 records is capped; unused records may hold anything.
    B tc_bytes;
    tc_bytes.zeros(30).u8(1).u8(200);
    // Fills all 16 records with a NaN position and owner 1, so a record that is decoded can be
    // told from one that is skipped.
    for (int i = 0; i < TERRITORIES_MAX; i++) tc_bytes.f3((float)i, NaN, 0).u8(1);
    Bytes tc = tc_bytes;
    ASSERT_TRUE(read_exact(tc, &sd));
    EXPECT_EQ(sd.tc.territory_count, TERRITORIES_MAX);
    EXPECT_FLOAT_EQ(sd.tc.territory[15].pos.x, 0);  // the NaN made the whole position 0
    EXPECT_EQ(sd.tc.territory[15].owner, 1);

    // Byte 31 is the territory count: 30 bytes of id, colours and names, then the mode at 30.
    tc[31] = 2;
    ASSERT_TRUE(read_exact(tc, &sd));
    EXPECT_EQ(sd.tc.territory_count, 2);
    // The previous read left owner 1 in this slot and the wire holds 1 as well, so a 0 shows that
    // records beyond the count are cleared.
    EXPECT_EQ(sd.tc.territory[2].owner, 0);

    // An unknown mode reads the common part only.
    ASSERT_TRUE(read_exact(B().u8(9).zeros(29).u8(5), &sd));
    EXPECT_EQ(sd.player_id, 9);
    EXPECT_EQ(sd.mode, 5);
}

// The records are reused from read to read on purpose: an empty text must replace the longer one
// left by the read before it.
TEST(PacketReaders, TextsAreBoundedAndTerminated) {
    PacketChatMessage chat{};
    ASSERT_TRUE(read_exact(B().u8(1).u8(0).str(std::string(300, 'w')), &chat));  // no 0 byte at all
    EXPECT_EQ(strlen(chat.text), (size_t)PACKET_CHAT_MAX);
    ASSERT_TRUE(read_exact(B().u8(1).u8(0), &chat));
    EXPECT_STREQ(chat.text, "");
    ASSERT_TRUE(read_exact(B().u8(1).u8(0).str("hi").u8(0).str("hidden"), &chat));
    // Reading stops at the first 0; what follows it never reaches the text.
    EXPECT_STREQ(chat.text, "hi");

    PacketExistingPlayer ep{};
    ASSERT_TRUE(read_exact(B().u8(1).u8(0).u8(0).u8(2).zeros(7).str("a_name_of_twenty_chars"), &ep));
    // The first 16 of the 22 characters sent.
    EXPECT_STREQ(ep.name, "a_name_of_twenty");
    // The payload ends right after the 11 fixed bytes. The name is missing altogether, yet the
    // packet is accepted and the old name is gone.
    ASSERT_TRUE(read_exact(B().u8(1).u8(0).u8(0).u8(2).zeros(7), &ep));
    EXPECT_STREQ(ep.name, "");

    PacketCreatePlayer cp{};
    ASSERT_TRUE(read_exact(B().u8(1).u8(0).u8(0).f3(1, 2, 3).str(std::string(40, 'n')), &cp));
    EXPECT_EQ(strlen(cp.name), (size_t)PLAYER_NAME_MAX);

    PacketMapStart ms{};
    ASSERT_TRUE(read_exact(B().u32(1).u32(2).str(std::string(100, 'm')), &ms));
    EXPECT_EQ(strlen(ms.name), (size_t)PACKET_MAP_NAME_MAX);

    // Writers cut overlong texts too, so a message never carries more than the bound.
    PacketChatMessage big{};
    memset(big.text, 'q', sizeof big.text);  // not even terminated
    Bytes out;
    ASSERT_TRUE(packet_write(big, out));
    // Id byte, player and chat type, the text cut to its bound, and the terminating 0, which comes
    // on top of the bound.
    EXPECT_EQ(out.size(), 1 + 2 + (size_t)PACKET_CHAT_MAX + 1);
    EXPECT_EQ(out.back(), 0);
}

// Opaque records copy nothing: data points into the buffer given to packet_read, so that buffer
// must stay alive and must not be resized while the record is in use.
TEST(PacketReaders, OpaquePayloadsAreViewsOfTheWholePacket) {
    Bytes big(5000);
    for (size_t i = 0; i < big.size(); i++) big[i] = (uint8_t)(i * 7);
    PacketHandshakeInit hs{};
    // Calls packet_read directly, since read_exact would hand back a view of a buffer that is
    // already freed.
    ASSERT_TRUE(packet_read(std::span<const uint8_t>(big), &hs));
    EXPECT_EQ(hs.data.data(), big.data());
    EXPECT_EQ(hs.data.size(), big.size());
    PacketHandshakeReturn back{hs.data};
    Bytes out;
    ASSERT_TRUE(packet_write(back, out));
    EXPECT_EQ(out[0], PACKET_HANDSHAKE_RETURN);
    // The writer puts its own copy of the viewed bytes into out, right after the id.
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), big);

    PacketMapChunk chunk{};
    // An empty chunk is accepted and gives an empty view, not an error.
    ASSERT_TRUE(packet_read(std::span<const uint8_t>(), &chunk));
    EXPECT_TRUE(chunk.data.empty());
}

TEST(PacketWriters, ClientVersionInfoIsThirtyBytes) {
    PacketVersionInfo vi{'C', 0, 1, 5, "Cratewar (Windows) 32a8eb"};
    Bytes out;
    ASSERT_TRUE(packet_write(vi, out));
    // Without the id byte: 4 single-byte fields, 25 characters of text and the terminating 0.
    EXPECT_EQ(out.size() - 1, 30u);
}
