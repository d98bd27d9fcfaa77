#include <gtest/gtest.h>

#include "shell/bridge/app_origin.h"
#include "shell/bridge/page_message.h"
#include "shell/bridge/page_script.h"

namespace velmora::shell::bridge {
namespace {

TEST(PageMessage, SplitsIdCommandAndArguments) {
    const auto parsed = parse_page_message("17\nget_recording_status\n{\"a\":\"x\\ny\"}");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->id, 17u);
    EXPECT_EQ(parsed->command, "get_recording_status");
    EXPECT_EQ(parsed->arguments, "{\"a\":\"x\\ny\"}");

    // The arguments keep any further line breaks (pretty JSON, say).
    const auto multi = parse_page_message("3\nset_setting\n{\n\"key\": 1\n}");
    ASSERT_TRUE(multi.has_value());
    EXPECT_EQ(multi->arguments, "{\n\"key\": 1\n}");

    for (const auto* bad : {"", "17", "17\nname", "x\nname\n{}", "-1\nname\n{}", "\nname\n{}",
                            "5\n\n{}", "99999999999999999999999\nname\n{}"}) {
        EXPECT_FALSE(parse_page_message(bad).has_value()) << bad;
    }
}

TEST(PageScript, ResolvesWithJsonAndRejectsWithPlainText) {
    EXPECT_EQ(answer_script(4, CommandResult(json::Json{{"ok", true}})),
              R"(window.__VELMORA__ && window.__VELMORA__.answer(4, true, {"ok":true});)");
    EXPECT_EQ(answer_script(5, CommandResult(json::Json("Snimanje u toku..."))),
              R"(window.__VELMORA__ && window.__VELMORA__.answer(5, true, "Snimanje u toku...");)");
    EXPECT_EQ(
        answer_script(6, CommandResult(std::unexpected("Audio data is \"empty\"\n</script>"))),
        "window.__VELMORA__ && window.__VELMORA__.answer(6, false, "
        "\"Audio data is \\\"empty\\\"\\n</script>\");");
}

TEST(PageScript, EscapesLineSeparatorsAndBadUtf8) {
    const auto script = event_script("device-change", json::Json("a\u2028b\u2029c\xC4\x8D"));
    EXPECT_EQ(script,
              "window.__VELMORA__ && window.__VELMORA__.event(\"device-change\", "
              "\"a\\u2028b\\u2029c\xC4\x8D\");");
    const auto broken = answer_script(1, CommandResult(std::unexpected("bad \xC3 byte")));
    EXPECT_NE(broken.find("bad \xEF\xBF\xBD byte"), std::string::npos) << broken;
    EXPECT_EQ(event_script("overlay-toggle", json::Json(false)),
              R"(window.__VELMORA__ && window.__VELMORA__.event("overlay-toggle", false);)");
}

TEST(AppOrigin, OnlyOurSchemeAndHost) {
    struct Case {
        std::string_view uri;
        bool ours;
    };
    const Case cases[] = {
        {"velmora://localhost/index.html", true},
        {"velmora://localhost/index.html?window=help", true},
        {"velmora://localhost", true},
        {"velmora://localhost/", true},
        {"velmora://localhost.evil.example/index.html", false},
        {"velmora://localhost:8080/index.html", false},
        {"velmora://other/index.html", false},
        {"http://localhost/index.html", false},
        {"about:blank", false},
        {"", false},
        {"VELMORA://localhost/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_app_origin(c.uri), c.ours) << c.uri;
    }
    EXPECT_EQ(app_page_uri("index.html?window=help"), "velmora://localhost/index.html?window=help");
    EXPECT_EQ(app_page_uri("/index.html"), "velmora://localhost/index.html");
}

}  // namespace
}  // namespace velmora::shell::bridge
