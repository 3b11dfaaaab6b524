// The composition of the program: the component table in start-up order and every event
// subscription, kept in one place so that a reader sees who hears what. main runs
// wiring_start once after the window opened; a test that drives the shipped paths calls
// wiring_subscribe (and runs the resets through the same table). Main thread only.
#pragma once
#include <cstddef>

#include "events.h"

// Start-up order: GL state, map, collapse detector, buffer choice, fonts, players, camera,
// network, textures, screens, chunks and their workers, the frame's hooks.
extern const component wiring_components[];
extern const size_t wiring_component_count;

// Subscribes every listener; subscribing again changes nothing.
void wiring_subscribe();
// wiring_subscribe, then every component's init in table order.
void wiring_start();
