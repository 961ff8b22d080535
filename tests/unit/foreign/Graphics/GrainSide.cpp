// The native signal of the tests: stores the payload as the event service does, settles one
// pending completion and records the signal, so that a test can act as the grains.
#include "GrainSide.h"
#include <map>

namespace {
std::mutex gLock;
std::map<void *, std::vector<std::vector<uint32_t>>> gSignals;
}  // namespace

extern "C" void __wrap_RTSEventSignalNative(void *record, const uint32_t *payload, uint32_t n) {
    auto *e = static_cast<TestEvent *>(record);
    std::vector<uint32_t> words;
    if (n == 0) {
        words.push_back(0);
    } else {
        for (uint32_t i = 0; i < n; i++) words.push_back(payload[i]);
    }
    {
        std::lock_guard<std::mutex> hold(gLock);
        for (uint32_t i = 0; i < words.size() && i < 8; i++) e->value[i] = words[i];
        gSignals[record].push_back(words);
    }
    __atomic_fetch_sub(&gPendingForeignCompletions, 1, __ATOMIC_SEQ_CST);
}

void ForgetSignals(const void *event) {
    std::lock_guard<std::mutex> hold(gLock);
    gSignals.erase(const_cast<void *>(event));
}

uint32_t SignalsOf(TestEvent &event) {
    std::lock_guard<std::mutex> hold(gLock);
    return static_cast<uint32_t>(gSignals[&event].size());
}

bool WaitForSignals(TestEvent &event, uint32_t n, DWORD milliseconds) {
    DWORD start = GetTickCount();
    while (SignalsOf(event) < n) {
        if (GetTickCount() - start > milliseconds) return false;
        Sleep(1);
    }
    return true;
}

std::vector<uint32_t> SignalValue(TestEvent &event, uint32_t n) {
    std::lock_guard<std::mutex> hold(gLock);
    auto &list = gSignals[&event];
    return n >= 1 && n <= list.size() ? list[n - 1] : std::vector<uint32_t>{};
}
