/*
 * Plays scripted update checks and installations and counts them. updater() hands out objects that
 * forward to run_check and run_install, where each call takes its step under the lock and then
 * acts on its own copy without it. An installation can be held between being counted and reporting
 * its first chunk, so a test can look at one in progress.
 */
#include "fakes/fake_update_service.h"

namespace velmora::fakes {
namespace {

// Has no state of its own, so several updaters draw on one script: with the steps Fail then Offer,
// the first updater's check fails and a second updater's check gets the offer. It must not outlive
// the service.
class FakeUpdater final : public update::Updater {
  public:
    explicit FakeUpdater(FakeUpdateService& service) : service_(service) {}

    std::expected<std::optional<update::OfferedUpdate>, std::string> check(
        std::stop_token stop) override {
        return service_.run_check(std::move(stop));
    }

    std::expected<void, std::string> download_and_install(
        const update::OfferedUpdate&, const update::DownloadCallbacks& callbacks,
        std::stop_token) override {
        return service_.run_install(callbacks);
    }

  private:
    FakeUpdateService& service_;
};

}  // namespace

CheckStep CheckStep::offering(std::string version, std::optional<std::string> notes) {
    CheckStep step;
    step.kind = Kind::Offer;
    // The address is built first because the version is moved from on the next line.
    step.offer.download_url = "https://updates.example.org/velmora-" + version + ".sh";
    step.offer.version = std::move(version);
    step.offer.release_notes = std::move(notes);
    return step;
}

CheckStep CheckStep::nothing() {
    return {};
}

CheckStep CheckStep::failing(std::string error) {
    CheckStep step;
    step.kind = Kind::Fail;
    step.error = std::move(error);
    return step;
}

CheckStep CheckStep::hanging() {
    CheckStep step;
    step.kind = Kind::Hang;
    return step;
}

CheckStep CheckStep::after(std::chrono::milliseconds time) const {
    // Changes a copy, so one step can serve as the base for several delays.
    CheckStep step = *this;
    step.delay = time;
    return step;
}

InstallStep InstallStep::succeeding(std::vector<std::size_t> chunks,
                                    std::optional<std::uint64_t> total) {
    InstallStep step;
    step.chunks = std::move(chunks);
    step.total = total;
    return step;
}

InstallStep InstallStep::failing(std::string error, bool downloaded,
                                 std::vector<std::size_t> chunks,
                                 std::optional<std::uint64_t> total) {
    InstallStep step = succeeding(std::move(chunks), total);
    step.error = std::move(error);
    step.downloaded = downloaded;
    return step;
}

void FakeUpdateService::fail_updater(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    updater_error_ = std::move(error);
}

void FakeUpdateService::script_checks(std::vector<CheckStep> steps) {
    std::lock_guard guard(mutex_);
    // Replaces what is left of the old script; a check already under way keeps its step. At least
    // one step is required, because next_of reads the front of the queue.
    checks_.assign(steps.begin(), steps.end());
}

void FakeUpdateService::script_installs(std::vector<InstallStep> steps) {
    std::lock_guard guard(mutex_);
    installs_.assign(steps.begin(), steps.end());
}

void FakeUpdateService::hold_installs() {
    std::lock_guard guard(mutex_);
    holding_ = true;
}

void FakeUpdateService::release_installs() {
    {
        std::lock_guard guard(mutex_);
        holding_ = false;
    }
    changed_.notify_all();
}

int FakeUpdateService::updater_calls() const {
    std::lock_guard guard(mutex_);
    return updater_calls_;
}

int FakeUpdateService::check_calls() const {
    std::lock_guard guard(mutex_);
    return check_calls_;
}

int FakeUpdateService::install_calls() const {
    std::lock_guard guard(mutex_);
    return install_calls_;
}

int FakeUpdateService::installs_running() const {
    std::lock_guard guard(mutex_);
    return installs_running_;
}

int FakeUpdateService::stopped_checks() const {
    std::lock_guard guard(mutex_);
    return stopped_checks_;
}

int FakeUpdateService::relaunches() const {
    std::lock_guard guard(mutex_);
    return relaunches_;
}

std::expected<std::unique_ptr<update::Updater>, std::string> FakeUpdateService::updater() {
    std::lock_guard guard(mutex_);
    ++updater_calls_;
    if (updater_error_) {
        return std::unexpected(*updater_error_);
    }
    return std::make_unique<FakeUpdater>(*this);
}

void FakeUpdateService::schedule_relaunch() {
    std::lock_guard guard(mutex_);
    ++relaunches_;
}

std::expected<std::optional<update::OfferedUpdate>, std::string> FakeUpdateService::run_check(
    std::stop_token stop) {
    CheckStep step;
    {
        std::lock_guard guard(mutex_);
        ++check_calls_;
        step = next_of(checks_);
    }
    const auto stopped = [&]() -> std::expected<std::optional<update::OfferedUpdate>, std::string> {
        std::lock_guard guard(mutex_);
        ++stopped_checks_;
        return std::unexpected(std::string("check cancelled"));
    };
    // A false return from sleep_for is taken as a stop, and the step's own answer is then not
    // given.
    if (step.delay.count() > 0 && !clock_.sleep_for(step.delay, stop)) {
        return stopped();
    }
    switch (step.kind) {
        case CheckStep::Kind::Offer:
            return step.offer;
        case CheckStep::Kind::Nothing:
            return std::nullopt;
        case CheckStep::Kind::Fail:
            return std::unexpected(step.error);
        case CheckStep::Kind::Hang: {
            std::unique_lock lock(mutex_);
            // The predicate is never true, so only a stop request ends this wait; a notify from
            // release_installs wakes it and it goes back to waiting.
            changed_.wait(lock, stop, [] { return false; });
            // stopped() locks the same mutex, which one thread must not lock twice.
            lock.unlock();
            return stopped();
        }
    }
    return std::nullopt;
}

std::expected<void, std::string> FakeUpdateService::run_install(
    const update::DownloadCallbacks& callbacks) {
    InstallStep step;
    {
        std::unique_lock lock(mutex_);
        ++install_calls_;
        ++installs_running_;
        step = next_of(installs_);
        // The step is taken and the counters are raised by now, so a held installation shows in
        // installs_running(), and a script set meanwhile applies to later ones. The wait ends once
        // release_installs clears the flag.
        changed_.wait(lock, [&] { return !holding_; });
    }
    // Chunks of 100 and 200 with a total of 300 report (100, 300) and (200, 300): each call gets
    // its own size, not a running sum. The lock is free here, so a callback may read the counters.
    for (const auto chunk : step.chunks) {
        callbacks.on_chunk(chunk, step.total);
    }
    if (step.downloaded) {
        callbacks.on_download_finished();
    }
    std::lock_guard guard(mutex_);
    --installs_running_;
    if (step.error) {
        return std::unexpected(*step.error);
    }
    return {};
}

}  // namespace velmora::fakes
