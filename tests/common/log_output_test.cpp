// Log output is opt-in: nothing without VELMORA_LOG, one standard-error sink at the asked level
// with it. Its own program, because the sink, once added, stays for the process.
#include "common/log_output.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/logging.h"

namespace velmora::logging {
namespace {

// A name is matched whole and without regard to case: "DEBUG" and "Warn" count, while " debug"
// with its leading space, "off", the number "1" and the empty string answer nullopt.
TEST(LogOutputTest, LevelNames) {
    const std::vector<std::pair<std::string, std::optional<spdlog::level::level_enum>>> cases = {
        {"debug", spdlog::level::debug},
        {"DEBUG", spdlog::level::debug},
        {"info", spdlog::level::info},
        {"Warn", spdlog::level::warn},
        {"warning", spdlog::level::warn},
        {"error", spdlog::level::err},
        {"trace", spdlog::level::trace},
        {"", std::nullopt},
        {"off", std::nullopt},
        {"1", std::nullopt},
        {" debug", std::nullopt},
    };
    for (const auto& [value, level] : cases) {
        // The quotes in the failure text make an empty value or a leading space visible.
        EXPECT_EQ(requested_log_level(value), level) << '"' << value << '"';
    }
}

TEST(LogOutputTest, WritesToStandardErrorOnlyWhenAskedAndOnce) {
    ::unsetenv(kLogVariable);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(enable_log_output_from_environment());
    logger("velmora_lib")->error("nobody hears this");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ::setenv(kLogVariable, "nonsense", 1);
    // A value that names no level behaves like an unset variable. This has to come before the
    // "info" step: once the sink is added the function answers false again, so the check would
    // prove nothing there.
    EXPECT_FALSE(enable_log_output_from_environment());

    ::setenv(kLogVariable, "info", 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(enable_log_output_from_environment());
    EXPECT_FALSE(enable_log_output_from_environment());  // a second sink would double each line
    logger("velmora_lib::probe")->info("Klinički nalaz: {} chars", 12);
    logger("velmora_lib::probe")->debug("below the asked level");
    const auto written = testing::internal::GetCapturedStderr();
    // Searching for a part of the line leaves whatever precedes the level unchecked.
    EXPECT_NE(written.find("info [velmora_lib::probe]"), std::string::npos) << written;
    EXPECT_NE(written.find("Klinički nalaz: 12 chars\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("below the asked level"), std::string::npos) << written;
    // The first and the last occurrence are at the same place only if the message was written
    // exactly once, so a doubled sink shows up here.
    EXPECT_EQ(written.find("Klinički"), written.rfind("Klinički")) << written;
}

}  // namespace
}  // namespace velmora::logging
