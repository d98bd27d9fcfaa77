/*
 * Fixes the JSON form of the saved device settings from both sides: the exact text
 * device_settings_text writes, and the texts parse_device_settings takes or refuses. Each function
 * gives back either a value or an error message. One test joins the two by reading back what was
 * written, and kStamp serves as the expected time in writing and reading alike.
 */
#include "audio/device_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;

// Whole seconds and the remaining nanoseconds are stored apart, so this instant is written as
// 1700000000 and 5. The 5 shows that nothing below a second is lost.
const SystemTime kStamp = SystemTime{} + 1'700'000'000s + 5ns;

TEST(DeviceSettingsFile, WrittenTextIsExact) {
    const auto chosen = device_settings_text({"{0.0.1.00000000}.{a\"b}\\mić", false, kStamp, 1});
    ASSERT_TRUE(chosen);
    // The quote and the backslash in the id are escaped in the file, while ć stays as plain UTF-8.
    // No newline follows the closing brace.
    EXPECT_EQ(*chosen,
              "{\n"
              "  \"selected_microphone\": \"{0.0.1.00000000}.{a\\\"b}\\\\mić\",\n"
              "  \"auto_selection_enabled\": false,\n"
              "  \"last_updated\": {\n"
              "    \"secs_since_epoch\": 1700000000,\n"
              "    \"nanos_since_epoch\": 5\n"
              "  },\n"
              "  \"settings_version\": 1\n"
              "}");

    const auto automatic = device_settings_text({std::nullopt, true, std::nullopt, 1});
    ASSERT_TRUE(automatic);
    EXPECT_EQ(*automatic,
              "{\n"
              "  \"selected_microphone\": null,\n"
              "  \"auto_selection_enabled\": true,\n"
              "  \"last_updated\": null,\n"
              "  \"settings_version\": 1\n"
              "}");

    // One second before the epoch comes back as an error, not as a negative count.
    const auto before_epoch = device_settings_text({std::nullopt, true, SystemTime{} - 1s, 1});
    ASSERT_FALSE(before_epoch);
    EXPECT_EQ(before_epoch.error(), "SystemTime must be later than UNIX_EPOCH");
}

TEST(DeviceSettingsFile, WrittenTextReadsBackAsTheSameRecord) {
    const DeviceSettings settings{"{id}", false, kStamp, 1};
    const auto read = parse_device_settings(*device_settings_text(settings));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, settings);
}

struct ReadCase {
    std::string text;
    // Set: the record read; unset: refused, with `error_part` in the message.
    std::optional<DeviceSettings> record;
    std::string error_part;
};

TEST(DeviceSettingsFile, ReaderAcceptsAndRefusesAsTheFormatSays) {
    // The flag and the version are required; the id and the time may be absent or null. Unknown
    // keys are skipped, and version 2 is read like version 1. An array is taken by position, but
    // one of two elements is refused. 4294967296 is 2^32, one more than a u32 holds, while
    // 18446744073709551615 is 2^64 - 1 and is refused as too large for SystemTime.
    const std::vector<ReadCase> cases = {
        {R"({"auto_selection_enabled": true, "settings_version": 1})",
         DeviceSettings{std::nullopt, true, std::nullopt, 1}, ""},
        {R"( {"settings_version": 2, "extra": [1], "selected_microphone": null,
              "auto_selection_enabled": false, "last_updated": null} )",
         DeviceSettings{std::nullopt, false, std::nullopt, 2}, ""},
        {R"({"selected_microphone": "x"})", std::nullopt, "missing field `auto_selection_enabled`"},
        {R"({"auto_selection_enabled": true})", std::nullopt, "missing field `settings_version`"},
        {R"({"auto_selection_enabled": "true", "settings_version": 1})", std::nullopt,
         "expected a boolean"},
        {R"({"auto_selection_enabled": true, "auto_selection_enabled": true, "settings_version": 1})",
         std::nullopt, "duplicate field `auto_selection_enabled`"},
        {R"({"auto_selection_enabled": true, "settings_version": 1} x)", std::nullopt, ""},
        {R"({"auto_selection_enabled": true, "settings_version": 4294967296})", std::nullopt,
         "u32"},
        {R"(["x", false, {"secs_since_epoch": 1700000000, "nanos_since_epoch": 5}, 1])",
         DeviceSettings{"x", false, kStamp, 1}, ""},
        {R"(["x", false])", std::nullopt, "struct DeviceSettings with 4 elements"},
        {R"({"auto_selection_enabled": true, "settings_version": 1,
             "last_updated": {"secs_since_epoch": 1}})",
         std::nullopt, "missing field `nanos_since_epoch`"},
        {R"({"auto_selection_enabled": true, "settings_version": 1,
             "last_updated": {"secs_since_epoch": 18446744073709551615, "nanos_since_epoch": 0}})",
         std::nullopt, "overflow deserializing SystemTime"},
    };
    // A failed ASSERT ends the whole test, so later rows are not tried; the printed text tells
    // which row it was.
    for (const auto& c : cases) {
        const auto read = parse_device_settings(c.text);
        if (c.record) {
            ASSERT_TRUE(read) << c.text << " -> " << read.error();
            EXPECT_EQ(*read, *c.record) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_NE(read.error().find(c.error_part), std::string::npos)
                << c.text << " -> " << read.error();
        }
    }
}

}  // namespace
}  // namespace velmora::audio
