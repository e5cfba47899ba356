// Waiting for an event in a test: polls a condition until it holds or a
// generous deadline passes, so that a busy machine makes a test slower, never
// wrong. Any thread may call.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// The time a test waits for something that happens at once on an idle machine.
constexpr std::chrono::seconds eventDeadline{60};

// Polls condition every millisecond until it holds (true) or within has passed
// (false, after a last look).
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds within = eventDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testsupport
