/*
 * Fixes the exact text of the two writers, `pretty` and `compact`, for insertion-ordered and
 * key-sorted values.
 */
#include <gtest/gtest.h>

#include "common/json.h"

namespace velmora::json {
namespace {

TEST(PrettyWriter, TwoSpaceIndentAndNoNewlineAfterClosingBrace) {
    OrderedJson value = OrderedJson::object();
    value["a"] = true;
    value["b"] = nullptr;
    EXPECT_EQ(pretty(value), "{\n  \"a\": true,\n  \"b\": null\n}");
}

// Empty containers stay on one line as `{}` and `[]`, and 2.0 keeps its fraction so that it reads
// back as floating point.
TEST(PrettyWriter, NestedContainersAndUtf8KeptRaw) {
    OrderedJson value = OrderedJson::object();
    value["list"] = {1, 2.0};
    value["empty"] = OrderedJson::object();
    value["none"] = OrderedJson::array();
    value["text"] = "Klinički šđčćž";
    EXPECT_EQ(pretty(value),
              "{\n  \"list\": [\n    1,\n    2.0\n  ],\n  \"empty\": {},\n  \"none\": [],\n"
              "  \"text\": \"Klinički šđčćž\"\n}");
}

TEST(PrettyWriter, UnorderedValueWritesKeysSorted) {
    const Json value{{"b", 1}, {"a", "č"}};
    EXPECT_EQ(pretty(value), "{\n  \"a\": \"č\",\n  \"b\": 1\n}");
}

TEST(CompactWriter, NoWhiteSpaceAndOnlyNeededEscapes) {
    OrderedJson value = OrderedJson::object();
    value["text"] = "č \"q\" \\ \n\x01";
    value["n"] = -3;
    value["f"] = 0.5;
    EXPECT_EQ(compact(value), R"({"text":"č \"q\" \\ \n\u0001","n":-3,"f":0.5})");
    EXPECT_EQ(compact(Json{{"b", nullptr}, {"a", false}}), R"({"a":false,"b":null})");
}

}  // namespace
}  // namespace velmora::json
