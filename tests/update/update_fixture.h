#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/log_capture.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_update_service.h"
#include "update/update_manager.h"

namespace velmora::update::testing {

using fakes::CheckStep;
using fakes::InstallStep;
using namespace std::chrono_literals;

// Polls for a condition that another thread brings about; false when ten seconds pass first.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A shell with the fake update service registered, on a virtual clock that jumps ahead at every
// sleep.
class UpdateTest : public ::testing::Test {
  protected:
    UpdateTest() { app.state().manage<UpdateService>(service); }

    // Every event sent, by name, in order.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& sent : app.emitted()) {
            names.push_back(sent.event);
        }
        return names;
    }

    // Each "update-progress" as "{stage} {progress} {message}", an error stage as "Error(...)".
    std::vector<std::string> progress() const {
        std::vector<std::string> lines;
        for (const auto& sent : app.emitted()) {
            if (sent.event != "update-progress") {
                continue;
            }
            const auto& stage = sent.payload["stage"];
            const std::string name = stage.is_string()
                                         ? stage.get<std::string>()
                                         : "Error(" + stage["Error"].get<std::string>() + ")";
            lines.push_back(fmt::format("{} {} {}", name, sent.payload["progress"].get<double>(),
                                        sent.payload["message"].get<std::string>()));
        }
        return lines;
    }

    json::Json payload_of(const std::string& event) const {
        for (const auto& sent : app.emitted()) {
            if (sent.event == event) {
                return sent.payload;
            }
        }
        ADD_FAILURE() << "no " << event << " event";
        return nullptr;
    }

    // The waits the operations asked for; the deadline watchers' short looks are left out.
    std::vector<std::chrono::milliseconds> waits() const {
        std::vector<std::chrono::milliseconds> long_ones;
        for (const auto sleep : clock.sleeps()) {
            if (sleep > 50ms) {
                long_ones.push_back(sleep);
            }
        }
        return long_ones;
    }

    logging::LogCapture log;
    VirtualClock clock;
    fakes::FakeShell app;
    std::shared_ptr<fakes::FakeUpdateService> service =
        std::make_shared<fakes::FakeUpdateService>(clock);
};

}  // namespace velmora::update::testing
