/*
 * Turns payload bytes into packet records and packet records into bytes, with one packet_read and
 * one packet_write overload per record type, so the type of the argument picks the layout. A read
 * gets the payload without its id byte, checks the length, decodes at fixed offsets through In and
 * then tests the values that have a rule. A write goes through Out, which puts the id byte first,
 * so a written packet has to lose its first byte before it can be read back. A false read may
 * already have changed the record, so its contents count only after true. Nothing is kept between
 * calls, and packet_name gives the text form of an id for messages.
 */
#include "network/packets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {
// Fixed-offset access to a payload whose length the caller has already checked.
struct In {
    std::span<const uint8_t> p;
    uint8_t u8(size_t at) const { return p[at]; }
    // Little-endian, put together byte by byte, so neither the host's byte order nor the alignment
    // of `at` matters (a grenade's fuse starts at offset 1). Bytes 01 02 00 00 give 513. Each byte
    // is widened before its shift, so the top one cannot run into a sign bit.
    uint32_t u32(size_t at) const {
        return (uint32_t)p[at] | (uint32_t)p[at + 1] << 8 | (uint32_t)p[at + 2] << 16 |
               (uint32_t)p[at + 3] << 24;
    }
    // Same bits read as two's complement: FF FF FF FF is -1.
    int32_t i32(size_t at) const { return (int32_t)u32(at); }
    // The bits are copied rather than converted, so NaN and infinity come through; the callers
    // test with usable() where it matters.
    float f32(size_t at) const {
        uint32_t bits = u32(at);
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }
    Vec3 vec3(size_t at) const { return {f32(at), f32(at + 4), f32(at + 8)}; }
    Vec3i vec3i(size_t at) const { return {i32(at), i32(at + 4), i32(at + 8)}; }
    // Wire B, G, R into R, G, B.
    void color(size_t at, uint8_t rgb[3]) const {
        rgb[0] = p[at + 2];
        rgb[1] = p[at + 1];
        rgb[2] = p[at];
    }
    // Text from `at` up to a 0 byte or the end of the payload, cut to cap - 1 characters;
    // `at` at or past the end gives the empty text.
    void text(size_t at, char* out, size_t cap) const {
        // n stops at cap - 1 at the latest, so there is room for a terminator; cap must be at
        // least 1.
        size_t n = 0;
        while (at + n < p.size() && n + 1 < cap && p[at + n] != 0) n++;
        // With n at 0, `at` may lie past the end, and no pointer is formed from it.
        if (n) memcpy(out, p.data() + at, n);
        // Clears the whole rest of the buffer, not just one byte, so nothing of an earlier, longer
        // text stays behind the terminator.
        memset(out + n, 0, cap - n);
    }
    // A fixed-width text field of `width` bytes that need not be terminated.
    void fixed_text(size_t at, size_t width, char* out, size_t cap) const {
        // The field becomes a payload of its own, so a name that fills its width ends there and
        // does not run on into the next field. The caller must have checked that at + width lies
        // inside the payload, since subspan does not.
        In field{p.subspan(at, width)};
        field.text(0, out, cap);
    }
};

// Builds one packet in the caller's vector. The constructor empties the vector and writes the id,
// so a reused buffer keeps nothing of the last packet, and a payload given to bytes() must not
// point into that same vector.
struct Out {
    std::vector<uint8_t>& v;
    Out(std::vector<uint8_t>& out, uint8_t id) : v(out) {
        v.clear();
        v.push_back(id);
    }
    void u8(uint8_t x) { v.push_back(x); }
    void u32(uint32_t x) {
        // Lowest byte first, the reverse of In::u32: 513 goes out as 01 02 00 00.
        for (int i = 0; i < 4; i++) v.push_back((uint8_t)(x >> (8 * i)));
    }
    void i32(int32_t x) { u32((uint32_t)x); }
    void f32(float f) {
        uint32_t bits;
        memcpy(&bits, &f, sizeof bits);
        u32(bits);
    }
    void vec3(Vec3 a) {
        f32(a.x);
        f32(a.y);
        f32(a.z);
    }
    void vec3i(Vec3i a) {
        i32(a.x);
        i32(a.y);
        i32(a.z);
    }
    void color(const uint8_t rgb[3]) {
        // Record order R, G, B goes out as B, G, R, which In::color turns back.
        u8(rgb[2]);
        u8(rgb[1]);
        u8(rgb[0]);
    }
    void bytes(std::span<const uint8_t> b) { v.insert(v.end(), b.begin(), b.end()); }
    // At most `max` characters of `s`, then the terminating 0.
    void text(const char* s, size_t max) {
        // strnlen looks at no more than `max` characters, so a longer text is cut and the packet
        // grows by max + 1 bytes at most.
        size_t n = strnlen(s, max);
        v.insert(v.end(), s, s + n);
        v.push_back(0);
    }
    // Exactly `width` bytes: the text, zero-padded.
    void fixed_text(const char* s, size_t width) {
        // A text of full width leaves no padding and so no terminator, which In::fixed_text allows
        // for. "Blue" in a field of 10 is 4 letters and 6 zeros.
        size_t n = strnlen(s, width);
        v.insert(v.end(), s, s + n);
        v.insert(v.end(), width - n, 0);
    }
};

// Records made of single bytes only, in wire order.
bool read_u8s(std::span<const uint8_t> payload, std::initializer_list<uint8_t*> fields) {
    // Only a minimum: extra bytes at the end are ignored. A payload that is too short leaves the
    // fields as they were, so callers test their values behind && and never look at unread ones.
    if (payload.size() < fields.size()) return false;
    size_t at = 0;
    for (uint8_t* f : fields) *f = payload[at++];
    return true;
}
// Cannot refuse; the result is there so a packet_write can return it directly.
bool write_u8s(std::vector<uint8_t>& out, uint8_t id, std::initializer_list<uint8_t> fields) {
    Out w(out, id);
    for (uint8_t f : fields) w.u8(f);
    return true;
}

// Records that carry the payload as it stands.
template <class T>
bool read_opaque(std::span<const uint8_t> payload, T* out) {
    // No length is refused, not even zero; making sense of the bytes is left to whoever takes the
    // record.
    out->data = payload;
    return true;
}
template <class T>
bool write_opaque(const T& in, std::vector<uint8_t>& out) {
    Out(out, T::id).bytes(in.data);
    return true;
}

// fabsf of NaN compares false, so NaN fails too.
bool usable(float f) { return fabsf(f) < PACKET_FLOAT_LIMIT; }
bool usable(Vec3 a) { return usable(a.x) && usable(a.y) && usable(a.z); }
// All or nothing: one bad component sends the whole vector to the origin, so no position is half
// real and half made up.
Vec3 usable_or_zero(Vec3 a) { return usable(a) ? a : Vec3{0, 0, 0}; }

// Two vectors of three 4-byte floats, position and direction; the form with ids adds one byte in
// front.
constexpr size_t WORLD_ENTRY = 24;
// Player id 1, three colours of 3, two names of 10 and the mode byte: 1 + 9 + 20 + 1.
constexpr size_t STATE_COMMON = 31;
// Two scores, the limit and the flags are 4 bytes, then two intel slots and two bases of 12 each:
// 4 + 24 + 24.
constexpr size_t CTF_DATA = 52;
// A position of 12 bytes and the owner byte.
constexpr size_t TERRITORY_RECORD = 13;
constexpr size_t TC_DATA = 1 + TERRITORIES_MAX * TERRITORY_RECORD;  // 209
// Seven single bytes and a 4-byte score.
constexpr size_t PROPERTIES_MIN = 11;
}  // namespace

// --- 0, 1: position and orientation ---
bool packet_read(std::span<const uint8_t> payload, PacketPositionData* out) {
    if (payload.size() < 12) return false;
    out->pos = In{payload}.vec3(0);
    // The record is filled before this test, so on false it may hold NaN or huge values and must
    // be dropped.
    return usable(out->pos);
}
bool packet_write(const PacketPositionData& in, std::vector<uint8_t>& out) {
    Out(out, in.id).vec3(in.pos);
    return true;
}
bool packet_read(std::span<const uint8_t> payload, PacketOrientationData* out) {
    if (payload.size() < 12) return false;
    out->dir = In{payload}.vec3(0);
    return usable(out->dir);
}
bool packet_write(const PacketOrientationData& in, std::vector<uint8_t>& out) {
    Out(out, in.id).vec3(in.dir);
    return true;
}

// --- 2: world update ---
bool packet_read(std::span<const uint8_t> payload, PacketWorldUpdate* out) {
    size_t len = payload.size();
    size_t entry;
    // 600 bytes is a multiple of both sizes: the 24-byte form wins.
    if (len > 0 && len % WORLD_ENTRY == 0) {
        entry = WORLD_ENTRY;
        out->with_ids = false;
    } else if (len > 0 && len % (WORLD_ENTRY + 1) == 0) {
        // Reached only when 24 does not divide the length: 775 bytes leave 7 over after 24s but
        // are exactly 31 entries of 25.
        entry = WORLD_ENTRY + 1;
        out->with_ids = true;
    } else {
        return false;
    }
    In in{payload};
    // Entries beyond PLAYERS_MAX are dropped without failing the packet.
    size_t n = std::min<size_t>(len / entry, PLAYERS_MAX);
    out->count = 0;
    for (size_t i = 0; i < n; i++) {
        size_t at = i * entry;
        PacketWorldUpdate::Entry e;
        // With ids, at++ also moves `at` past the id byte, so the vectors below use the same
        // offsets in both forms. Without ids the place in the packet is the player id. An id from
        // the wire is handed on with no range check here.
        e.player_id = out->with_ids ? in.u8(at++) : (uint8_t)i;
        e.pos = in.vec3(at);
        e.dir = in.vec3(at + 12);
        // One bad entry costs only itself. The ones after it move up, so an index into entries is
        // not a player id, and count can be 0 although the read returns true.
        if (usable(e.pos) && usable(e.dir)) out->entries[out->count++] = e;
    }
    return true;
}
bool packet_write(const PacketWorldUpdate& in, std::vector<uint8_t>& out) {
    out.clear();
    // `out` is already empty here, so a refused write never leaves an older packet in the buffer.
    if (in.count == 0 || in.count > PLAYERS_MAX) return false;
    // Such a packet would be read in the wrong form: 24 entries with ids are 600 bytes, which the
    // reader takes as 25 entries without ids.
    if (in.with_ids && in.count % WORLD_ENTRY == 0) return false;
    Out w(out, in.id);
    for (int i = 0; i < in.count; i++) {
        const PacketWorldUpdate::Entry& e = in.entries[i];
        if (in.with_ids) {
            // The short form has no room for an id, so entry i has to be player i, without gaps.
            // Anything else would move players onto each other's slots.
            w.u8(e.player_id);
        } else if (e.player_id != i) {
            // Earlier entries are already in the buffer; a partial packet must not be left for
            // sending.
            out.clear();
            return false;
        }
        w.vec3(e.pos);
        w.vec3(e.dir);
    }
    return true;
}

// --- 3, 4: input ---
bool packet_read(std::span<const uint8_t> payload, PacketInputData* out) {
    return read_u8s(payload, {&out->player_id, &out->keys});
}
bool packet_write(const PacketInputData& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.player_id, in.keys});
}
bool packet_read(std::span<const uint8_t> payload, PacketWeaponInput* out) {
    return read_u8s(payload, {&out->player_id, &out->fire});
}
bool packet_write(const PacketWeaponInput& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.player_id, in.fire});
}

// --- 5: set HP (S->C) and hit (C->S) ---
bool packet_read(std::span<const uint8_t> payload, PacketSetHP* out) {
    // Two single bytes and a vector: 2 + 12.
    if (payload.size() < 14) return false;
    In in{payload};
    out->health = in.u8(0);
    out->damage_type = in.u8(1);
    out->source = in.vec3(2);
    // Only x and y are used: a z that is no number does not cost the health update.
    if (!usable(out->source.z)) out->source.z = 0;
    return usable(out->source.x) && usable(out->source.y);
}
bool packet_write(const PacketSetHP& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.health);
    w.u8(in.damage_type);
    w.vec3(in.source);
    return true;
}
bool packet_read(std::span<const uint8_t> payload, PacketHit* out) {
    // Hit shares its id with SetHP, so the id alone does not tell which record to read; the caller
    // picks by direction. The bytes must be read before hit_type is compared, which && guarantees.
    return read_u8s(payload, {&out->target, &out->hit_type}) && out->hit_type <= HIT_SPADE;
}
bool packet_write(const PacketHit& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.target, in.hit_type});
}

// --- 6: grenade ---
bool packet_read(std::span<const uint8_t> payload, PacketGrenade* out) {
    // Player 1, fuse 4, position 12, velocity 12.
    if (payload.size() < 29) return false;
    In in{payload};
    out->player_id = in.u8(0);
    out->fuse = in.f32(1);
    out->pos = in.vec3(5);
    out->velocity = in.vec3(17);
    return usable(out->fuse) && usable(out->pos) && usable(out->velocity);
}
bool packet_write(const PacketGrenade& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.player_id);
    w.f32(in.fuse);
    w.vec3(in.pos);
    w.vec3(in.velocity);
    return true;
}

// --- 7, 8: tool and colour ---
bool packet_read(std::span<const uint8_t> payload, PacketSetTool* out) {
    // An unknown tool fails the whole packet, so a successful read gives a tool player_tool_valid
    // accepts.
    return read_u8s(payload, {&out->player_id, &out->tool}) && player_tool_valid(out->tool);
}
bool packet_write(const PacketSetTool& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.player_id, in.tool});
}
bool packet_read(std::span<const uint8_t> payload, PacketSetColor* out) {
    if (payload.size() < 4) return false;
    In in{payload};
    out->player_id = in.u8(0);
    in.color(1, out->color);
    return true;
}
bool packet_write(const PacketSetColor& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.player_id);
    w.color(in.color);
    return true;
}

// --- 9, 10: existing player, short player data ---
bool packet_read(std::span<const uint8_t> payload, PacketExistingPlayer* out) {
    // Everything before the name. A payload of exactly 11 bytes is accepted and gives an empty
    // name.
    if (payload.size() < 11) return false;
    In in{payload};
    out->player_id = in.u8(0);
    out->team = in.u8(1);
    out->weapon = in.u8(2);
    out->tool = in.u8(3);
    out->kills = in.u32(4);
    in.color(8, out->color);
    in.text(11, out->name, sizeof out->name);
    // Only the tool is tested. Team and weapon are handed on as sent, so a caller must check them
    // before using them as an index.
    return player_tool_valid(out->tool);
}
bool packet_write(const PacketExistingPlayer& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.player_id);
    w.u8(in.team);
    w.u8(in.weapon);
    w.u8(in.tool);
    w.u32(in.kills);
    w.color(in.color);
    w.text(in.name, PLAYER_NAME_MAX);
    return true;
}
bool packet_read(std::span<const uint8_t>, PacketShortPlayerData*) { return true; }
bool packet_write(const PacketShortPlayerData& in, std::vector<uint8_t>& out) {
    // The temporary writes the id byte in its constructor, and that is the whole packet.
    Out(out, in.id);
    return true;
}

// --- 11, 12: move object, create player ---
bool packet_read(std::span<const uint8_t> payload, PacketMoveObject* out) {
    if (payload.size() < 14) return false;
    In in{payload};
    out->object_id = in.u8(0);
    out->team = in.u8(1);
    out->pos = in.vec3(2);
    return usable(out->pos);
}
bool packet_write(const PacketMoveObject& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.object_id);
    w.u8(in.team);
    w.vec3(in.pos);
    return true;
}
bool packet_read(std::span<const uint8_t> payload, PacketCreatePlayer* out) {
    if (payload.size() < 15) return false;
    In in{payload};
    out->player_id = in.u8(0);
    // Weapon comes before team here, the other way round from ExistingPlayer; packet_write keeps
    // the same order.
    out->weapon = in.u8(1);
    out->team = in.u8(2);
    out->pos = in.vec3(3);
    in.text(15, out->name, sizeof out->name);
    return usable(out->pos);
}
bool packet_write(const PacketCreatePlayer& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.player_id);
    w.u8(in.weapon);
    w.u8(in.team);
    w.vec3(in.pos);
    w.text(in.name, PLAYER_NAME_MAX);
    return true;
}

// --- 13, 14: block action, block line ---
bool packet_read(std::span<const uint8_t> payload, PacketBlockAction* out) {
    if (payload.size() < 14) return false;
    In in{payload};
    out->player_id = in.u8(0);
    out->action = in.u8(1);
    out->pos = in.vec3i(2);
    // The action is bounded, but the coordinates are not: they may be negative or off the map, and
    // the caller has to check them.
    return out->action <= BLOCK_ACTION_GRENADE;
}
bool packet_write(const PacketBlockAction& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.player_id);
    w.u8(in.action);
    w.vec3i(in.pos);
    return true;
}
bool packet_read(std::span<const uint8_t> payload, PacketBlockLine* out) {
    if (payload.size() < 25) return false;
    In in{payload};
    out->player_id = in.u8(0);
    out->start = in.vec3i(1);
    out->end = in.vec3i(13);
    // Any two end points are accepted, however far apart, so limits on position and length belong
    // to the caller.
    return true;
}
bool packet_write(const PacketBlockLine& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.player_id);
    w.vec3i(in.start);
    w.vec3i(in.end);
    return true;
}

// --- 15: state data ---
bool packet_read(std::span<const uint8_t> payload, PacketStateData* out) {
    // Covers the part common to every mode; each mode checks its own length further down.
    if (payload.size() < STATE_COMMON) return false;
    In in{payload};
    out->player_id = in.u8(0);
    in.color(1, out->fog_color);
    in.color(4, out->team_color[0]);
    in.color(7, out->team_color[1]);
    in.fixed_text(10, TEAM_NAME_MAX, out->team_name[0], sizeof out->team_name[0]);
    in.fixed_text(20, TEAM_NAME_MAX, out->team_name[1], sizeof out->team_name[1]);
    out->mode = in.u8(30);
    // Both are cleared whatever the mode, so a reused record shows no scores or territories from
    // an earlier game, and fields not read below are 0.
    memset(&out->ctf, 0, sizeof out->ctf);
    memset(&out->tc, 0, sizeof out->tc);
    const size_t at = STATE_COMMON;
    if (out->mode == GAMEMODE_CTF) {
        if (payload.size() < at + CTF_DATA) return false;
        CtfState& c = out->ctf;
        c.score[0] = in.u8(at);
        c.score[1] = in.u8(at + 1);
        c.score_limit = in.u8(at + 2);
        c.intel_flags = in.u8(at + 3);
        for (int t = 0; t < 2; t++) {
            // Intel slots start at payload offsets 35 and 47, the bases at 59 and 71, and the
            // block ends at 83, which is 31 + 52.
            size_t intel = at + 4 + 12 * t;
            // A carried intel holds the carrier's id and 11 bytes of anything.
            if (c.intel_flags & (1 << t))
                c.intel[t].carrier = in.u8(intel);
            else
                c.intel[t].pos = usable_or_zero(in.vec3(intel));
            // A bad position becomes the origin instead of failing the read, so one bad coordinate
            // does not cost the teams, colours and scores.
            c.base[t] = usable_or_zero(in.vec3(at + 28 + 12 * t));
        }
    } else if (out->mode == GAMEMODE_TC) {
        // All records must be there even when the count is smaller, so the length needed does not
        // depend on the count.
        if (payload.size() < at + TC_DATA) return false;
        TcState& tc = out->tc;
        // A count of 200 becomes TERRITORIES_MAX, which keeps the loop within the records whose
        // length was just checked.
        tc.territory_count = std::min<uint8_t>(in.u8(at), TERRITORIES_MAX);
        // Records past the count are present but may hold anything.
        for (int i = 0; i < tc.territory_count; i++) {
            // Record 2 starts at 31 + 1 + 26 = 58, with its owner at 70.
            size_t rec = at + 1 + TERRITORY_RECORD * i;
            tc.territory[i].pos = usable_or_zero(in.vec3(rec));
            tc.territory[i].owner = in.u8(rec + 12);
        }
    }
    // A mode that is neither of the two is accepted too, with both game states left at zero.
    return true;
}
bool packet_write(const PacketStateData& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.player_id);
    w.color(in.fog_color);
    w.color(in.team_color[0]);
    w.color(in.team_color[1]);
    w.fixed_text(in.team_name[0], TEAM_NAME_MAX);
    w.fixed_text(in.team_name[1], TEAM_NAME_MAX);
    w.u8(in.mode);
    if (in.mode == GAMEMODE_CTF) {
        const CtfState& c = in.ctf;
        w.u8(c.score[0]);
        w.u8(c.score[1]);
        w.u8(c.score_limit);
        w.u8(c.intel_flags);
        for (int t = 0; t < 2; t++) {
            if (c.intel_flags & (1 << t)) {
                w.u8(c.intel[t].carrier);
                // Fills the slot up to 12 bytes, so that what follows stays at the offsets the
                // reader expects. `out` is the vector w writes to, so the order holds.
                out.insert(out.end(), 11, 0);
            } else {
                w.vec3(c.intel[t].pos);
            }
        }
        w.vec3(c.base[0]);
        w.vec3(c.base[1]);
    } else if (in.mode == GAMEMODE_TC) {
        w.u8(std::min<uint8_t>(in.tc.territory_count, TERRITORIES_MAX));
        // Writes the whole array rather than only the counted records, because the reader refuses
        // a shorter packet.
        for (const Territory& t : in.tc.territory) {
            w.vec3(t.pos);
            w.u8(t.owner);
        }
    }
    return true;
}

// --- 16, 17: kill, chat ---
bool packet_read(std::span<const uint8_t> payload, PacketKillAction* out) {
    // Victim and killer are not checked against the player range here; only the kill type is.
    return read_u8s(payload, {&out->victim, &out->killer, &out->kill_type, &out->respawn_time}) &&
           out->kill_type <= KILL_WEAPON_CHANGE;
}
bool packet_write(const PacketKillAction& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.victim, in.killer, in.kill_type, in.respawn_time});
}
bool packet_read(std::span<const uint8_t> payload, PacketChatMessage* out) {
    // The text may be missing altogether, which reads as an empty line.
    if (payload.size() < 2) return false;
    In in{payload};
    out->player_id = in.u8(0);
    out->chat_type = in.u8(1);
    in.text(2, out->text, sizeof out->text);
    return true;
}
bool packet_write(const PacketChatMessage& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.player_id);
    w.u8(in.chat_type);
    w.text(in.text, PACKET_CHAT_MAX);
    return true;
}

// --- 18, 19: map transfer ---
bool packet_read(std::span<const uint8_t> payload, PacketMapStart* out) {
    size_t len = payload.size();
    // Either the size alone (4 bytes) or size and checksum (8 and up). With 5 to 7 bytes the
    // checksum would be cut off, so those are refused.
    if (len < 4 || (len > 4 && len < 8)) return false;
    In in{payload};
    out->size = in.u32(0);
    out->has_crc = len >= 8;
    out->crc = out->has_crc ? in.u32(4) : 0;
    // In the 4-byte form offset 8 lies past the end, which gives the empty name without a case of
    // its own.
    in.text(8, out->name, sizeof out->name);
    return true;
}
bool packet_write(const PacketMapStart& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u32(in.size);
    // The name goes only with the checksum: without one, the reader would take the first letters
    // of the name for it.
    if (in.has_crc) {
        w.u32(in.crc);
        w.text(in.name, PACKET_MAP_NAME_MAX);
    }
    return true;
}
bool packet_read(std::span<const uint8_t> payload, PacketMapChunk* out) { return read_opaque(payload, out); }
bool packet_write(const PacketMapChunk& in, std::vector<uint8_t>& out) { return write_opaque(in, out); }

// --- 20: player left ---
bool packet_read(std::span<const uint8_t> payload, PacketPlayerLeft* out) {
    return read_u8s(payload, {&out->player_id});
}
bool packet_write(const PacketPlayerLeft& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.player_id});
}

// --- 21, 22: territories ---
bool packet_read(std::span<const uint8_t> payload, PacketTerritoryCapture* out) {
    return read_u8s(payload, {&out->territory, &out->winning, &out->team});
}
bool packet_write(const PacketTerritoryCapture& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.territory, in.winning, in.team});
}
bool packet_read(std::span<const uint8_t> payload, PacketProgressBar* out) {
    if (payload.size() < 7) return false;
    In in{payload};
    out->territory = in.u8(0);
    out->team = in.u8(1);
    // Signed on the wire: FF is -1, so progress can run backwards.
    out->rate = (int8_t)in.u8(2);
    out->progress = in.f32(3);
    return usable(out->progress);
}
bool packet_write(const PacketProgressBar& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.territory);
    w.u8(in.team);
    w.u8((uint8_t)in.rate);
    w.f32(in.progress);
    return true;
}

// --- 23, 24, 25: intel ---
bool packet_read(std::span<const uint8_t> payload, PacketIntelCapture* out) {
    return read_u8s(payload, {&out->player_id, &out->winning});
}
bool packet_write(const PacketIntelCapture& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.player_id, in.winning});
}
bool packet_read(std::span<const uint8_t> payload, PacketIntelPickup* out) {
    return read_u8s(payload, {&out->player_id});
}
bool packet_write(const PacketIntelPickup& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.player_id});
}
bool packet_read(std::span<const uint8_t> payload, PacketIntelDrop* out) {
    if (payload.size() < 13) return false;
    In in{payload};
    out->player_id = in.u8(0);
    out->pos = in.vec3(1);
    return usable(out->pos);
}
bool packet_write(const PacketIntelDrop& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.player_id);
    w.vec3(in.pos);
    return true;
}

// --- 26, 27, 28: restock, fog, reload ---
bool packet_read(std::span<const uint8_t> payload, PacketRestock* out) {
    return read_u8s(payload, {&out->player_id});
}
bool packet_write(const PacketRestock& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.player_id});
}
bool packet_read(std::span<const uint8_t> payload, PacketFogColor* out) {
    if (payload.size() < 4) return false;
    // Starts at 1: byte 0 is skipped without being looked at, and packet_write sends 0 there.
    In{payload}.color(1, out->color);
    return true;
}
bool packet_write(const PacketFogColor& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(0);
    w.color(in.color);
    return true;
}
bool packet_read(std::span<const uint8_t> payload, PacketWeaponReload* out) {
    return read_u8s(payload, {&out->player_id, &out->ammo_clip, &out->ammo_reserve});
}
bool packet_write(const PacketWeaponReload& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.player_id, in.ammo_clip, in.ammo_reserve});
}

// --- 29, 30: team and weapon change ---
bool packet_read(std::span<const uint8_t> payload, PacketChangeTeam* out) {
    // Unlike ExistingPlayer and CreatePlayer, a bad team fails the read here, so the caller gets
    // only teams player_team_valid accepts.
    return read_u8s(payload, {&out->player_id, &out->team}) && player_team_valid(out->team);
}
bool packet_write(const PacketChangeTeam& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.player_id, in.team});
}
bool packet_read(std::span<const uint8_t> payload, PacketChangeWeapon* out) {
    // The weapon is tested in the same way, so an unknown one never gets past a successful read.
    return read_u8s(payload, {&out->player_id, &out->weapon}) && player_weapon_valid(out->weapon);
}
bool packet_write(const PacketChangeWeapon& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.player_id, in.weapon});
}

// --- 31 to 34: handshake, map cached, version ---
bool packet_read(std::span<const uint8_t> payload, PacketHandshakeInit* out) {
    return read_opaque(payload, out);
}
bool packet_write(const PacketHandshakeInit& in, std::vector<uint8_t>& out) { return write_opaque(in, out); }
bool packet_read(std::span<const uint8_t> payload, PacketMapCached* out) {
    return read_u8s(payload, {&out->cached});
}
bool packet_write(const PacketMapCached& in, std::vector<uint8_t>& out) {
    return write_u8s(out, in.id, {in.cached});
}
bool packet_read(std::span<const uint8_t> payload, PacketHandshakeReturn* out) {
    return read_opaque(payload, out);
}
bool packet_write(const PacketHandshakeReturn& in, std::vector<uint8_t>& out) {
    return write_opaque(in, out);
}
bool packet_read(std::span<const uint8_t>, PacketVersionRequest*) { return true; }
bool packet_write(const PacketVersionRequest& in, std::vector<uint8_t>& out) {
    Out(out, in.id);
    return true;
}
bool packet_read(std::span<const uint8_t> payload, PacketVersionInfo* out) {
    // The four bytes are required and the text after them is optional.
    if (payload.size() < 4) return false;
    In in{payload};
    out->client = in.u8(0);
    out->major = in.u8(1);
    out->minor = in.u8(2);
    out->revision = in.u8(3);
    in.text(4, out->text, sizeof out->text);
    return true;
}
bool packet_write(const PacketVersionInfo& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.client);
    w.u8(in.major);
    w.u8(in.minor);
    w.u8(in.revision);
    w.text(in.text, PACKET_VERSION_TEXT_MAX);
    return true;
}

// --- 60: extension info ---
bool packet_read(std::span<const uint8_t> payload, PacketExtInfo* out) {
    if (payload.size() < 1) return false;
    out->count = payload[0];
    // Two bytes per extension after the count: a count of 3 needs 7 bytes. A list that is cut
    // short is refused as a whole, before any entry is stored.
    if (payload.size() < 1 + 2 * (size_t)out->count) return false;
    for (int i = 0; i < out->count; i++) {
        // Entry 0 is in bytes 1 and 2, entry 1 in bytes 3 and 4.
        out->ext[i].id = payload[1 + 2 * i];
        out->ext[i].version = payload[2 + 2 * i];
    }
    return true;
}
bool packet_write(const PacketExtInfo& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.count);
    for (int i = 0; i < in.count; i++) {
        w.u8(in.ext[i].id);
        w.u8(in.ext[i].version);
    }
    return true;
}

// --- 64: player properties (extension 0x00) ---
bool packet_read(std::span<const uint8_t> payload, PacketPlayerProperties* out) {
    if (payload.size() < PROPERTIES_MIN) return false;
    In in{payload};
    out->sub_id = in.u8(0);
    out->player_id = in.u8(1);
    out->health = in.u8(2);
    out->blocks = in.u8(3);
    out->grenades = in.u8(4);
    out->ammo_clip = in.u8(5);
    out->ammo_reserve = in.u8(6);
    out->score = in.u32(7);
    // The leading byte selects the layout of the rest, and only layout 0 is known here. The fields
    // above are filled in even when this returns false.
    return out->sub_id == 0;
}
bool packet_write(const PacketPlayerProperties& in, std::vector<uint8_t>& out) {
    Out w(out, in.id);
    w.u8(in.sub_id);
    w.u8(in.player_id);
    w.u8(in.health);
    w.u8(in.blocks);
    w.u8(in.grenades);
    w.u8(in.ammo_clip);
    w.u8(in.ammo_reserve);
    w.u32(in.score);
    return true;
}

// Never null, and the text is static, so the caller may keep the pointer and must not free it.
const char* packet_name(uint8_t id) {
    // The position in the table is the packet id, so entries must stay in id order without gaps.
    // Ids 5 and 31 each stand for two records, hence the double names.
    static const char* const names[] = {
        "PositionData",    "OrientationData",  "WorldUpdate",     "InputData",
        "WeaponInput",     "SetHP/Hit",        "Grenade",         "SetTool",
        "SetColor",        "ExistingPlayer",   "ShortPlayerData", "MoveObject",
        "CreatePlayer",    "BlockAction",      "BlockLine",       "StateData",
        "KillAction",      "ChatMessage",      "MapStart",        "MapChunk",
        "PlayerLeft",      "TerritoryCapture", "ProgressBar",     "IntelCapture",
        "IntelPickup",     "IntelDrop",        "Restock",         "FogColor",
        "WeaponReload",    "ChangeTeam",       "ChangeWeapon",    "HandshakeInit/MapCached",
        "HandshakeReturn", "VersionRequest",   "VersionInfo",
    };
    // The bound follows the table's size, 35 names for ids 0 to 34; the extension ids lie beyond
    // it and are compared one by one.
    if (id < sizeof names / sizeof names[0]) return names[id];
    if (id == PACKET_EXT_INFO) return "ExtInfo";
    if (id == PACKET_PLAYER_PROPERTIES) return "PlayerProperties";
    return "unknown";
}
