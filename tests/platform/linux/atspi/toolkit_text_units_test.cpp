/*
 * Checks two things that have to agree when text offsets cross the accessibility bus: how long a
 * text is in bytes, UTF-16 code units and code points, and which of these units a toolkit name
 * selects for insert lengths and for character counts.
 */
#include "platform/linux/atspi/toolkit_text_units.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::platform::atspi {
namespace {

struct LengthCase {
    const char* label;
    std::string text;
    std::size_t bytes;
    std::size_t utf16_code_units;
    std::size_t code_points;
};

// The same text is as long as each bridge reads it: a length in a larger unit than the bridge
// counts runs past the text's end there.
TEST(ToolkitTextUnits, ATextIsAsLongAsEachBridgeCountsIt) {
    // In the last row, 13 bytes are 1+1+2+1+3+1+4; only the 4-byte character takes two UTF-16
    // units, giving 8 for 7 code points.
    const std::vector<LengthCase> cases = {
        {"empty", "", 0, 0, 0},
        {"1-byte characters", "TA 120/80", 9, 9, 9},
        {"2-byte characters", "šđčćž", 10, 5, 5},
        {"3-byte characters", "→ … €", 11, 5, 5},
        {"4-byte characters", "😣𝑥", 8, 4, 2},
        {"all of them", "a š → 😣", 13, 8, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(length_in(TextUnit::Byte, c.text), c.bytes);
        EXPECT_EQ(length_in(TextUnit::Utf16CodeUnit, c.text), c.utf16_code_units);
        EXPECT_EQ(length_in(TextUnit::CodePoint, c.text), c.code_points);
    }
}

TEST(ToolkitTextUnits, AnUnknownToolkitGetsLengthsNoBridgeReadsPastTheEnd) {
    EXPECT_EQ(toolkit_text_units("Qt").insert_length, TextUnit::Utf16CodeUnit);
    EXPECT_EQ(toolkit_text_units("Qt").character_count, TextUnit::Utf16CodeUnit);
    EXPECT_EQ(toolkit_text_units("gtk").insert_length, TextUnit::Byte);
    EXPECT_EQ(toolkit_text_units("gtk").character_count, TextUnit::CodePoint);
    // Code points give the smallest of the three counts, so a length in them stays within the text
    // whichever unit the reader uses.
    EXPECT_EQ(toolkit_text_units("").insert_length, TextUnit::CodePoint);
    EXPECT_EQ(toolkit_text_units("Another toolkit").insert_length, TextUnit::CodePoint);
}

}  // namespace
}  // namespace velmora::platform::atspi
