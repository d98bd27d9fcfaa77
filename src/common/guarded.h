#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace velmora {

// The text a poisoned lock reports.
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

// A value behind a lock that is marked poisoned for good when code holding it fails (throws);
// later users are told instead of seeing half-written data.
template <typename T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}

    // Runs `access(value)` under the lock. Answers the poisoned text when the lock is poisoned.
    template <typename F>
    auto with(F&& access) -> std::expected<std::invoke_result_t<F, T&>, std::string> {
        std::lock_guard guard(mutex_);
        if (poisoned_) {
            return std::unexpected(std::string(kPoisonedLockText));
        }
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
                access(value_);
                return {};
            } else {
                return access(value_);
            }
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    // Marks the lock poisoned as a failing holder would; for tests of the poisoned paths.
    void poison() {
        std::lock_guard guard(mutex_);
        poisoned_ = true;
    }

  private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace velmora
