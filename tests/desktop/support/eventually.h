#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace velmora::testing {

// Waits for something another process does, checking every 20 ms; false when it has not
// happened within `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace velmora::testing
