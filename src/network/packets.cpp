#include "network/packets.h"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstring>
#include <type_traits>

// Each message is described once, by a `fields` function that visits its fields in wire
// order on a stream: a Reader fills the record from a payload, a Writer appends the
// record's bytes. Checks that only make sense on received bytes go through `accept`, which
// the Writer ignores; records the wire cannot carry go through `writable`, which the Reader
// ignores.
namespace {
// Bounded reader: every field checks that its bytes are there; once one is missing the
// reader has failed, reads nothing more and gives zeros.
struct Reader {
    static constexpr bool reading = true;
    std::span<const uint8_t> p;
    size_t at = 0;
    bool ok = true;

    size_t remaining() const { return p.size() - at; }
    // Claims `n` bytes: their offset, or false when the payload ends earlier.
    bool take(size_t n, size_t* from) {
        if (!ok || remaining() < n) return ok = false;
        *from = at;
        at += n;
        return true;
    }
    uint32_t le32(size_t i) const {
        return (uint32_t)p[i] | (uint32_t)p[i + 1] << 8 | (uint32_t)p[i + 2] << 16 | (uint32_t)p[i + 3] << 24;
    }
    void u8(uint8_t& v) {
        size_t i;
        v = take(1, &i) ? p[i] : 0;
    }
    void i8(int8_t& v) {
        size_t i;
        v = take(1, &i) ? (int8_t)p[i] : 0;
    }
    void u32(uint32_t& v) {
        size_t i;
        v = take(4, &i) ? le32(i) : 0;
    }
    void i32(int32_t& v) {
        size_t i;
        v = take(4, &i) ? (int32_t)le32(i) : 0;
    }
    void f32(float& v) {
        uint32_t bits;
        u32(bits);
        memcpy(&v, &bits, sizeof v);
    }
    void vec3(Vec3& v) {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
    void vec3i(Vec3i& v) {
        i32(v.x);
        i32(v.y);
        i32(v.z);
    }
    // Wire B, G, R into R, G, B.
    void color(uint8_t (&rgb)[3]) {
        u8(rgb[2]);
        u8(rgb[1]);
        u8(rgb[0]);
    }
    void pad(size_t n) {
        size_t i;
        take(n, &i);
    }
    // A terminated text running to its 0 byte or the end of the payload, cut to N - 1
    // characters; nothing left reads as the empty text.
    template <size_t N>
    void text(char (&out)[N]) {
        size_t len = 0;
        while (ok && at + len < p.size() && p[at + len] != 0) len++;
        size_t keep = std::min(len, N - 1);
        if (keep) memcpy(out, p.data() + at, keep);
        memset(out + keep, 0, N - keep);
        if (ok) at = std::min(p.size(), at + len + 1);
    }
    // A field of exactly N - 1 bytes holding a text that need not be terminated.
    template <size_t N>
    void fixed_text(char (&out)[N]) {
        size_t i;
        memset(out, 0, N);
        if (!take(N - 1, &i)) return;
        Reader field{p.subspan(i, N - 1)};
        field.text(out);
    }
    // Everything left, as a view into the payload.
    void rest(std::span<const uint8_t>& v) {
        v = ok ? p.subspan(at) : std::span<const uint8_t>{};
        at = p.size();
    }
    // A byte that is clamped to `max` on the way in.
    void u8_at_most(uint8_t& v, uint8_t max) {
        u8(v);
        v = std::min(v, max);
    }
    void accept(bool valid) { ok = ok && valid; }
    void writable(bool) {}
};

struct Writer {
    static constexpr bool reading = false;
    std::vector<uint8_t>& v;
    bool ok = true;

    void u8(uint8_t x) { v.push_back(x); }
    void i8(int8_t x) { v.push_back((uint8_t)x); }
    void u32(uint32_t x) {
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
    void color(const uint8_t (&rgb)[3]) {
        u8(rgb[2]);
        u8(rgb[1]);
        u8(rgb[0]);
    }
    void pad(size_t n) { v.insert(v.end(), n, 0); }
    template <size_t N>
    void text(const char (&s)[N]) {
        size_t n = strnlen(s, N - 1);
        v.insert(v.end(), s, s + n);
        v.push_back(0);
    }
    template <size_t N>
    void fixed_text(const char (&s)[N]) {
        size_t n = strnlen(s, N - 1);
        v.insert(v.end(), s, s + n);
        v.insert(v.end(), N - 1 - n, 0);
    }
    void rest(std::span<const uint8_t> b) { v.insert(v.end(), b.begin(), b.end()); }
    void u8_at_most(uint8_t x, uint8_t max) { u8(std::min(x, max)); }
    void accept(bool) {}
    void writable(bool possible) { ok = ok && possible; }
};

// fabsf of NaN compares false, so NaN fails too.
bool usable(float f) { return fabsf(f) < PACKET_FLOAT_LIMIT; }
bool usable(Vec3 a) { return usable(a.x) && usable(a.y) && usable(a.z); }

// A position inside a larger record: an unusable one reads as 0 instead of costing the record.
template <class S, class V>
void vec3_or_zero(S& s, V& v) {
    s.vec3(v);
    if constexpr (S::reading)
        if (!usable(v)) v = Vec3{0, 0, 0};
}

// P is the record, const when writing.
template <class P, class T>
concept Rec = std::same_as<std::remove_const_t<P>, T>;

constexpr size_t WORLD_ENTRY = 24;

// --- 0, 1: position and orientation ---
template <class S, Rec<PacketPositionData> P>
void fields(S& s, P& p) {
    s.vec3(p.pos);
    s.accept(usable(p.pos));
}
template <class S, Rec<PacketOrientationData> P>
void fields(S& s, P& p) {
    s.vec3(p.dir);
    s.accept(usable(p.dir));
}

// --- 2: world update ---
// The form (with or without ids) is not on the wire: the payload length tells it.
template <class S, Rec<PacketWorldUpdate> P>
void fields(S& s, P& p) {
    size_t n = p.count;
    if constexpr (S::reading) {
        size_t len = s.remaining();
        // 600 bytes is a multiple of both sizes: the 24-byte form wins.
        if (len > 0 && len % WORLD_ENTRY == 0)
            p.with_ids = false;
        else if (len > 0 && len % (WORLD_ENTRY + 1) == 0)
            p.with_ids = true;
        else
            return s.accept(false);
        n = std::min<size_t>(len / (WORLD_ENTRY + p.with_ids), PLAYERS_MAX);
        p.count = 0;
    }
    s.writable(n > 0 && n <= PLAYERS_MAX && !(p.with_ids && n % WORLD_ENTRY == 0));
    for (size_t i = 0; i < n && s.ok; i++) {
        PacketWorldUpdate::Entry e{(uint8_t)i, {}, {}};
        if constexpr (!S::reading) e = p.entries[i];
        if (p.with_ids)
            s.u8(e.player_id);
        else
            s.writable(e.player_id == i);
        s.vec3(e.pos);
        s.vec3(e.dir);
        // An entry with an unusable float is dropped, not the whole update.
        if constexpr (S::reading)
            if (usable(e.pos) && usable(e.dir)) p.entries[p.count++] = e;
    }
}

// --- 3, 4: input ---
template <class S, Rec<PacketInputData> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.u8(p.keys);
}
template <class S, Rec<PacketWeaponInput> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.u8(p.fire);
}

// --- 5: set HP (S->C) and hit (C->S) ---
template <class S, Rec<PacketSetHP> P>
void fields(S& s, P& p) {
    s.u8(p.health);
    s.u8(p.damage_type);
    s.vec3(p.source);
    // Only x and y are used: a z that is no number does not cost the health update.
    if constexpr (S::reading)
        if (!usable(p.source.z)) p.source.z = 0;
    s.accept(usable(p.source.x) && usable(p.source.y));
}
template <class S, Rec<PacketHit> P>
void fields(S& s, P& p) {
    s.u8(p.target);
    s.u8(p.hit_type);
    s.accept(p.hit_type <= HIT_SPADE);
}

// --- 6: grenade ---
template <class S, Rec<PacketGrenade> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.f32(p.fuse);
    s.vec3(p.pos);
    s.vec3(p.velocity);
    s.accept(usable(p.fuse) && usable(p.pos) && usable(p.velocity));
}

// --- 7, 8: tool and colour ---
template <class S, Rec<PacketSetTool> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.u8(p.tool);
    s.accept(player_tool_valid(p.tool));
}
template <class S, Rec<PacketSetColor> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.color(p.color);
}

// --- 9, 10: existing player, short player data ---
template <class S, Rec<PacketExistingPlayer> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.u8(p.team);
    s.u8(p.weapon);
    s.u8(p.tool);
    s.u32(p.kills);
    s.color(p.color);
    s.text(p.name);
    s.accept(player_tool_valid(p.tool));
}
template <class S, Rec<PacketShortPlayerData> P>
void fields(S&, P&) {}

// --- 11, 12: move object, create player ---
template <class S, Rec<PacketMoveObject> P>
void fields(S& s, P& p) {
    s.u8(p.object_id);
    s.u8(p.team);
    s.vec3(p.pos);
    s.accept(usable(p.pos));
}
template <class S, Rec<PacketCreatePlayer> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.u8(p.weapon);
    s.u8(p.team);
    s.vec3(p.pos);
    s.text(p.name);
    s.accept(usable(p.pos));
}

// --- 13, 14: block action, block line ---
template <class S, Rec<PacketBlockAction> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.u8(p.action);
    s.vec3i(p.pos);
    s.accept(p.action <= BLOCK_ACTION_GRENADE);
}
template <class S, Rec<PacketBlockLine> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.vec3i(p.start);
    s.vec3i(p.end);
}

// --- 15: state data ---
template <class S, Rec<PacketStateData> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.color(p.fog_color);
    s.color(p.team_color[0]);
    s.color(p.team_color[1]);
    s.fixed_text(p.team_name[0]);
    s.fixed_text(p.team_name[1]);
    s.u8(p.mode);
    if constexpr (S::reading) {
        memset(&p.ctf, 0, sizeof p.ctf);
        memset(&p.tc, 0, sizeof p.tc);
    }
    if (!s.ok) return;
    if (p.mode == GAMEMODE_CTF) {
        auto& c = p.ctf;
        s.u8(c.score[0]);
        s.u8(c.score[1]);
        s.u8(c.score_limit);
        s.u8(c.intel_flags);
        for (int t = 0; t < 2; t++) {
            // A carried intel holds the carrier's id and 11 bytes of anything.
            if (c.intel_flags & (1 << t)) {
                s.u8(c.intel[t].carrier);
                s.pad(11);
            } else {
                vec3_or_zero(s, c.intel[t].pos);
            }
        }
        vec3_or_zero(s, c.base[0]);
        vec3_or_zero(s, c.base[1]);
    } else if (p.mode == GAMEMODE_TC) {
        auto& tc = p.tc;
        s.u8_at_most(tc.territory_count, TERRITORIES_MAX);
        // All records are on the wire; those past the count may hold anything.
        for (auto& t : tc.territory) {
            vec3_or_zero(s, t.pos);
            s.u8(t.owner);
        }
        if constexpr (S::reading)
            for (int i = tc.territory_count; i < TERRITORIES_MAX; i++) tc.territory[i] = {};
    }
}

// --- 16, 17: kill, chat ---
template <class S, Rec<PacketKillAction> P>
void fields(S& s, P& p) {
    s.u8(p.victim);
    s.u8(p.killer);
    s.u8(p.kill_type);
    s.u8(p.respawn_time);
    s.accept(p.kill_type <= KILL_WEAPON_CHANGE);
}
template <class S, Rec<PacketChatMessage> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.u8(p.chat_type);
    s.text(p.text);
}

// --- 18, 19: map transfer ---
// 4 bytes: size only. 8 and more: size, CRC and name; 5 to 7 fail on the CRC.
template <class S, Rec<PacketMapStart> P>
void fields(S& s, P& p) {
    s.u32(p.size);
    if constexpr (S::reading) {
        p.has_crc = s.ok && s.remaining() > 0;
        p.crc = 0;
        memset(p.name, 0, sizeof p.name);
    }
    if (p.has_crc) {
        s.u32(p.crc);
        s.text(p.name);
    }
}
template <class S, Rec<PacketMapChunk> P>
void fields(S& s, P& p) {
    s.rest(p.data);
}

// --- 20: player left ---
template <class S, Rec<PacketPlayerLeft> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
}

// --- 21, 22: territories ---
template <class S, Rec<PacketTerritoryCapture> P>
void fields(S& s, P& p) {
    s.u8(p.territory);
    s.u8(p.winning);
    s.u8(p.team);
}
template <class S, Rec<PacketProgressBar> P>
void fields(S& s, P& p) {
    s.u8(p.territory);
    s.u8(p.team);
    s.i8(p.rate);
    s.f32(p.progress);
    s.accept(usable(p.progress));
}

// --- 23, 24, 25: intel ---
template <class S, Rec<PacketIntelCapture> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.u8(p.winning);
}
template <class S, Rec<PacketIntelPickup> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
}
template <class S, Rec<PacketIntelDrop> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.vec3(p.pos);
    s.accept(usable(p.pos));
}

// --- 26, 27, 28: restock, fog, reload ---
template <class S, Rec<PacketRestock> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
}
template <class S, Rec<PacketFogColor> P>
void fields(S& s, P& p) {
    s.pad(1);  // the alpha byte, always 0
    s.color(p.color);
}
template <class S, Rec<PacketWeaponReload> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.u8(p.ammo_clip);
    s.u8(p.ammo_reserve);
}

// --- 29, 30: team and weapon change ---
template <class S, Rec<PacketChangeTeam> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.u8(p.team);
    s.accept(player_team_valid(p.team));
}
template <class S, Rec<PacketChangeWeapon> P>
void fields(S& s, P& p) {
    s.u8(p.player_id);
    s.u8(p.weapon);
    s.accept(player_weapon_valid(p.weapon));
}

// --- 31 to 34: handshake, map cached, version ---
template <class S, Rec<PacketHandshakeInit> P>
void fields(S& s, P& p) {
    s.rest(p.data);
}
template <class S, Rec<PacketMapCached> P>
void fields(S& s, P& p) {
    s.u8(p.cached);
}
template <class S, Rec<PacketHandshakeReturn> P>
void fields(S& s, P& p) {
    s.rest(p.data);
}
template <class S, Rec<PacketVersionRequest> P>
void fields(S&, P&) {}
template <class S, Rec<PacketVersionInfo> P>
void fields(S& s, P& p) {
    s.u8(p.client);
    s.u8(p.major);
    s.u8(p.minor);
    s.u8(p.revision);
    s.text(p.text);
}

// --- 60: extension info ---
template <class S, Rec<PacketExtInfo> P>
void fields(S& s, P& p) {
    s.u8(p.count);
    for (int i = 0; i < p.count && s.ok; i++) {
        s.u8(p.ext[i].id);
        s.u8(p.ext[i].version);
    }
}

// --- 64: player properties (extension 0x00) ---
template <class S, Rec<PacketPlayerProperties> P>
void fields(S& s, P& p) {
    s.u8(p.sub_id);
    s.u8(p.player_id);
    s.u8(p.health);
    s.u8(p.blocks);
    s.u8(p.grenades);
    s.u8(p.ammo_clip);
    s.u8(p.ammo_reserve);
    s.u32(p.score);
    s.accept(p.sub_id == 0);
}
}  // namespace

#define CW_PACKET_FUNCS(T)                                            \
    bool packet_read(std::span<const uint8_t> payload, T* out) {      \
        Reader r{payload};                                            \
        fields(r, *out);                                              \
        return r.ok;                                                  \
    }                                                                 \
    bool packet_write(const T& in, std::vector<uint8_t>& out) {       \
        out.clear();                                                  \
        Writer w{out};                                                \
        w.u8(T::id);                                                  \
        fields(w, in);                                                \
        if (!w.ok) out.clear();                                       \
        return w.ok;                                                  \
    }
CW_PACKET_RECORDS(CW_PACKET_FUNCS)
#undef CW_PACKET_FUNCS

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
