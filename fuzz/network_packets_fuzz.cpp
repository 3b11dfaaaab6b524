// links: chunk
// One target for everything a server can send: byte 0 selects the packet id, the rest is
// the payload, as the connection dispatches it. Every reader for that id runs on the exact
// payload (ASan catches a read past it); an accepted record must keep its bounds
// (terminated texts, counts, floats below PACKET_FLOAT_LIMIT) and survive
// write -> read -> write unchanged.
// Then the same bytes go through the client's real dispatcher and handlers (not
// connected, so replies go nowhere), with any map build they start finished at once.
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "network/packets.h"
#include "network_fuzz.h"

namespace {
template <size_t N>
void require_terminated(const char (&s)[N]) {
    require(memchr(s, 0, N) != nullptr);
}
void require_usable(float f) { require(std::isfinite(f) && std::fabs(f) < PACKET_FLOAT_LIMIT); }
void require_usable(Vec3 v) {
    require_usable(v.x);
    require_usable(v.y);
    require_usable(v.z);
}
void require_usable(Vec3i) {}  // block coordinates: every value is a number

template <class T>
void check_bounds(const T& r) {
    if constexpr (requires { r.name; }) require_terminated(r.name);
    if constexpr (requires { r.text; }) require_terminated(r.text);
    if constexpr (requires { r.pos; }) require_usable(r.pos);
    if constexpr (requires { r.source; }) require_usable(r.source);
    if constexpr (requires { r.dir; }) require_usable(r.dir);
    if constexpr (requires { r.velocity; }) require_usable(r.velocity);
    if constexpr (requires { r.fuse; }) require_usable(r.fuse);
    if constexpr (requires { r.progress; }) require_usable(r.progress);
    if constexpr (requires { r.entries; }) {
        require(r.count <= PLAYERS_MAX);
        for (int i = 0; i < r.count; i++) {
            require_usable(r.entries[i].pos);
            require_usable(r.entries[i].dir);
        }
    }
    if constexpr (requires { r.team_name; }) {
        require_terminated(r.team_name[0]);
        require_terminated(r.team_name[1]);
        require(r.tc.territory_count <= TERRITORIES_MAX);
        for (const Territory& t : r.tc.territory) require_usable(t.pos);
        for (int i = 0; i < 2; i++) {
            require_usable(r.ctf.intel[i].pos);
            require_usable(r.ctf.base[i]);
        }
    }
}

template <class T>
void exercise(std::span<const uint8_t> payload) {
    T rec{};
    if (!packet_read(payload, &rec)) return;
    check_bounds(rec);
    std::vector<uint8_t> first;
    if (!packet_write(rec, first)) {
        // Dropping unusable entries can leave a world update the writer cannot express.
        require(T::id == PACKET_WORLD_UPDATE);
        return;
    }
    require(!first.empty() && first[0] == T::id);
    T again{};
    require(packet_read(std::span<const uint8_t>(first).subspan(1), &again));
    std::vector<uint8_t> second;
    require(packet_write(again, second));
    require(first == second);
}

using Exercise = void (*)(std::span<const uint8_t>);
struct Entry {
    uint8_t id;
    Exercise run;
};
// Both directions: ids shared by two layouts list both readers.
constexpr Entry readers[] = {
    {PACKET_POSITION_DATA, exercise<PacketPositionData>},
    {PACKET_ORIENTATION_DATA, exercise<PacketOrientationData>},
    {PACKET_WORLD_UPDATE, exercise<PacketWorldUpdate>},
    {PACKET_INPUT_DATA, exercise<PacketInputData>},
    {PACKET_WEAPON_INPUT, exercise<PacketWeaponInput>},
    {PACKET_SET_HP, exercise<PacketSetHP>},
    {PACKET_HIT, exercise<PacketHit>},
    {PACKET_GRENADE, exercise<PacketGrenade>},
    {PACKET_SET_TOOL, exercise<PacketSetTool>},
    {PACKET_SET_COLOR, exercise<PacketSetColor>},
    {PACKET_EXISTING_PLAYER, exercise<PacketExistingPlayer>},
    {PACKET_SHORT_PLAYER_DATA, exercise<PacketShortPlayerData>},
    {PACKET_MOVE_OBJECT, exercise<PacketMoveObject>},
    {PACKET_CREATE_PLAYER, exercise<PacketCreatePlayer>},
    {PACKET_BLOCK_ACTION, exercise<PacketBlockAction>},
    {PACKET_BLOCK_LINE, exercise<PacketBlockLine>},
    {PACKET_STATE_DATA, exercise<PacketStateData>},
    {PACKET_KILL_ACTION, exercise<PacketKillAction>},
    {PACKET_CHAT_MESSAGE, exercise<PacketChatMessage>},
    {PACKET_MAP_START, exercise<PacketMapStart>},
    {PACKET_MAP_CHUNK, exercise<PacketMapChunk>},
    {PACKET_PLAYER_LEFT, exercise<PacketPlayerLeft>},
    {PACKET_TERRITORY_CAPTURE, exercise<PacketTerritoryCapture>},
    {PACKET_PROGRESS_BAR, exercise<PacketProgressBar>},
    {PACKET_INTEL_CAPTURE, exercise<PacketIntelCapture>},
    {PACKET_INTEL_PICKUP, exercise<PacketIntelPickup>},
    {PACKET_INTEL_DROP, exercise<PacketIntelDrop>},
    {PACKET_RESTOCK, exercise<PacketRestock>},
    {PACKET_FOG_COLOR, exercise<PacketFogColor>},
    {PACKET_WEAPON_RELOAD, exercise<PacketWeaponReload>},
    {PACKET_CHANGE_TEAM, exercise<PacketChangeTeam>},
    {PACKET_CHANGE_WEAPON, exercise<PacketChangeWeapon>},
    {PACKET_HANDSHAKE_INIT, exercise<PacketHandshakeInit>},
    {PACKET_MAP_CACHED, exercise<PacketMapCached>},
    {PACKET_HANDSHAKE_RETURN, exercise<PacketHandshakeReturn>},
    {PACKET_VERSION_REQUEST, exercise<PacketVersionRequest>},
    {PACKET_VERSION_INFO, exercise<PacketVersionInfo>},
    {PACKET_EXT_INFO, exercise<PacketExtInfo>},
    {PACKET_PLAYER_PROPERTIES, exercise<PacketPlayerProperties>},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // an empty packet has no id
    uint8_t id = data[0];
    std::span<const uint8_t> payload(data + 1, size - 1);
    for (const Entry& e : readers)
        if (e.id == id) e.run(payload);
    packet_name(id);
    require(network_fuzz_ready());
    network_dispatch(data, size);
    network_finish_map_build();
    return 0;
}
