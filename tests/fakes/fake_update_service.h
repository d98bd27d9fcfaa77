#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "update/update_service.h"

namespace velmora::fakes {

// What one check of the fake's updaters does.
struct CheckStep {
    enum class Kind { Offer, Nothing, Fail, Hang };
    Kind kind = Kind::Nothing;
    update::OfferedUpdate offer;
    std::string error;
    // Time the check takes on the fake's clock before it answers.
    std::chrono::milliseconds delay{0};

    static CheckStep offering(std::string version, std::optional<std::string> notes = {});
    static CheckStep nothing();
    static CheckStep failing(std::string error);
    // Answers only when its caller stops it.
    static CheckStep hanging();
    CheckStep after(std::chrono::milliseconds time) const;
};

// What one download-and-install of the fake's updaters does.
struct InstallStep {
    std::vector<std::size_t> chunks;
    std::optional<std::uint64_t> total;
    // An error after the chunks (and after the end of the download when `downloaded`).
    std::optional<std::string> error;
    bool downloaded = true;

    static InstallStep succeeding(std::vector<std::size_t> chunks = {},
                                  std::optional<std::uint64_t> total = {});
    static InstallStep failing(std::string error, bool downloaded = true,
                               std::vector<std::size_t> chunks = {},
                               std::optional<std::uint64_t> total = {});
};

// An update service without a server: each updater's check and installation follow the
// scripted steps in order (the last step repeats), and every call is counted.
class FakeUpdateService final : public update::UpdateService {
  public:
    explicit FakeUpdateService(Clock& clock) : clock_(clock) {}

    void fail_updater(std::optional<std::string> error);
    void script_checks(std::vector<CheckStep> steps);
    void script_installs(std::vector<InstallStep> steps);
    // Installations wait inside the service until released.
    void hold_installs();
    void release_installs();

    int updater_calls() const;
    int check_calls() const;
    int install_calls() const;
    int installs_running() const;
    int stopped_checks() const;
    int relaunches() const;

    // update::UpdateService
    std::expected<std::unique_ptr<update::Updater>, std::string> updater() override;
    void schedule_relaunch() override;

    // For the fake's updaters.
    std::expected<std::optional<update::OfferedUpdate>, std::string> run_check(
        std::stop_token stop);
    std::expected<void, std::string> run_install(const update::DownloadCallbacks& callbacks);

  private:
    template <typename Step>
    static Step next_of(std::deque<Step>& steps) {
        Step step = steps.front();
        if (steps.size() > 1) {
            steps.pop_front();
        }
        return step;
    }

    Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<std::string> updater_error_;
    std::deque<CheckStep> checks_{CheckStep::nothing()};
    std::deque<InstallStep> installs_{InstallStep::succeeding()};
    bool holding_ = false;
    int updater_calls_ = 0;
    int check_calls_ = 0;
    int install_calls_ = 0;
    int installs_running_ = 0;
    int stopped_checks_ = 0;
    int relaunches_ = 0;
};

}  // namespace velmora::fakes
