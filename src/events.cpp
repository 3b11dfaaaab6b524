/*
 * Walks a component table front to back, once per phase; start-up alone logs each name, and does
 * so before the call, so the line precedes whatever init logs itself.
 */
#include "events.h"

#include "log.h"

void components_init(const component* table, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (!table[i].init) continue;
        log_debug("start-up: %s", table[i].name);
        table[i].init();
    }
}

void components_reset(const component* table, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (table[i].reset) table[i].reset();
}

void components_new_map(const component* table, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (table[i].on_new_map) table[i].on_new_map();
}
