/*
 * Checks how microphones are put into types by name and then ranked, through return values and log
 * lines alike. The table test sends one name at a time through prioritize_device, while the
 * ranking test sends a whole list through prioritize_devices. A LogCapture has to be alive before
 * the call whose lines are read back. Matching works on the lower-cased name, so lowercase_full
 * has a test of its own here.
 */
#include "audio/device_priority_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/unicode_lowercase.h"

namespace velmora::audio {
namespace {

using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

struct NameCase {
    std::string name;
    DeviceType type;
    // The pattern the info line names; empty for the lines without one.
    std::string pattern;
};

// gtest builds a new fixture for each row, so no case sees an engine used by another.
class CategoryTable : public testing::TestWithParam<NameCase> {
  protected:
    DevicePriorityEngine engine = new_priority_engine();
};

TEST_P(CategoryTable, FirstListWithAPatternInTheLowerCasedNameDecides) {
    const auto& c = GetParam();
    logging::LogCapture log;

    // The default flag is true in every row, even those expected to be Unknown, so the flag alone
    // does not make a device SystemDefault.
    const auto device = prioritize_device(engine, {"{id}", c.name, true});

    EXPECT_EQ(device.device_type, c.type) << c.name;
    EXPECT_EQ(device.priority, device_type_priority(c.type));
    // The id, name and flag come through unchanged, the name in its original case. The priority is
    // taken from the result, as it was compared just above.
    EXPECT_EQ(device, (PrioritizedMicrophoneDevice{"{id}", c.name, true, c.type, device.priority}));
    EXPECT_TRUE(log.has(debug, "Categorizing device: '" + c.name + "'"));
    const std::string category(device_type_name(c.type));
    if (c.type == DeviceType::Unknown) {
        EXPECT_TRUE(
            log.has(warn, "Device '" + c.name + "' could not be categorized, using Unknown type"));
    } else if (c.type == DeviceType::SystemDefault) {
        // The whole lower-cased name decides this type, so there is no pattern to report:
        // "Default" qualifies, while "Default Microphone (Fallback)" falls to a pattern list.
        EXPECT_TRUE(log.has(info, "Device '" + c.name + "' categorized as SystemDefault"));
    } else {
        // The message joins the name as given with the lower-case pattern: "Aviation Mic" is
        // logged with 'via', found inside "aviation".
        EXPECT_TRUE(log.has(info, "Device '" + c.name + "' categorized as " + category +
                                      " (pattern: '" + c.pattern + "')"));
    }
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.target, "velmora_lib::device_priority_engine");
    }
}

// Test names cannot hold the spaces and brackets of device names, so rows are named by index from
// Case0. A row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Names, CategoryTable,
    testing::Values(
        NameCase{"Microphone (Blue Yeti)", DeviceType::UsbProfessionalMic, "blue yeti"},
        // An earlier list wins over a more specific later pattern.
        NameCase{"Headset (AirPods Pro)", DeviceType::UsbHeadset, "headset"},
        NameCase{"AirPods Pro", DeviceType::BluetoothHeadset, "airpods"},
        NameCase{"Jabra Elite 85t", DeviceType::UsbHeadset, "elite"},
        NameCase{"Microphone (2- USB Audio Device)", DeviceType::UsbGenericMic, "usb audio"},
        NameCase{"Microphone (Realtek(R) Audio)", DeviceType::BuiltinArray, "realtek"},
        // Short patterns match inside longer words.
        NameCase{"Aviation Mic", DeviceType::BuiltinArray, "via"},
        NameCase{"Webcam Mic", DeviceType::Unknown, ""},
        NameCase{"Default", DeviceType::SystemDefault, ""},
        NameCase{"SYSTEM DEFAULT", DeviceType::SystemDefault, ""},
        // Nothing is trimmed.
        NameCase{"default ", DeviceType::Unknown, ""},
        NameCase{"Primary Sound Capture Driver", DeviceType::BuiltinArray,
                 "primary sound capture driver"},
        NameCase{"Podrazumevani mikrofon", DeviceType::BuiltinArray, "podrazumevani mikrofon"},
        NameCase{"Default Microphone (Fallback)", DeviceType::BuiltinArray, "default microphone"},
        NameCase{"System Microphone (Fallback)", DeviceType::BuiltinArray, "system microphone"},
        NameCase{"Mikrofon 3", DeviceType::Unknown, ""},
        // KELVIN SIGN lower-cases to a plain k.
        NameCase{"A\u212AG C214", DeviceType::UsbProfessionalMic, "akg"},
        // Capital I with dot lower-cases to i plus a combining dot, which is no plain "intel".
        NameCase{"\u0130NTEL Smart Sound", DeviceType::Unknown, ""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A count catches an entry lost or added by accident but not a misspelt one. Changing a list means
// changing its number here.
TEST(PriorityEngine, PatternListsHoldTheirFullTables) {
    const auto engine = new_priority_engine();
    EXPECT_EQ(engine.usb_professional_patterns.size(), 35u);
    EXPECT_EQ(engine.usb_headset_patterns.size(), 34u);
    EXPECT_EQ(engine.usb_generic_patterns.size(), 14u);
    EXPECT_EQ(engine.bluetooth_patterns.size(), 21u);
    EXPECT_EQ(engine.builtin_array_patterns.size(), 24u);
    EXPECT_EQ(engine.builtin_array_patterns.back(), "podrazumevani mikrofon");
}

// Lower-casing can change the byte length: the first input shrinks from three UTF-8 bytes to one,
// the second grows from two to three. Offsets in the lowered text therefore need not fit the
// original.
TEST(PriorityEngine, LowerCasingIsFullAndLocaleFree) {
    EXPECT_EQ(lowercase_full("\u212A"), "k");
    EXPECT_EQ(lowercase_full("\u0130"), "i\u0307");
    EXPECT_EQ(lowercase_full("ŠĐČĆŽ Mic"), "šđčćž mic");
}

TEST(PriorityEngine, RanksByPriorityThenNameBytesKeepingTies) {
    const auto engine = new_priority_engine();
    logging::LogCapture log;

    const auto ranked = prioritize_devices(engine, {{"a", "Mikrofon 2", false},
                                                    {"b", "Zeta", false},
                                                    {"c", "Mikrofon 10", false},
                                                    {"d", "Realtek Mic", true},
                                                    {"e", "Mikrofon 1", false},
                                                    {"f", "Blue Yeti", false},
                                                    {"g", "mikrofon", false},
                                                    {"h", "Zeta", true},
                                                    {"i", "Čelo", false}});

    // Two devices are named "Zeta", so only the ids can tell which of them came first.
    std::vector<std::string> order;
    for (const auto& device : ranked) {
        order.push_back(device.id);
    }
    // Blue Yeti 95, Realtek 60, then the Unknown 30s by bytes: upper case before lower case,
    // "1" < "10" < "2", equal names in input order whatever their default flag, and the
    // non-ASCII "Č" (0xC4) last.
    EXPECT_EQ(order, (std::vector<std::string>{"f", "d", "e", "c", "a", "b", "h", "g", "i"}));
    EXPECT_TRUE(log.has(info, "Prioritized 9 devices"));
    // With 95 written out, a changed priority fails here, although the table test, which asks
    // device_type_priority, would still pass.
    EXPECT_TRUE(log.has(debug, "  Blue Yeti (Priority: 95, Type: UsbProfessionalMic)"));
    // The categorisation lines come in input order, before the ranking lines.
    const auto lines = log.lines();
    // front() is undefined on an empty list, so the test has to stop here. The device expected
    // next is fifth in the ranking but first in the input.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().message, "Categorizing device: 'Mikrofon 2'");
}

// No devices is a normal input: the summary is still logged, with a zero count.
TEST(PriorityEngine, EmptyListGivesEmptyListAndItsCountLine) {
    logging::LogCapture log;
    EXPECT_TRUE(prioritize_devices(new_priority_engine(), {}).empty());
    EXPECT_TRUE(log.has(info, "Prioritized 0 devices"));
}

}  // namespace
}  // namespace velmora::audio
