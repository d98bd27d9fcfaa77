#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_record.h"

namespace velmora::json {
namespace {

struct ByteCase {
    const char* name;
    std::string text;
    std::vector<unsigned char> bytes;
    std::string error;  // empty: accepted
};

class ReadByteArray : public testing::TestWithParam<ByteCase> {};

TEST_P(ReadByteArray, DecodesOrRefusesWithReaderMessage) {
    const auto& c = GetParam();
    const auto read = read_byte_array(c.text);
    if (c.error.empty()) {
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, c.bytes);
    } else {
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
    }
}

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

TEST(ReadByteArray, LargeArrayRoundTrips) {
    std::vector<unsigned char> expected(3 * 1024 * 1024);
    std::string text = "[";
    for (std::size_t i = 0; i < expected.size(); ++i) {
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
