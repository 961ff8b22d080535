// The native-thread event service: how threads that run no grains reach them. Each function
// takes the address of the EventRecord itself (not record + 0x10).
#pragma once
#include <cstdint>

extern "C" {
// Stores the payload (count words; count 0 stores 0 in the first value word), wakes every grain
// waiting on the event and settles one owed completion in gPendingForeignCompletions.
void RTSEventSignalNative(void *record, const uint32_t *payload, uint32_t count);
// Waits, sleeping 10 ms between looks, until the first value word is not -1; returns it.
uint32_t RTSEventPollNative(void *record);
// First value word := -1: ready for the next reply.
void RTSEventResetNative(void *record);
}
