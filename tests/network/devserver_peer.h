// For the end-to-end tests against the development server: where its program is, and a
// second player that speaks the protocol by hand through one ENet peer of its own.
#pragma once
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "network/packets.h"
#include "script_server.h"

inline std::string devserver_binary() {
    return std::string(getenv("CW_BUILD_DIR") ? getenv("CW_BUILD_DIR") : ".") + "/devserver";
}

// Connects with protocol 3 (or `version`) to the server on 127.0.0.1:port and keeps every
// message it hears.
struct ProtocolPeer {
    ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
    ENetPeer* peer = nullptr;
    std::vector<Bytes> inbox;
    uint8_t id = 255;  // its player id, once the test has read it from StateData

    explicit ProtocolPeer(unsigned port, uint32_t version = 3) {
        enet_host_compress_with_range_coder(host);
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = (enet_uint16)port;
        peer = enet_host_connect(host, &a, 1, version);
    }
    ~ProtocolPeer() { enet_host_destroy(host); }
    void service() {
        ENetEvent e;
        while (enet_host_service(host, &e, 0) > 0)
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                inbox.emplace_back(e.packet->data, e.packet->data + e.packet->dataLength);
                enet_packet_destroy(e.packet);
            }
    }
    // Sends a message as given: id byte then payload.
    void send(const Bytes& b) {
        enet_peer_send(peer, 0, enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
    }
    template <class T>
    void send(const T& packet) {
        std::vector<uint8_t> m;
        ASSERT_TRUE(packet_write(packet, m));
        send(m);
    }
    bool has(const std::function<bool(const Bytes&)>& match) const {
        for (const Bytes& b : inbox)
            if (match(b)) return true;
        return false;
    }
    // True when a received message of T's id reads and satisfies `match`.
    template <class T>
    bool heard(const std::function<bool(const T&)>& match) {
        static T p;  // WorldUpdate is large
        return has([&](const Bytes& b) {
            return b[0] == T::id && packet_read({b.data() + 1, b.size() - 1}, &p) && match(p);
        });
    }
    // Takes its id from StateData and joins as `name` on `team` with `weapon` and the block
    // colour `rgb`, serving the client meanwhile, until the server has created it.
    void join(uint8_t team, uint8_t weapon, const char* name, const uint8_t rgb[3]) {
        ASSERT_TRUE(pump_until([&] {
            service();
            return heard<PacketStateData>([&](const PacketStateData& s) { id = s.player_id; return true; });
        }, 20.0));
        PacketExistingPlayer p{};
        p.player_id = id;
        p.team = team;
        p.weapon = weapon;
        p.tool = TOOL_GUN;
        memcpy(p.color, rgb, 3);
        strncpy(p.name, name, PLAYER_NAME_MAX);
        send(p);
        ASSERT_TRUE(pump_until([&] {
            service();
            return heard<PacketCreatePlayer>([&](auto& c) { return c.player_id == id; });
        }, 20.0));
    }
    void leave() {
        enet_peer_disconnect(peer, 0);
        enet_host_flush(host);
    }
};
