/*
 * Checks the wire format between the program and its helper: length-prefixed frames on a stream
 * socket, and the JSON answers and rectangles sent as their bodies. The frame tests write into one
 * end of a fresh socket pair and read from the other under a deadline, so a call that would hang
 * ends as a TimedOut failure instead. The answer tests need no socket: they build answers,
 * well-formed or broken, and check what the decoder makes of them.
 */
#include "platform/linux/atspi/helper_protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/file_descriptor.h"

namespace velmora::platform::atspi {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The deadline is a point in time, so it is taken anew for each call; one kept for a whole test
// would run out across its steps.
Deadline soon() {
    return std::chrono::steady_clock::now() + 2s;
}

// Both ends belong to this process, so a test plays a peer going away by resetting one of them.
class SocketPair {
  public:
    SocketPair() {
        int ends[2];
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        near.reset(ends[0]);
        far.reset(ends[1]);
    }
    // Raw bytes, as a broken peer would send them.
    void send_raw(const std::string& bytes) {
        ASSERT_EQ(::send(far.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    FileDescriptor near;
    FileDescriptor far;
};

TEST(HelperFrames, BodiesArriveWhole) {
    // The empty body is a whole frame of length zero, not an end of stream. The second text has
    // multi-byte characters and a newline, so the length must count bytes and a line end must not
    // end the frame.
    const std::vector<std::string> bodies = {
        "", R"({"op":"element.name","element":7})", "Klinički nalaz: šđčćž\nŠĐČĆŽ",
        std::string(3u * 1024u * 1024u, 'x'),  // larger than a socket buffer
    };
    for (const auto& body : bodies) {
        SocketPair pair;
        std::expected<void, FrameFailure> written;
        // A large frame fills the socket: the reader must run at the same time.
        std::thread writer([&] { written = write_frame(pair.far.get(), body, soon()); });
        auto read = read_frame(pair.near.get(), soon());
        // Joined before any assertion: a failing ASSERT returns at once, and destroying a thread
        // still joinable would terminate the process. The join also makes it safe to read what the
        // writer stored.
        writer.join();
        ASSERT_TRUE(written) << body.size();
        ASSERT_TRUE(read) << body.size();
        EXPECT_EQ(*read, body);
    }
}

TEST(HelperFrames, BrokenStreamsAreToldApart) {
    struct Case {
        const char* label;
        std::string bytes;
        bool close_after;
        FrameFailure expected;
    };
    // A header of 10 followed by "abc" leaves seven bytes owing: Truncated if the peer closes,
    // TimedOut if it stays open. The TooLarge rows send no body and keep the socket open, so the
    // reader must refuse on the length alone. The two NUL bytes need an explicit size, or the
    // string would be empty.
    const std::vector<Case> cases = {
        {"closed between frames", "", true, FrameFailure::Closed},
        {"closed inside the length", std::string("\0\0", 2), true, FrameFailure::Truncated},
        {"closed inside the body", frame_header(10) + "abc", true, FrameFailure::Truncated},
        {"longer than allowed", frame_header(kMaxFrameBytes + 1), false, FrameFailure::TooLarge},
        {"largest length there is", "\xff\xff\xff\xff", false, FrameFailure::TooLarge},
        {"nothing arrives", "", false, FrameFailure::TimedOut},
        {"the body never ends", frame_header(10) + "abc", false, FrameFailure::TimedOut},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        if (!c.bytes.empty()) {
            pair.send_raw(c.bytes);
        }
        if (c.close_after) {
            pair.far.reset();
        }
        // Kept short because the TimedOut rows wait it out in full.
        auto read = read_frame(pair.near.get(), std::chrono::steady_clock::now() + 50ms);
        ASSERT_FALSE(read) << c.label;
        EXPECT_EQ(read.error(), c.expected) << c.label;
    }
}

TEST(HelperFrames, WritingRefusesOversizedBodiesAndGoneReaders) {
    SocketPair pair;
    // Nothing reads the near end here, so the body must be refused by its size before the socket
    // fills.
    const auto oversized =
        write_frame(pair.far.get(), std::string(kMaxFrameBytes + 1, 'x'), soon());
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error(), FrameFailure::TooLarge);

    // The reader left: an error, and no SIGPIPE ends this process.
    pair.near.reset();
    const auto orphaned = write_frame(pair.far.get(), "{}", soon());
    ASSERT_FALSE(orphaned);
    EXPECT_EQ(orphaned.error(), FrameFailure::Closed);
}

TEST(HelperAnswers, DecodeEveryShape) {
    using Kind = DecodedAnswer::Kind;
    struct Case {
        const char* label;
        json answer;
        Kind kind;
    };
    // Error codes are unsigned 32-bit numbers: 0x80040201 has its top bit set and must pass, while
    // -5 and 0x100000000, one past the largest, must not.
    const std::vector<Case> cases = {
        {"ok without value", ok_answer(), Kind::Ok},
        {"ok string", ok_answer("šđčćž"), Kind::Ok},
        {"ok bool", ok_answer(true), Kind::Ok},
        {"error", error_answer({"Element not available", 0x80040201}), Kind::Error},
        {"key error", key_error_answer("No key code for Tab"), Kind::KeyError},
        {"not an object", json::array({1}), Kind::Malformed},
        {"two answers at once", json{{"ok", 1}, {"key_error", "x"}}, Kind::Malformed},
        {"unknown answer", json{{"maybe", 1}}, Kind::Malformed},
        {"error without code", json{{"error", {{"description", "x"}}}}, Kind::Malformed},
        {"error with a negative code", json{{"error", {{"description", "x"}, {"code", -5}}}},
         Kind::Malformed},
        {"error code over 32 bits",
         json{{"error", {{"description", "x"}, {"code", 0x1'0000'0000ull}}}}, Kind::Malformed},
        {"error as text", json{{"error", "x"}}, Kind::Malformed},
        {"key error not text", json{{"key_error", 3}}, Kind::Malformed},
        {"outcome not a flag",
         json{{"error", {{"description", "x"}, {"code", 5}, {"outcome_unknown", "yes"}}}},
         Kind::Malformed},
    };
    for (const auto& c : cases) {
        // Through text, as the socket carries it.
        const auto decoded = decode_answer(json::parse(c.answer.dump()));
        EXPECT_EQ(decoded.kind, c.kind) << c.label;
    }
    // An error keeps whether the call may have taken effect.
    const auto error = decode_answer(
        json::parse(error_answer(text_insertion::timed_out_error("Timed out")).dump()));
    EXPECT_EQ(error.error.description, "Timed out");
    EXPECT_EQ(error.error.code, 0x800705B4u);
    EXPECT_TRUE(error.error.outcome_unknown);
    const auto refusal =
        decode_answer(json::parse(error_answer({"Element not available", 0x80040201}).dump()));
    EXPECT_FALSE(refusal.error.outcome_unknown);
    const auto text = decode_answer(json::parse(ok_answer("šđčćž").dump()));
    EXPECT_EQ(text.value, "šđčćž");
    EXPECT_EQ(decode_answer(key_error_answer("No key code for Tab")).key_error,
              "No key code for Tab");
}

TEST(HelperAnswers, RectanglesKeepTheirEdges) {
    // Negative edges and the largest signed 32-bit value must come back unchanged.
    const text_insertion::Rect rect{-1920, -5, 2147483647, 40};
    EXPECT_EQ(rect_from_json(json::parse(rect_to_json(rect).dump())), rect);
    // Too few numbers, text, a fraction and an object are each refused whole, not rounded or
    // filled in.
    for (const auto& broken : {json::array({1, 2, 3}), json::array({1, 2, 3, "4"}),
                               json::array({1, 2, 3, 4.5}), json{{"left", 1}}}) {
        EXPECT_FALSE(rect_from_json(broken)) << broken.dump();
    }
}

}  // namespace
}  // namespace velmora::platform::atspi
