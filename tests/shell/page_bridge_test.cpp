/*
 * Tests the text and bytes that pass between a page and the program. Coming in, a message is an
 * id, a command and JSON arguments on separate lines, and a posted body puts a layout line before
 * that and raw byte arrays after it. Going out, answers and events become script text that the
 * page runs. BodyReader stands in for the connection under the posted messages, and the last test
 * checks which addresses count as the program's own pages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/app_origin.h"
#include "shell/bridge/page_message.h"
#include "shell/bridge/page_script.h"

namespace velmora::shell::bridge {
namespace {

TEST(PageMessage, SplitsIdCommandAndArguments) {
    // The \\n inside the arguments is a backslash and an n, not a line break, and must come
    // through undecoded: splitting does not touch the JSON.
    const auto parsed = parse_page_message("17\nget_recording_status\n{\"a\":\"x\\ny\"}");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->id, 17u);
    EXPECT_EQ(parsed->command, "get_recording_status");
    EXPECT_EQ(parsed->arguments, "{\"a\":\"x\\ny\"}");

    // The arguments keep any further line breaks (pretty JSON, say).
    const auto multi = parse_page_message("3\nset_setting\n{\n\"key\": 1\n}");
    ASSERT_TRUE(multi.has_value());
    EXPECT_EQ(multi->arguments, "{\n\"key\": 1\n}");

    // In turn: nothing at all, lines missing, an id that is not a number, a negative id, an empty
    // id, an empty command, and an id too large for 64 bits.
    for (const auto* bad : {"", "17", "17\nname", "x\nname\n{}", "-1\nname\n{}", "\nname\n{}",
                            "5\n\n{}", "99999999999999999999999\nname\n{}"}) {
        EXPECT_FALSE(parse_page_message(bad).has_value()) << bad;
    }
}

// A posted body served from memory, optionally failing once `fail_at` bytes have been read.
class BodyReader {
  public:
    explicit BodyReader(std::string body, std::optional<std::size_t> fail_at = std::nullopt)
        : body_(std::move(body)), fail_at_(fail_at) {}

    // The returned function holds a pointer to this object, so the BodyReader must outlive it.
    // Each call goes on from where the last one stopped.
    ReadBody reader() {
        return [this](std::span<std::uint8_t> out) -> Result<std::size_t> {
            // Counts the bytes asked for, not those left, and fails before copying any. With
            // fail_at 30 and 28 bytes read, asking for 2 works and asking for 3 fails.
            if (fail_at_ && at_ + out.size() > *fail_at_) {
                return std::unexpected(std::string("the connection broke"));
            }
            // At the end of the body this is 0, which tells the caller that nothing is left. at_
            // never passes the size, so the subtraction cannot wrap.
            const auto n = std::min(out.size(), body_.size() - at_);
            std::memcpy(out.data(), body_.data() + at_, n);
            at_ += n;
            return n;
        };
    }

  private:
    std::string body_;
    std::optional<std::size_t> fail_at_;
    std::size_t at_ = 0;
};

// Built from the range, so zero bytes are kept; a C string would stop at the first one.
std::string bytes_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(PostedMessage, ReadsTheRequestAndEachByteArrayInOrder) {
    const std::string request = "12\ntranscribe_audio_unified\n{\"language\":\"sr\\n\"}";
    // Holds a zero, a line break and a bracket on purpose: the arrays must be cut by their listed
    // lengths, not by looking for a mark in the bytes.
    const std::vector<std::uint8_t> audio = {0, '\n', 255, '[', 7};
    // The layout line lists the request's length and then a key and length for each array. The
    // request and the arrays follow with nothing between them, so the last two bytes belong to
    // "second" and "empty" takes none.
    BodyReader body("[" + std::to_string(request.size()) +
                    R"(,["audioData",5],["empty",0],["second",2]])" + "\n" + request +
                    bytes_of(audio) + "\x01\x02");
    auto read = read_posted_message(body.reader());
    ASSERT_TRUE(read.has_value()) << read.error().error;
    EXPECT_EQ(read->id, 12u);
    EXPECT_EQ(read->command, "transcribe_audio_unified");
    EXPECT_EQ(read->arguments, R"({"language":"sr\n"})");
    EXPECT_EQ(read->bytes,
              (ByteArguments{{"audioData", audio}, {"empty", {}}, {"second", {1, 2}}}));
    // The 7 is the arrays' 5 + 0 + 2 bytes, counted on top of the JSON text.
    EXPECT_EQ(read->arguments_size(), read->arguments.size() + 7);

    // The request is 10 bytes long: 1 for the id, 5 for the name, 2 for the braces and 2 line
    // breaks.
    BodyReader without_arrays("[10]\n3\nget_x\n{}");
    auto plain = read_posted_message(without_arrays.reader());
    ASSERT_TRUE(plain.has_value()) << plain.error().error;
    EXPECT_EQ(plain->command, "get_x");
    EXPECT_TRUE(plain->bytes.empty());
}

TEST(PostedMessage, MalformedBodiesAreAnsweredWhenTheirIdIsKnown) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::size_t> fail_at;
        std::optional<std::uint64_t> id;  // whom the error can be answered to
    };
    const std::string request = "7\ntranscribe\n{}";  // 15 bytes
    // A bad layout leaves the id unknown even when the request behind it is whole, as with the
    // empty key. A key listed twice is found only after the request has been read, so that error
    // can be answered to 7.
    const Case cases[] = {
        {"empty body", "", {}, {}},
        {"no layout line", std::string(5000, '['), {}, {}},
        {"layout not JSON", "[15,\n" + request, {}, {}},
        {"layout not a list", "{}\n" + request, {}, {}},
        {"empty layout", "[]\n" + request, {}, {}},
        {"negative request length", "[-1]\n" + request, {}, {}},
        {"request length beyond any request", "[99999999999]\n" + request, {}, {}},
        {"length not a number",
         R"([15,["a","2"]])"
         "\n" +
             request + "xx",
         {},
         {}},
        {"key not a text",
         R"([15,[1,2]])"
         "\n" +
             request + "xx",
         {},
         {}},
        {"empty key",
         R"([15,["",2]])"
         "\n" +
             request + "xx",
         {},
         {}},
        {"request cut short", "[15]\n7\ntranscr", {}, {}},
        {"request without an id", "[14]\nx\ntranscribe\n{}", {}, {}},
        {"same key twice",
         R"([15,["a",1],["a",1]])"
         "\n" +
             request + "xy",
         {},
         7},
        {"bytes cut short",
         R"([15,["a",3]])"
         "\n" +
             request + "xy",
         {},
         7},
        {"more than listed",
         R"([15,["a",1]])"
         "\n" +
             request + "xy",
         {},
         7},
        {"arrays too large to take",
         R"([15,["a",300000000]])"
         "\n" +
             request,
         {},
         7},
        {"reading fails in the bytes",
         R"([15,["a",2]])"
         "\n" +
             request + "xy",
         30, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the row that fails at 30, the body is 13 bytes of layout line, 15 of request and 2 of
        // array, 30 in all. The request is therefore read before the failure, and the id is known.
        BodyReader body(c.body, c.fail_at);
        const auto read = read_posted_message(body.reader());
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().id, c.id);
        EXPECT_FALSE(read.error().error.empty());
    }
}

TEST(PageScript, ResolvesWithJsonAndRejectsWithPlainText) {
    // The leading test of window.__VELMORA__ makes the script do nothing in a page where that
    // object is not set.
    EXPECT_EQ(answer_script(4, CommandResult(json::Json{{"ok", true}})),
              R"(window.__VELMORA__ && window.__VELMORA__.answer(4, true, {"ok":true});)");
    EXPECT_EQ(answer_script(5, CommandResult(json::Json("Snimanje u toku..."))),
              R"(window.__VELMORA__ && window.__VELMORA__.answer(5, true, "Snimanje u toku...");)");
    // An error travels as a JSON string, so its quotes and line break are escaped and cannot end
    // the script's string early. The closing tag is left as it is.
    EXPECT_EQ(
        answer_script(6, CommandResult(std::unexpected("Audio data is \"empty\"\n</script>"))),
        "window.__VELMORA__ && window.__VELMORA__.answer(6, false, "
        "\"Audio data is \\\"empty\\\"\\n</script>\");");
}

TEST(PageScript, EscapesLineSeparatorsAndBadUtf8) {
    // U+2028 and U+2029 are legal in JSON but end a line in older JavaScript, so they are written
    // as escapes. The two bytes C4 8D are good UTF-8 and pass unchanged.
    const auto script = event_script("device-change", json::Json("a\u2028b\u2029c\xC4\x8D"));
    EXPECT_EQ(script,
              "window.__VELMORA__ && window.__VELMORA__.event(\"device-change\", "
              "\"a\\u2028b\\u2029c\xC4\x8D\");");
    // C3 opens a two-byte character and a space cannot complete it, so the byte is replaced by
    // U+FFFD, which is EF BF BD, and the rest of the text is kept.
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
    // Scheme and host must match exactly. A longer host that merely starts with localhost, an
    // added port or a scheme in capitals is refused, while the path and query are free and may be
    // absent.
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
    // A leading slash is optional and is not doubled.
    EXPECT_EQ(app_page_uri("index.html?window=help"), "velmora://localhost/index.html?window=help");
    EXPECT_EQ(app_page_uri("/index.html"), "velmora://localhost/index.html");
}

}  // namespace
}  // namespace velmora::shell::bridge
