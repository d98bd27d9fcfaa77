/*
 * Exercises retry_with_backoff with scripted outcomes instead of a real operation. run() hands it
 * an attempt that reads the next outcome from a list; the tests then compare the number of calls,
 * the sleeps on the virtual clock, the final result and the log lines. Recoverable kinds are tried
 * again after a doubling, capped wait, and a non-recoverable one ends the loop at once. Later
 * tests cover other settings, a disabled log and the default version.
 */
#include "update/update_retry.h"

#include "update/update_logging.h"
#include "update_fixture.h"

namespace velmora::update {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using namespace std::chrono_literals;
using Kind = UpdateErrorKind;

// An attempt's scripted outcome: a kind fails, none succeeds.
using Script = std::vector<std::optional<Kind>>;

// One script and what it must lead to. There is a wait only between attempts, so each row lists
// one wait fewer than it has attempts.
struct RetryRow {
    const char* name;
    Script outcomes;
    int attempts;
    std::vector<std::chrono::milliseconds> waits;
    std::optional<Kind> result;  // none: success
};

class RetryTest : public testing::UpdateTest {
  protected:
    // Runs the script; `attempts` counts the calls. Success answers the attempt's number.
    std::expected<int, UpdateError> run(const Script& outcomes, Clock& on,
                                        UpdateRetryConfig config = {}) {
        UpdateManager manager(app, on, config);
        attempts = 0;
        return retry_with_backoff(
            manager, "update_check", [&]() -> std::expected<int, UpdateError> {
                // at() throws when more attempts are made than were scripted, so a surplus retry
                // fails the test instead of reading past the end. The index is taken before the
                // increment, while the number in the error message is taken after it and counts
                // from 1.
                const auto outcome = outcomes.at(static_cast<std::size_t>(attempts));
                ++attempts;
                if (outcome) {
                    return std::unexpected(
                        UpdateError{*outcome, "attempt " + std::to_string(attempts)});
                }
                return attempts;
            });
    }

    // Set back to zero at the start of each run, so it describes the latest run only.
    int attempts = 0;

    // Counts the captured lines of exactly this level that contain the text anywhere; each
    // comparison adds 0 or 1.
    int count(spdlog::level::level_enum level, std::string_view text) const {
        int found = 0;
        for (const auto& line : log.lines()) {
            found += line.level == level && line.message.find(text) != std::string::npos;
        }
        return found;
    }
};

TEST_F(RetryTest, RecoverableKindsAreRetriedWithDoublingWaits) {
    // The Permission row shows that the kind is judged anew at each failure: the network error
    // earns a retry, the permission error then stops the loop with one attempt left. In the
    // General row the attempts are used up anyway.
    const std::vector<RetryRow> rows = {
        {"success at once", {std::nullopt}, 1, {}, std::nullopt},
        {"three network failures",
         {Kind::Network, Kind::Network, Kind::Network},
         3,
         {1000ms, 2000ms},
         Kind::Network},
        {"verification ends at once", {Kind::Verification}, 1, {}, Kind::Verification},
        {"timeout then success", {Kind::Timeout, std::nullopt}, 2, {1000ms}, std::nullopt},
        {"download, corrupted file, then general",
         {Kind::Download, Kind::CorruptedFile, Kind::General},
         3,
         {1000ms, 2000ms},
         Kind::General},
        {"permission after a network failure",
         {Kind::Network, Kind::Permission},
         2,
         {1000ms},
         Kind::Permission},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Sleeps and log lines accumulate, so each row needs its own clock and an emptied log for
        // its counts to hold.
        VirtualClock fresh;
        log.clear();
        const auto result = run(row.outcomes, fresh);
        EXPECT_EQ(attempts, row.attempts);
        EXPECT_EQ(fresh.sleeps(), row.waits);
        EXPECT_EQ(count(info, "update_check attempt "), row.attempts);
        EXPECT_EQ(count(warn, "retrying in"), static_cast<int>(row.waits.size()));
        if (row.result) {
            ASSERT_FALSE(result.has_value());
            // The last attempt's own error, unchanged.
            EXPECT_EQ(result.error(),
                      (UpdateError{*row.result, "attempt " + std::to_string(row.attempts)}));
            EXPECT_EQ(count(info, "completed successfully"), 0);
        } else {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, row.attempts);
        }
    }
}

// The clock moves only through the 1000 ms wait, so the second attempt is stamped 22:13:21. The
// logged duration runs from the start of the first attempt and therefore includes the wait, 1000
// ms in total.
TEST_F(RetryTest, LogLinesCarryVersionTimestampAndTheWholeDuration) {
    const auto result = run({Kind::Timeout, std::nullopt}, clock);
    ASSERT_TRUE(result.has_value());
    // The virtual wall clock starts at 2023-11-14 22:13:20 UTC.
    EXPECT_TRUE(log.has(info,
                        "🔄 [UPDATE] update_check attempt 1/3 - Version: 1.0.1 - Timestamp: "
                        "2023-11-14 22:13:20 UTC"));
    EXPECT_TRUE(log.has(err,
                        "🔄 [UPDATE] ❌ update_check failed - Attempt: 1/3 - Error: Timeout error: "
                        "attempt 1 - Category: timeout - Recoverable: true - Version: 1.0.1 - "
                        "Timestamp: 2023-11-14 22:13:20 UTC"));
    EXPECT_TRUE(
        log.has(warn,
                "🔄 [UPDATE] ⚠️ update_check failed (attempt 1/3), retrying in 1000ms - "
                "Error: Timeout error: attempt 1"));
    EXPECT_TRUE(log.has(info,
                        "🔄 [UPDATE] update_check attempt 2/3 - Version: 1.0.1 - Timestamp: "
                        "2023-11-14 22:13:21 UTC"));
    EXPECT_TRUE(log.has(info,
                        "🔄 [UPDATE] ✅ update_check completed successfully - Duration: 1000ms - "
                        "Version: 1.0.1 - Timestamp: 2023-11-14 22:13:21 UTC"));
}

TEST_F(RetryTest, ANonRecoverableFailureIsLoggedAsSuch) {
    ASSERT_FALSE(run({Kind::Verification}, clock).has_value());
    EXPECT_EQ(count(err, "Category: verification - Recoverable: false"), 1);
}

TEST_F(RetryTest, OtherSettingsCapTheWaitAndCountAttempts) {
    const auto result = run({Kind::Network, Kind::Network, Kind::Network, Kind::Network}, clock,
                            UpdateRetryConfig{1000, 1500, 4});
    // The settings are first wait, longest wait and attempts. Doubling gives 1000, 2000 and 4000
    // ms, and the cap of 1500 cuts the last two. Four attempts leave three waits.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{1000ms, 1500ms, 1500ms}));
    EXPECT_EQ(retry_delay_ms({1000, 10000, 3}, 5), 10000u);
    // Doubling 1000 that many times does not fit in 64 bits, so the delay must reach the cap
    // without overflowing on the way.
    EXPECT_EQ(retry_delay_ms({1000, 10000, 3}, 64), 10000u);
}

// The wall clock read only for written lines.
class CountingClock final : public Clock {
  public:
    // Passed on uncounted, because only reads of the wall clock matter to the test.
    std::chrono::steady_clock::time_point now() override { return inner.now(); }
    std::chrono::system_clock::time_point wall_now() override {
        ++wall_reads;
        return inner.wall_now();
    }
    // Forwarded so that the waits are recorded in the inner clock, where the test looks them up.
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        return inner.sleep_for(duration, stop);
    }
    VirtualClock inner;
    int wall_reads = 0;
};

TEST_F(RetryTest, WithLoggingOffNoTimestampOrVersionIsTaken) {
    const auto logger = update_log();
    const auto level = logger->level();
    // Turning the level off on the logger itself lets the code see that no line will be written,
    // so it can skip the work of preparing one.
    logger->set_level(spdlog::level::off);
    app.set_package_version("");  // a lookup would log a warning line
    CountingClock counting;
    const auto result = run({Kind::Network, Kind::Network, Kind::Network}, counting);
    // Restored before the first ASSERT, which could otherwise leave the test with the log still
    // switched off.
    logger->set_level(level);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(counting.wall_reads, 0);
    // The log level must not influence the retries: the waits are the same as with logging on.
    EXPECT_EQ(counting.inner.sleeps(), (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(RetryTest, AnEmptyPackageVersionReadsAsOnePointZero) {
    app.set_package_version("");
    UpdateManager manager(app, clock);
    EXPECT_EQ(get_current_version(manager), "1.0.0");
    // Asked twice on purpose: the default is not remembered, so each lookup warns again and two
    // warnings are expected.
    EXPECT_EQ(get_current_version(manager), "1.0.0");
    EXPECT_EQ(count(warn, "🔄 [UPDATE] Could not determine current version, using default"), 2);
}

}  // namespace
}  // namespace velmora::update
