/*
 * Lets a test decide how a conversion ends without running one. The setters store an error, fixed
 * bytes or a playing time, and the two overrides read them. One mutex guards every field that
 * changes, so setters and conversions may run on different threads. A stored error or answer stays
 * in force for later calls.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/recording_container.h"

namespace velmora::fakes {

// Stands in for the WebM conversion: counts its calls and answers with the recording behind a
// WebM signature, or with the error a test sets.
class FakeRecordingConverter final : public api::RecordingConverter {
  public:
    static constexpr std::uint8_t kWebmSignature[] = {0x1A, 0x45, 0xDF, 0xA3};

    std::expected<std::vector<std::uint8_t>, std::string> to_webm(
        std::span<const std::uint8_t> audio, api::RecordingContainer container) override {
        // The call is counted and its container kept before the outcome is chosen, so failed
        // conversions show in calls() and last_container() too.
        std::lock_guard lock(mutex_);
        ++calls_;
        last_container_ = container;
        // A set error wins over a set answer, whichever was set first.
        if (error_) {
            return std::unexpected(*error_);
        }
        if (answer_) {
            return *answer_;
        }
        // Audio bytes 01 02 give 1A 45 DF A3 01 02; empty audio gives the four signature bytes
        // alone.
        std::vector<std::uint8_t> webm(std::begin(kWebmSignature), std::end(kWebmSignature));
        webm.insert(webm.end(), audio.begin(), audio.end());
        return webm;
    }

    std::optional<double> playing_seconds(std::span<const std::uint8_t> /*audio*/,
                                          api::RecordingContainer /*container*/) override {
        // Neither argument matters here, and the query is not counted in calls().
        std::lock_guard lock(mutex_);
        return playing_;
    }

    void plays(std::optional<double> seconds) {
        std::lock_guard lock(mutex_);
        playing_ = seconds;
    }
    void fail(std::string error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    void answer(std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(bytes);
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::optional<api::RecordingContainer> last_container() const {
        std::lock_guard lock(mutex_);
        return last_container_;
    }

  private:
    mutable std::mutex mutex_;
    int calls_ = 0;
    std::optional<api::RecordingContainer> last_container_;
    std::optional<std::string> error_;
    std::optional<std::vector<std::uint8_t>> answer_;
    std::optional<double> playing_;
};

}  // namespace velmora::fakes
