/*
 * Checks how JSON text becomes bytes: read_byte_array must give the exact bytes or the exact error
 * message, and split_object_members must answer the same with byte keys as without them. Both are
 * driven by tables of cases, one test per row. A last test sends a few megabytes of numbers
 * through the reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.h"

namespace velmora::json {
namespace {

struct ByteCase {
    // Becomes part of the test's name, so it must be unique in its table and use only letters,
    // digits and underscores.
    const char* name;
    std::string text;
    std::vector<unsigned char> bytes;
    std::string error;  // empty: accepted
};

class ReadByteArray : public testing::TestWithParam<ByteCase> {};

TEST_P(ReadByteArray, DecodesOrRefusesWithReaderMessage) {
    const auto& c = GetParam();
    const auto read = read_byte_array(c.text);
    // The error text alone decides which way a row goes; bytes is not looked at in a row that
    // expects a refusal.
    if (c.error.empty()) {
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, c.bytes);
    } else {
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
    }
}

// The form of a number matters as well as its value: -0 is accepted as 0, while 1e2 is refused as
// floating point though it equals 100. 99999999999 is still reported as an integer, but
// 18446744073709551616 is 2^64, one more than 64 bits hold, and is reported as floating point.
// Columns count from 1, so the second digit of [01] is column 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadByteArray,
    testing::Values(
        ByteCase{"empty", "[]", {}, ""}, ByteCase{"empty_with_space", " [ \n ] ", {}, ""},
        ByteCase{"bounds", "[0,255]", {0, 255}, ""},
        ByteCase{"white_space", " [ 1 ,\n2\t, 3\r\n] ", {1, 2, 3}, ""},
        ByteCase{"minus_zero", "[-0]", {0}, ""},
        ByteCase{"too_big", "[1,256]", {}, "invalid value: integer `256`, expected u8"},
        ByteCase{"huge", "[99999999999]", {}, "invalid value: integer `99999999999`, expected u8"},
        ByteCase{"beyond_u64",
                 "[18446744073709551616]",
                 {},
                 "invalid type: floating point `1.8446744073709552e19`, expected u8"},
        ByteCase{"negative", "[-1]", {}, "invalid value: integer `-1`, expected u8"},
        ByteCase{"fraction", "[1.5]", {}, "invalid type: floating point `1.5`, expected u8"},
        ByteCase{"exponent", "[1e2]", {}, "invalid type: floating point `100.0`, expected u8"},
        ByteCase{"string", R"([1,"a"])", {}, "invalid type: string \"a\", expected u8"},
        ByteCase{"null_element", "[null]", {}, "invalid type: null, expected u8"},
        ByteCase{"nested", "[[1]]", {}, "invalid type: sequence, expected u8"},
        ByteCase{"null", "null", {}, "invalid type: null, expected a sequence"},
        ByteCase{"object", "{}", {}, "invalid type: map, expected a sequence"},
        ByteCase{"trailing_comma", "[1,]", {}, "trailing comma at line 1 column 4"},
        ByteCase{"leading_zero", "[01]", {}, "invalid number at line 1 column 3"},
        ByteCase{"unfinished", "[1,2", {}, "EOF while parsing a list at line 1 column 4"},
        ByteCase{"trailing_text", "[1] x", {}, "trailing characters at line 1 column 5"}),
    [](const testing::TestParamInfo<ByteCase>& info) { return std::string(info.param.name); });

// Splitting with the byte keys named reads plain arrays in the same pass; it must answer what
// the general split answers, and bytes that read_byte_array gives for the same text.
struct SplitCase {
    const char* name;
    std::string text;
    // False does not mean an error: the split may succeed and leave the bytes unset, with the
    // value still there as text.
    bool read_while_splitting;  // the audio member's bytes come with the split
};

class SplitWithBytes : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitWithBytes, AgreesWithTheGeneralSplit) {
    const auto& c = GetParam();
    const std::string_view keys[] = {"audio"};
    const auto quick = split_object_members(c.text, keys);
    const auto general = split_object_members(c.text);
    ASSERT_EQ(quick.has_value(), general.has_value());
    // Text that both splits refuse ends here once the messages match, so the flag of such a row is
    // not compared.
    if (!general) {
        EXPECT_EQ(quick.error(), general.error());
        return;
    }
    ASSERT_EQ(quick->size(), general->size());
    bool audio_read = false;
    for (std::size_t i = 0; i < general->size(); ++i) {
        // Members are paired by position, so order and repeated keys must agree too; plain_twice
        // has two members named audio.
        const auto& member = (*quick)[i];
        EXPECT_EQ(member.key, (*general)[i].key);
        EXPECT_EQ(member.value_text, (*general)[i].value_text);
        if (member.bytes) {
            EXPECT_EQ(member.key, "audio");
            // The bytes from the split are held against a separate parse of the same member's
            // text.
            const auto read = read_byte_array(member.value_text);
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*member.bytes, *read);
            audio_read = true;
        }
    }
    EXPECT_EQ(audio_read, c.read_while_splitting);
}

// Bytes come with the split only for plain digits and commas: a space inside the brackets prevents
// it, spaces around the array do not. Values such as 01, 256 and 1000 also leave the bytes unset.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitWithBytes,
    testing::Values(SplitCase{"plain", R"({"audio":[0,7,10,99,100,255]})", true},
                    SplitCase{"plain_empty", R"({"audio":[]})", true},
                    SplitCase{"plain_between_others", R"({"a":"x","audio":[1,2],"b":{"c":[3]}})",
                              true},
                    SplitCase{"plain_twice", R"({"audio":[1],"audio":[2,3]})", true},
                    SplitCase{"other_key_not_read", R"({"video":[1,2]})", false},
                    SplitCase{"white_space_inside", R"({"audio":[1, 2]})", false},
                    SplitCase{"white_space_around", R"( { "audio" : [1,2] } )", true},
                    SplitCase{"leading_zero", R"({"audio":[01]})", false},
                    SplitCase{"four_digits", R"({"audio":[1000]})", false},
                    SplitCase{"above_range", R"({"audio":[1,256]})", false},
                    SplitCase{"fraction", R"({"audio":[1.5]})", false},
                    SplitCase{"negative", R"({"audio":[-1]})", false},
                    SplitCase{"nested", R"({"audio":[[1]]})", false},
                    SplitCase{"not_an_array", R"({"audio":"AAEC"})", false},
                    SplitCase{"trailing_comma", R"({"audio":[1,2,]})", false},
                    SplitCase{"unclosed_array", R"({"audio":[1,2})", false},
                    SplitCase{"unclosed_object", R"({"audio":[1,2])", false},
                    SplitCase{"cut_inside_a_number", R"({"audio":[1,25)", false},
                    SplitCase{"trailing_text", R"({"audio":[1]} x)", false},
                    SplitCase{"fault_in_another_member", R"({"x":[1,],"audio":[1]})", false}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(ReadByteArray, LargeArrayRoundTrips) {
    std::vector<unsigned char> expected(3 * 1024 * 1024);
    std::string text = "[";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // 7 shares no factor with 256, so each run of 256 elements holds every byte value once, in
        // one, two and three digits: element 36 is 252 and element 37 is 259 - 256 = 3.
        expected[i] = static_cast<unsigned char>((i * 7) % 256);
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(expected[i]);
    }
    text += ']';
    const auto read = read_byte_array(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, expected);
}

}  // namespace
}  // namespace velmora::json
