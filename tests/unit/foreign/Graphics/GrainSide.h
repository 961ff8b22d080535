// The grain side of the window manager for tests: program events that the window threads
// signal, replies as grains give them, and a record of every native signal.
#pragma once
#include <windows.h>
#include <cstdint>
#include <mutex>
#include <vector>
#include "Graphics.h"

// An EventRecord with room for six value words, not signalled while its first word is -1.
void ForgetSignals(const void *event);

struct TestEvent {
    EventHeader header{static_cast<uint32_t>(-1), 1, nullptr, nullptr};
    volatile uint32_t value[8] = {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0};
    TestEvent() {
        header.first = header.last = &header;
        ForgetSignals(this);  // a new event at an old address starts with no signals
    }
    void Reset() { value[0] = 0xFFFFFFFF; }
    // The reply of a grain: the event's value is the address of a word of the grain's.
    void Reply(const uint32_t *word) { value[0] = reinterpret_cast<uint32_t>(word); }
};

// Waits until the n-th native signal of the event (counted from 1) has been delivered.
bool WaitForSignals(TestEvent &event, uint32_t n, DWORD milliseconds = 20000);
uint32_t SignalsOf(TestEvent &event);
// A copy of the value words at the n-th signal of the event.
std::vector<uint32_t> SignalValue(TestEvent &event, uint32_t n);
