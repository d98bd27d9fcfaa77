/*
 * Puts together the DictationServices that the API tests pass to the code they check, from fakes
 * that a test steers through the fixture's members. The token and the base address are both asked
 * for through calls, so a test can change either one between two requests.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/dictation_service.h"
#include "common/clock.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_recording_converter.h"
#include "fakes/fake_shell.h"

namespace velmora::api::testing {

// The stored session as the tests set it: a token, none, or a load error.
class FakeSessionSource final : public SessionSource {
  public:
    // Locked because a command may run on another thread than the test that sets the answer. Loads
    // that give an error are counted too.
    std::expected<std::optional<std::string>, std::string> access_token(shell::Shell&) override {
        std::lock_guard lock(mutex_);
        ++loads_;
        return answer_;
    }
    void sign_in(std::string token) { set(std::optional<std::string>(std::move(token))); }
    void sign_out() { set(std::optional<std::string>()); }
    void fail(std::string error) { set(std::unexpected(std::move(error))); }
    int loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }

  private:
    void set(std::expected<std::optional<std::string>, std::string> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    mutable std::mutex mutex_;
    // Signed in from the start; tests that look at the Authorization header rely on this token.
    std::expected<std::optional<std::string>, std::string> answer_ =
        std::optional<std::string>("t0k");
    int loads_ = 0;
};

// A signed-in user, a fake backend, virtual time for the retry waits, a lock of its own and a
// stand-in WebM conversion.
class BackendTest : public ::testing::Test {
  protected:
    BackendTest() {
        services.access.sessions = sessions;
        services.access.base_url = [this] { return backend.url(); };
        services.clock = &clock;
        services.lock = &lock;
        services.converter = converter;
    }

    // A char above 0x7F keeps its bit pattern in the conversion, and a NUL inside the view is kept
    // as well.
    static std::vector<std::uint8_t> bytes(std::string_view text) {
        return {text.begin(), text.end()};
    }

    fakes::FakeBackend backend;
    fakes::FakeShell app;
    std::shared_ptr<FakeSessionSource> sessions = std::make_shared<FakeSessionSource>();
    VirtualClock clock;
    TranscriptionLock lock;
    std::shared_ptr<fakes::FakeRecordingConverter> converter =
        std::make_shared<fakes::FakeRecordingConverter>();
    // Holds pointers to clock and lock, so it is declared after them and destroyed before them.
    DictationServices services;
};

}  // namespace velmora::api::testing
