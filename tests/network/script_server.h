// A scripted game server for the network tests: a real ENet host on 127.0.0.1 (free port)
// serviced by its own thread. The script's callbacks run on that thread and may send;
// the test thread drives the client and waits for what the server received.
#pragma once
#include <arpa/inet.h>
#include <enet/enet.h>
#include <enet/protocol.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "chunk.h"
#include "file.h"
#include "map.h"
#include "collapse.h"
#include "network/network.h"
#include "player.h"
#include "wiring.h"

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back((uint8_t)x);
    return b;
}
inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A whole map as VXL: the floor plus one block.
inline Bytes vxl_with_block(int x, int y, int z, uint32_t color) {
    map_store m{};
    map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    map_set_block(&m, x, y, z, color);
    Bytes out;
    map_write_buffer(&m, &out);
    map_free(&m);
    return out;
}
inline Bytes u32le(uint32_t v) { return bytes_of({(int)(v & 255), (int)(v >> 8 & 255), (int)(v >> 16 & 255), (int)(v >> 24)}); }

struct ScriptServer {
    // Return false from on_connect to refuse with `refuse_data`.
    std::function<bool(ScriptServer&, ENetPeer*, uint32_t version)> on_connect;
    std::function<void(ScriptServer&, ENetPeer*, const Bytes&)> on_receive;
    uint32_t refuse_data = 3;

    ENetHost* host = nullptr;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> silent{false};  // stops servicing: the client hears nothing
    // Connection requests for these protocol versions get no answer at all (set before
    // start): a server that cannot read them drops them like any stray datagram.
    std::set<uint32_t> unanswered_versions;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> versions;  // connect attempts seen
    std::vector<uint32_t> ignored;   // attempts left unanswered, once each (not resends)
    std::set<uint32_t> ignored_ids;  // their ENet connect ids
    std::vector<Bytes> received;     // client messages, id byte first
    int disconnects = 0;
    std::thread thread;

    // A server that reads the client's range-coded datagrams but sends its own plain can
    // send an empty message (ENet's range coder crashes on one).
    explicit ScriptServer(bool compress = true) {
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = 0;
        host = enet_host_create(&a, 4, 1, 0, 0);
        if (!host) return;
        enet_host_compress_with_range_coder(host);
        if (!compress) host->compressor.compress = nullptr;
        ENetAddress bound{};
        enet_socket_get_address(host->socket, &bound);
        port = bound.port;
        host->intercept = intercept;
        std::lock_guard<std::mutex> l(registry_lock());
        registry()[host] = this;
    }
    // The client leaves first, so its polite disconnect is answered at once.
    ~ScriptServer() {
        network_disconnect();
        stop = true;
        if (thread.joinable()) thread.join();
        if (!host) return;
        {
            std::lock_guard<std::mutex> l(registry_lock());
            registry().erase(host);
        }
        enet_host_destroy(host);
    }
    std::string address() const { return "cwp://127.0.0.1:" + std::to_string(port); }
    void start() {
        thread = std::thread([this] { run(); });
    }
    void run() {
        while (!stop) {
            if (silent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            ENetEvent e;
            int r = enet_host_service(host, &e, 5);
            for (; r > 0; r = enet_host_check_events(host, &e)) {
                if (e.type == ENET_EVENT_TYPE_CONNECT) {
                    {
                        std::lock_guard<std::mutex> l(mutex);
                        versions.push_back(e.data);
                    }
                    bool accept = on_connect ? on_connect(*this, e.peer, e.data) : true;
                    if (!accept) enet_peer_disconnect(e.peer, refuse_data);
                } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                    Bytes b(e.packet->data, e.packet->data + e.packet->dataLength);
                    enet_packet_destroy(e.packet);
                    {
                        std::lock_guard<std::mutex> l(mutex);
                        received.push_back(b);
                    }
                    if (on_receive) on_receive(*this, e.peer, b);
                } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                    std::lock_guard<std::mutex> l(mutex);
                    disconnects++;
                }
                changed.notify_all();
            }
        }
    }
    // ENet's hook for every datagram before its protocol reads it: a connection request
    // (alone in its datagram, as ENet sends it) for an unanswered version is dropped.
    static std::mutex& registry_lock() {
        static std::mutex m;
        return m;
    }
    static std::map<ENetHost*, ScriptServer*>& registry() {
        static std::map<ENetHost*, ScriptServer*> r;
        return r;
    }
    static int ENET_CALLBACK intercept(ENetHost* h, ENetEvent*) {
        ScriptServer* self = nullptr;
        {
            std::lock_guard<std::mutex> l(registry_lock());
            auto it = registry().find(h);
            if (it != registry().end()) self = it->second;
        }
        if (!self || self->unanswered_versions.empty() || h->receivedDataLength < sizeof(ENetProtocolHeader)) return 0;
        enet_uint16 flags = ntohs(((const ENetProtocolHeader*)h->receivedData)->peerID);
        const size_t header = (flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : 2;
        if (h->receivedDataLength < header) return 0;
        enet_uint8 plain[ENET_PROTOCOL_MAXIMUM_MTU];
        const enet_uint8* body = h->receivedData + header;
        size_t length = h->receivedDataLength - header;
        if (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) {
            length = enet_range_coder_decompress(h->compressor.context, body, length, plain, sizeof plain);
            body = plain;
        }
        ENetProtocolConnect connect;
        if (length < sizeof connect) return 0;
        memcpy(&connect, body, sizeof connect);
        if ((connect.header.command & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) return 0;
        const uint32_t version = ntohl(connect.data);
        if (!self->unanswered_versions.count(version)) return 0;
        {
            std::lock_guard<std::mutex> l(self->mutex);
            if (self->ignored_ids.insert(connect.connectID).second) self->ignored.push_back(version);
        }
        self->changed.notify_all();
        return 1;
    }
    // Server thread only (inside the callbacks).
    static void send(ENetPeer* peer, const Bytes& b) {
        ENetPacket* p = enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(peer, 0, p);
    }
    // The first received message with this id, or empty.
    Bytes first_with_id(uint8_t id) {
        std::lock_guard<std::mutex> l(mutex);
        for (const Bytes& b : received)
            if (!b.empty() && b[0] == id) return b;
        return {};
    }
    int count_with_id(uint8_t id) {
        std::lock_guard<std::mutex> l(mutex);
        int n = 0;
        for (const Bytes& b : received) n += !b.empty() && b[0] == id;
        return n;
    }
    std::vector<uint32_t> seen_versions() {
        std::lock_guard<std::mutex> l(mutex);
        return versions;
    }
    std::vector<uint32_t> ignored_versions() {
        std::lock_guard<std::mutex> l(mutex);
        return ignored;
    }
};

// Runs the client's update until `done` holds or `seconds` pass; true when it held.
inline bool pump_until(const std::function<bool()>& done, double seconds = 5.0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        network_update();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// What the client showed the player, through its message hook.
struct ShownMessages {
    static std::vector<std::string>& list() {
        static std::vector<std::string> v;
        return v;
    }
    static void hook(const char* text, int, float) { list().push_back(text); }
    static void kill_hook(const char* text, int) { list().push_back(text); }
    static bool contains(const std::string& s) {
        for (auto& m : list())
            if (m == s) return true;
        return false;
    }
};

// Once per test program: the map, chunk records (no workers), slots and the client host,
// and a private working directory with an empty "cache".
class NetworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/cw_net_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_TRUE(file_make_dir("cache"));
        map_init();
        collapse_init();  // requests queue up; no detector runs
        chunk_init();
        player_init();
        ASSERT_TRUE(network_init());
        game_send = network_game_sender;  // as the program connects it
        wiring_subscribe();  // who hears the network is what the game ships
        event_subscribe(network_message, ShownMessages::hook);
        event_subscribe(network_kill_line, ShownMessages::kill_hook);
    }
    void TearDown() override {
        network_disconnect();
        network_finish_map_build();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};
