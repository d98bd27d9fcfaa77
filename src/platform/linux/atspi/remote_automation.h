#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file_descriptor.h"
#include "platform/linux/atspi/helper_process.h"
#include "platform/linux/atspi/helper_protocol.h"
#include "platform/linux/atspi/helper_restart_policy.h"
#include "text_insertion/automation.h"
#include "text_insertion/keyboard.h"

namespace velmora::platform::atspi {

using text_insertion::AutomationError;
using text_insertion::AutomationResult;

// What every call answers while the helper is down: it was not sent.
inline constexpr const char* kHelperNotRunning = "The accessibility helper is not running";
// What a call answers when the helper was sent it but its answer never came: it ended, stopped
// answering or answered out of form. The call may have been made.
inline constexpr const char* kHelperLostTheCall =
    "The accessibility helper ended before it answered";

struct HelperSettings {
    HelperStarter start;
    // Each request's bound; a helper that does not answer within it counts as dead.
    std::chrono::milliseconds call_bound{4000};
    // Added to the bound of the first request of a newly started helper, while it connects to
    // the accessibility bus.
    std::chrono::milliseconds start_allowance{5000};
    // When a dead helper is started again.
    RestartLimits restart_limits;
    // A request that finds the helper down waits for a start due within this; a later one
    // leaves it answering that the helper is not running. Other requests go on meanwhile.
    std::chrono::milliseconds start_wait{2000};
    Clock* clock = &real_clock();
};

// The program's one connection to the helper. Requests from any thread go one at a time, each
// on its caller's thread; a dead helper is killed and reaped, and the next request starts it
// again as the restart limits allow. Each start is a new generation: elements of an earlier one
// are gone for good.
class HelperConnection {
  public:
    explicit HelperConnection(HelperSettings settings);
    ~HelperConnection();
    HelperConnection(const HelperConnection&) = delete;
    HelperConnection& operator=(const HelperConnection&) = delete;

    struct Reply {
        DecodedAnswer answer;
        std::uint64_t generation = 0;
    };
    // Sends `request`. An element's request names the generation it came from.
    AutomationResult<Reply> request(nlohmann::json request,
                                    std::optional<std::uint64_t> generation = std::nullopt);
    // Hands an element's number back with the next request.
    void release(std::uint64_t handle, std::uint64_t generation);
    // The generation of the helper running now, 0 while none is; read without waiting for a
    // request.
    std::uint64_t running_generation() const { return running_generation_.load(); }
    // Changes whenever the focus may have moved: at each of the running helper's focus notices
    // and at each start of a helper. None while no helper runs or after its notices ended (it
    // died), when only a request tells. Never waits for a request.
    std::optional<std::uint64_t> focus_mark();
    // The program is ending: every request under way stops waiting (for a start or for its
    // answer) and fails, the helper is let go (it ends by itself, unwaited for), and every later
    // request answers at once that the helper is not running, without starting one.
    // Repeatable.
    void shut_down();

  private:
    // Takes `lock` (of mutex_) and gives it back held.
    void start_when_due(std::unique_lock<std::mutex>& lock);
    void start_locked();
    void end_locked(std::chrono::milliseconds grace);
    void let_go_locked();

    HelperSettings settings_;
    // Requested by shut_down; `stopped_` turns readable with it, for waits on the socket.
    std::stop_source stopping_;
    FileDescriptor stopped_;
    std::mutex mutex_;  // held across one request's round trip: the helper answers in order
    std::unique_ptr<HelperLink> link_;
    std::uint64_t generation_ = 0;
    std::atomic<std::uint64_t> running_generation_ = 0;
    RestartPolicy restarts_;
    bool answered_ = false;
    // The helper's being down was logged, once for each time it is down.
    bool told_down_ = false;
    std::mutex release_mutex_;  // never held across a round trip, so releases never wait
    std::vector<std::uint64_t> released_;
    std::mutex notice_mutex_;  // never held across a round trip either
    int notices_ = -1;         // the running helper's notice pipe, while it tells
    std::uint64_t focus_changes_ = 0;
};

class RemoteAutomation final : public text_insertion::Automation {
  public:
    explicit RemoteAutomation(std::shared_ptr<HelperConnection> connection)
        : connection_(std::move(connection)) {}

    // The work runs right here, on the caller's thread: each of its calls is a request of its
    // own, so two callers interleave call by call.
    AutomationResult<void> run_in_apartment(const std::function<void()>& work) override;
    AutomationResult<std::shared_ptr<text_insertion::Element>> focused_element() override;
    std::optional<std::string> foreground_window_title() override;
    std::optional<std::uint64_t> focus_mark() override { return connection_->focus_mark(); }
    AutomationResult<std::optional<std::string>> last_active_window() override;

  private:
    std::shared_ptr<HelperConnection> connection_;
};

class RemoteKeyboard final : public text_insertion::Keyboard {
  public:
    explicit RemoteKeyboard(std::shared_ptr<HelperConnection> connection)
        : connection_(std::move(connection)) {}

    std::expected<void, std::string> press(text_insertion::Key key) override;
    std::expected<void, std::string> release(text_insertion::Key key) override;
    std::expected<void, std::string> type_character(char32_t character) override;
    std::expected<void, std::string> can_reach_focus() override;
    std::expected<bool, std::string> modifiers_held() override;
    std::expected<void, std::string> release_modifiers() override;
    std::expected<text_insertion::FocusedWindow, std::string> input_focus() override;
    std::expected<void, std::string> keep_keys_to(std::uint64_t window) override;

  private:
    std::expected<void, std::string> send(nlohmann::json request);

    std::shared_ptr<HelperConnection> connection_;
};

}  // namespace velmora::platform::atspi
