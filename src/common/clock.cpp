/*
 * Supplies the time and interruptible sleeping from the system clocks or from a counter that tests
 * move. VirtualClock derives both of its times from the one elapsed_ offset, so they move
 * together. Its changing state is guarded by mutex_, and changes to elapsed_ or sleepers_ are
 * followed by a notify on changed_, which makes manual-mode sleepers recheck their deadlines.
 */
#include "common/clock.h"

#include <thread>

namespace velmora {

std::chrono::steady_clock::time_point RealClock::now() {
    return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point RealClock::wall_now() {
    return std::chrono::system_clock::now();
}

bool RealClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    // A default token can never be stopped, so a plain sleep is enough.
    if (!stop.stop_possible()) {
        std::this_thread::sleep_for(duration);
        return true;
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing notifies `wake`: the wait ends at the time-out or on the stop request only.
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

VirtualClock::VirtualClock(bool auto_advance, std::chrono::system_clock::time_point wall_start)
    : auto_advance_(auto_advance), wall_start_(wall_start) {}

std::chrono::steady_clock::time_point VirtualClock::now() {
    std::lock_guard guard(mutex_);
    return std::chrono::steady_clock::time_point{} + elapsed_;
}

std::chrono::system_clock::time_point VirtualClock::wall_now() {
    std::lock_guard guard(mutex_);
    return wall_start_ + elapsed_;
}

bool VirtualClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(duration);
    if (auto_advance_) {
        elapsed_ += duration;
        changed_.notify_all();
        return !stop.stop_requested();
    }
    // Fixed on entry: with elapsed_ at 100 ms, a sleep of 50 ms ends once advance() brings it to
    // 150.
    const auto deadline = elapsed_ + duration;
    ++sleepers_;
    changed_.notify_all();
    // The wait releases mutex_ while blocked. On a stop request it answers the predicate, so a
    // deadline already reached still gives true.
    const bool reached = changed_.wait(lock, stop, [&] { return elapsed_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
    return reached;
}

void VirtualClock::advance(std::chrono::milliseconds duration) {
    std::lock_guard guard(mutex_);
    elapsed_ += duration;
    changed_.notify_all();
}

std::vector<std::chrono::milliseconds> VirtualClock::sleeps() const {
    std::lock_guard guard(mutex_);
    return sleeps_;
}

int VirtualClock::sleepers() const {
    std::lock_guard guard(mutex_);
    return sleepers_;
}

}  // namespace velmora
