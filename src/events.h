// Events and components: how the modules hear each other without knowing each other.
// An event is a happening several modules hear: the module that owns it declares and
// raises it, and every listener runs in subscription order on the raising thread (the
// main thread for every event of the game). Listeners are subscribed in one place at
// start-up (src/wiring.cpp), so one file shows who hears what. Arguments are plain values
// (ids, positions, texts valid for the call), never pointers into another module's state.
// A component is a module's start-up, its reset after a disconnect and its reset for a new
// map; one table in start-up order runs them. Main thread only.
#pragma once
#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

template <class... Args>
struct event {
    std::vector<void (*)(Args...)> listeners;
};

// A listener is subscribed once: subscribing it again changes nothing. A captureless
// lambda converts to a listener.
template <class... Args>
void event_subscribe(event<Args...>& e, std::type_identity_t<void (*)(Args...)> listener) {
    if (listener && std::find(e.listeners.begin(), e.listeners.end(), listener) == e.listeners.end())
        e.listeners.push_back(listener);
}

template <class... Args>
void event_unsubscribe(event<Args...>& e, std::type_identity_t<void (*)(Args...)> listener) {
    e.listeners.erase(std::remove(e.listeners.begin(), e.listeners.end(), listener), e.listeners.end());
}

// Every listener, in subscription order. A listener may subscribe others while it runs;
// they hear the next raise, not this one.
template <class... Args, class... Values>
void event_raise(const event<Args...>& e, Values&&... values) {
    const size_t count = e.listeners.size();
    for (size_t i = 0; i < count && i < e.listeners.size(); i++) e.listeners[i](values...);
}

struct component {
    const char* name;
    void (*init)();        // once at start-up, in table order
    void (*reset)();       // after the connection to a server ended
    void (*on_new_map)();  // a new map begins (a server announced one)
};

// Each runs the entries' callbacks in table order; null callbacks are skipped.
void components_init(const component* table, size_t count);
void components_reset(const component* table, size_t count);
void components_new_map(const component* table, size_t count);
