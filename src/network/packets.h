// Wire layouts of the game protocol: one record per message, described once, and that one
// description gives both its reader and its writer, so the two cannot disagree.
// Readers take the payload (the bytes after the id byte), never read past it, and return
// false for a payload shorter than the layout, a float that is not finite or reaches
// PACKET_FLOAT_LIMIT, or an index outside its table where the protocol says the packet
// is ignored. Records keep wire
// coordinates; colours are R, G, B in records and B, G, R on the wire. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "player.h"

enum packet_id : uint8_t {
    PACKET_POSITION_DATA = 0,
    PACKET_ORIENTATION_DATA = 1,
    PACKET_WORLD_UPDATE = 2,
    PACKET_INPUT_DATA = 3,
    PACKET_WEAPON_INPUT = 4,
    PACKET_SET_HP = 5,  // S->C; C->S the same id is PacketHit
    PACKET_HIT = 5,
    PACKET_GRENADE = 6,
    PACKET_SET_TOOL = 7,
    PACKET_SET_COLOR = 8,
    PACKET_EXISTING_PLAYER = 9,
    PACKET_SHORT_PLAYER_DATA = 10,
    PACKET_MOVE_OBJECT = 11,
    PACKET_CREATE_PLAYER = 12,
    PACKET_BLOCK_ACTION = 13,
    PACKET_BLOCK_LINE = 14,
    PACKET_STATE_DATA = 15,
    PACKET_KILL_ACTION = 16,
    PACKET_CHAT_MESSAGE = 17,
    PACKET_MAP_START = 18,
    PACKET_MAP_CHUNK = 19,
    PACKET_PLAYER_LEFT = 20,
    PACKET_TERRITORY_CAPTURE = 21,
    PACKET_PROGRESS_BAR = 22,
    PACKET_INTEL_CAPTURE = 23,
    PACKET_INTEL_PICKUP = 24,
    PACKET_INTEL_DROP = 25,
    PACKET_RESTOCK = 26,
    PACKET_FOG_COLOR = 27,
    PACKET_WEAPON_RELOAD = 28,
    PACKET_CHANGE_TEAM = 29,
    PACKET_CHANGE_WEAPON = 30,
    PACKET_HANDSHAKE_INIT = 31,  // S->C; C->S the same id is PacketMapCached
    PACKET_MAP_CACHED = 31,
    PACKET_HANDSHAKE_RETURN = 32,
    PACKET_VERSION_REQUEST = 33,
    PACKET_VERSION_INFO = 34,
    PACKET_EXT_INFO = 60,
    PACKET_PLAYER_PROPERTIES = 64,
};

// Every float a reader accepts is below this in magnitude: far beyond any map position,
// and small enough that converting it to int is always defined.
constexpr float PACKET_FLOAT_LIMIT = 16777216.0f;  // 2^24

// Bounds of the texts kept from the wire (characters; buffers hold one more for the 0).
constexpr int PACKET_CHAT_MAX = 255;
constexpr int PACKET_MAP_NAME_MAX = 63;
constexpr int PACKET_VERSION_TEXT_MAX = 63;

enum block_action : uint8_t {
    BLOCK_ACTION_BUILD = 0,
    BLOCK_ACTION_DESTROY = 1,
    BLOCK_ACTION_SPADE = 2,
    BLOCK_ACTION_GRENADE = 3,
};
enum kill_type : uint8_t {
    KILL_WEAPON = 0,
    KILL_HEADSHOT = 1,
    KILL_SPADE = 2,
    KILL_GRENADE = 3,
    KILL_FALL = 4,
    KILL_TEAM_CHANGE = 5,
    KILL_WEAPON_CHANGE = 6,
};
enum hit_type : uint8_t { HIT_TORSO = 0, HIT_HEAD = 1, HIT_ARMS = 2, HIT_LEGS = 3, HIT_SPADE = 4 };
enum chat_type : uint8_t { CHAT_ALL = 0, CHAT_TEAM = 1, CHAT_SYSTEM = 2 };

struct PacketPositionData {
    static constexpr uint8_t id = PACKET_POSITION_DATA;
    Vec3 pos;
};
struct PacketOrientationData {
    static constexpr uint8_t id = PACKET_ORIENTATION_DATA;
    Vec3 dir;
};
// The reader keeps at most PLAYERS_MAX entries and drops entries with an unusable float;
// player_id is filled in both forms. The writer uses the id form when with_ids is set
// (and fails when the entry count is a multiple of 24, which would read as the other form).
struct PacketWorldUpdate {
    static constexpr uint8_t id = PACKET_WORLD_UPDATE;
    struct Entry {
        uint8_t player_id;
        Vec3 pos;
        Vec3 dir;
    };
    bool with_ids;
    uint16_t count;
    Entry entries[PLAYERS_MAX];
};
struct PacketInputData {
    static constexpr uint8_t id = PACKET_INPUT_DATA;
    uint8_t player_id;
    uint8_t keys;
};
struct PacketWeaponInput {
    static constexpr uint8_t id = PACKET_WEAPON_INPUT;
    uint8_t player_id;
    uint8_t fire;
};
struct PacketSetHP {
    static constexpr uint8_t id = PACKET_SET_HP;
    uint8_t health;
    uint8_t damage_type;
    Vec3 source;  // x, y checked; z is unused and reads as 0 when it is no usable number
};
struct PacketHit {  // hit type above 4 is rejected
    static constexpr uint8_t id = PACKET_HIT;
    uint8_t target;
    uint8_t hit_type;
};
struct PacketGrenade {
    static constexpr uint8_t id = PACKET_GRENADE;
    uint8_t player_id;
    float fuse;
    Vec3 pos;
    Vec3 velocity;
};
struct PacketSetTool {  // tool above 3 is rejected
    static constexpr uint8_t id = PACKET_SET_TOOL;
    uint8_t player_id;
    uint8_t tool;
};
struct PacketSetColor {
    static constexpr uint8_t id = PACKET_SET_COLOR;
    uint8_t player_id;
    uint8_t color[3];  // R, G, B
};
// Team and weapon are kept as received (the game state defines out-of-table values);
// a tool above 3 is rejected.
struct PacketExistingPlayer {
    static constexpr uint8_t id = PACKET_EXISTING_PLAYER;
    uint8_t player_id;
    uint8_t team;
    uint8_t weapon;
    uint8_t tool;
    uint32_t kills;
    uint8_t color[3];  // R, G, B
    char name[PLAYER_NAME_MAX + 1];
};
struct PacketShortPlayerData {  // unused by the client; any payload reads
    static constexpr uint8_t id = PACKET_SHORT_PLAYER_DATA;
};
struct PacketMoveObject {
    static constexpr uint8_t id = PACKET_MOVE_OBJECT;
    uint8_t object_id;
    uint8_t team;
    Vec3 pos;
};
struct PacketCreatePlayer {
    static constexpr uint8_t id = PACKET_CREATE_PLAYER;
    uint8_t player_id;
    uint8_t weapon;
    uint8_t team;
    Vec3 pos;
    char name[PLAYER_NAME_MAX + 1];
};
struct PacketBlockAction {  // action above 3 is rejected
    static constexpr uint8_t id = PACKET_BLOCK_ACTION;
    uint8_t player_id;
    uint8_t action;
    Vec3i pos;
};
struct PacketBlockLine {
    static constexpr uint8_t id = PACKET_BLOCK_LINE;
    uint8_t player_id;
    Vec3i start;
    Vec3i end;
};
// Longer payloads read what the layout defines. A mode other than CTF and TC reads only
// the 31 common bytes (ctf and tc zeroed). Positions inside the mode data with an unusable
// float become 0, a carried intel's 11 unused bytes are not decoded, territory records
// at or above the count (capped at 16) are zeroed.
struct PacketStateData {
    static constexpr uint8_t id = PACKET_STATE_DATA;
    uint8_t player_id;
    uint8_t fog_color[3];      // R, G, B
    uint8_t team_color[2][3];  // R, G, B
    char team_name[2][TEAM_NAME_MAX + 1];
    uint8_t mode;
    CtfState ctf;
    TcState tc;
};
struct PacketKillAction {  // kill type above 6 is rejected
    static constexpr uint8_t id = PACKET_KILL_ACTION;
    uint8_t victim;
    uint8_t killer;
    uint8_t kill_type;
    uint8_t respawn_time;
};
struct PacketChatMessage {
    static constexpr uint8_t id = PACKET_CHAT_MESSAGE;
    uint8_t player_id;
    uint8_t chat_type;
    char text[PACKET_CHAT_MAX + 1];
};
// 4 bytes: no CRC. 8 bytes and more: CRC and name. 5 to 7 bytes are rejected.
struct PacketMapStart {
    static constexpr uint8_t id = PACKET_MAP_START;
    uint32_t size;
    bool has_crc;
    uint32_t crc;
    char name[PACKET_MAP_NAME_MAX + 1];
};
// `data` points into the payload the record was read from.
struct PacketMapChunk {
    static constexpr uint8_t id = PACKET_MAP_CHUNK;
    std::span<const uint8_t> data;
};
struct PacketPlayerLeft {
    static constexpr uint8_t id = PACKET_PLAYER_LEFT;
    uint8_t player_id;
};
struct PacketTerritoryCapture {
    static constexpr uint8_t id = PACKET_TERRITORY_CAPTURE;
    uint8_t territory;
    uint8_t winning;
    uint8_t team;
};
struct PacketProgressBar {  // progress is not clamped here
    static constexpr uint8_t id = PACKET_PROGRESS_BAR;
    uint8_t territory;
    uint8_t team;
    int8_t rate;
    float progress;
};
struct PacketIntelCapture {
    static constexpr uint8_t id = PACKET_INTEL_CAPTURE;
    uint8_t player_id;
    uint8_t winning;
};
struct PacketIntelPickup {
    static constexpr uint8_t id = PACKET_INTEL_PICKUP;
    uint8_t player_id;
};
struct PacketIntelDrop {
    static constexpr uint8_t id = PACKET_INTEL_DROP;
    uint8_t player_id;
    Vec3 pos;
};
struct PacketRestock {
    static constexpr uint8_t id = PACKET_RESTOCK;
    uint8_t player_id;
};
struct PacketFogColor {
    static constexpr uint8_t id = PACKET_FOG_COLOR;
    uint8_t color[3];  // R, G, B
};
struct PacketWeaponReload {
    static constexpr uint8_t id = PACKET_WEAPON_RELOAD;
    uint8_t player_id;
    uint8_t ammo_clip;
    uint8_t ammo_reserve;
};
struct PacketChangeTeam {  // team other than 0, 1, 255 is rejected
    static constexpr uint8_t id = PACKET_CHANGE_TEAM;
    uint8_t player_id;
    uint8_t team;
};
struct PacketChangeWeapon {  // weapon above 2 is rejected
    static constexpr uint8_t id = PACKET_CHANGE_WEAPON;
    uint8_t player_id;
    uint8_t weapon;
};
// `data` points into the payload the record was read from; echo it as it stands.
struct PacketHandshakeInit {
    static constexpr uint8_t id = PACKET_HANDSHAKE_INIT;
    std::span<const uint8_t> data;
};
struct PacketMapCached {
    static constexpr uint8_t id = PACKET_MAP_CACHED;
    uint8_t cached;
};
struct PacketHandshakeReturn {
    static constexpr uint8_t id = PACKET_HANDSHAKE_RETURN;
    std::span<const uint8_t> data;
};
struct PacketVersionRequest {
    static constexpr uint8_t id = PACKET_VERSION_REQUEST;
};
struct PacketVersionInfo {
    static constexpr uint8_t id = PACKET_VERSION_INFO;
    uint8_t client;  // 'C'
    uint8_t major, minor, revision;
    char text[PACKET_VERSION_TEXT_MAX + 1];
};
// Rejected when the count claims more pairs than the payload holds.
struct PacketExtInfo {
    static constexpr uint8_t id = PACKET_EXT_INFO;
    struct Extension {
        uint8_t id;
        uint8_t version;
    };
    uint8_t count;
    Extension ext[255];
};
// Rejected at 10 payload bytes or fewer, or with a sub-id other than 0.
struct PacketPlayerProperties {
    static constexpr uint8_t id = PACKET_PLAYER_PROPERTIES;
    uint8_t sub_id;
    uint8_t player_id;
    uint8_t health;
    uint8_t blocks;
    uint8_t grenades;
    uint8_t ammo_clip;
    uint8_t ammo_reserve;
    uint32_t score;
};

// packet_read: `payload` is the message without its id byte; on false `out` is unspecified.
// packet_write: `out` is replaced by the whole message, id byte first, ready for one ENet
// packet; false (and `out` empty) only when the record cannot be put on the wire.
#define CW_PACKET_FUNCS(T)                                      \
    bool packet_read(std::span<const uint8_t> payload, T* out); \
    bool packet_write(const T& in, std::vector<uint8_t>& out);
// Every record, for declaring and defining its reader and writer in one list.
#define CW_PACKET_RECORDS(X) \
    X(PacketPositionData) \
    X(PacketOrientationData) \
    X(PacketWorldUpdate) \
    X(PacketInputData) \
    X(PacketWeaponInput) \
    X(PacketSetHP) \
    X(PacketHit) \
    X(PacketGrenade) \
    X(PacketSetTool) \
    X(PacketSetColor) \
    X(PacketExistingPlayer) \
    X(PacketShortPlayerData) \
    X(PacketMoveObject) \
    X(PacketCreatePlayer) \
    X(PacketBlockAction) \
    X(PacketBlockLine) \
    X(PacketStateData) \
    X(PacketKillAction) \
    X(PacketChatMessage) \
    X(PacketMapStart) \
    X(PacketMapChunk) \
    X(PacketPlayerLeft) \
    X(PacketTerritoryCapture) \
    X(PacketProgressBar) \
    X(PacketIntelCapture) \
    X(PacketIntelPickup) \
    X(PacketIntelDrop) \
    X(PacketRestock) \
    X(PacketFogColor) \
    X(PacketWeaponReload) \
    X(PacketChangeTeam) \
    X(PacketChangeWeapon) \
    X(PacketHandshakeInit) \
    X(PacketMapCached) \
    X(PacketHandshakeReturn) \
    X(PacketVersionRequest) \
    X(PacketVersionInfo) \
    X(PacketExtInfo) \
    X(PacketPlayerProperties)
CW_PACKET_RECORDS(CW_PACKET_FUNCS)
#undef CW_PACKET_FUNCS

// "PositionData", ... for logs; "unknown" for ids without a message.
const char* packet_name(uint8_t id);
