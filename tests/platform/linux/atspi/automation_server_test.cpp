/*
 * Drives AutomationServer in two ways: with JSON requests handed straight to answer, and with raw
 * frames sent over a socket pair to serve_connection on a thread. The fixture's fake automation
 * and keyboard stand behind the server, so the tests can see what a request did to them. A client
 * names an element by the handle that focused_element gave out, and the server holds it until a
 * request releases it. A bad request gets an error answer and the connection goes on; a broken
 * frame ends the connection.
 */
#include "platform/linux/atspi_helper/automation_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "common/file_descriptor.h"
#include "fakes/fake_automation.h"
#include "platform/linux/atspi/helper_protocol.h"

namespace velmora::platform::atspi {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class AutomationServerTest : public testing::Test {
  protected:
    // The constructor body runs after all the members below are built, so the field already exists
    // when it gets the focus.
    AutomationServerTest() { automation.focus(field); }

    std::uint64_t focused_handle() {
        const auto answer = server.answer(json{{"op", "focused_element"}});
        // at throws when the answer is an error, so a test never goes on with a made-up handle.
        return answer.at("ok").at("handle").get<std::uint64_t>();
    }

    std::shared_ptr<fakes::FakeElementState> field = fakes::make_field("entry", "Pacijent");
    fakes::FakeAutomation automation;
    // The keyboard refers to automation and the server to both, so they must stay declared in this
    // order.
    fakes::FakeKeyboard keyboard{automation};
    AutomationServer server{automation, keyboard};
};

TEST_F(AutomationServerTest, RequestsThatCannotBeServedAreRefusedWithAnError) {
    // A handle that really is held, so the requests using it fail for the fault named in their
    // label and not for an unknown element. The character 0x110000 is one past the last Unicode
    // code point, 0x10FFFF.
    const auto handle = focused_handle();
    const std::vector<std::pair<const char*, json>> requests = {
        {"not an object", json::array({"focused_element"})},
        {"no operation", json{{"element", handle}}},
        {"operation not text", json{{"op", 5}}},
        {"unknown operation", json{{"op", "element.delete"}, {"element", handle}}},
        {"element without a number", json{{"op", "element.name"}}},
        {"element number as text", json{{"op", "element.name"}, {"element", "1"}}},
        {"key that does not exist", json{{"op", "keyboard.press"}, {"key", "Escape"}}},
        {"character beyond Unicode",
         json{{"op", "keyboard.type_character"}, {"character", 0x110000}}},
        {"character as text", json{{"op", "keyboard.type_character"}, {"character", "a"}}},
        {"new value missing", json{{"op", "value.set"}, {"element", handle}}},
        {"a request of the select path that is gone",
         json{{"op", "range.select"}, {"element", handle}}},
    };
    for (const auto& [label, request] : requests) {
        const auto answer = decode_answer(server.answer(request));
        EXPECT_EQ(answer.kind, DecodedAnswer::Kind::Error) << label;
        EXPECT_EQ(answer.error.code, text_insertion::kErrorFail) << label;
    }
    // A refusal must come before any effect: no key was pressed and the field keeps its text.
    EXPECT_TRUE(keyboard.events().empty());
    EXPECT_EQ(field->value, "Pacijent");
}

TEST_F(AutomationServerTest, ReleasedElementsAreForgotten) {
    const auto first = focused_handle();
    const auto second = focused_handle();
    // The same field asked for twice gets two handles, each held and released on its own.
    EXPECT_NE(first, second);
    EXPECT_EQ(server.held_elements(), 2u);

    // Releases ride on any request, answered or refused.
    (void)server.answer(json{{"op", "element.name"}, {"element", second}, {"release", {first}}});
    EXPECT_EQ(server.held_elements(), 1u);
    const auto gone =
        decode_answer(server.answer(json{{"op", "element.name"}, {"element", first}}));
    EXPECT_EQ(gone.kind, DecodedAnswer::Kind::Error);
    // A released handle has its own error code, unlike the general failure given to malformed
    // requests.
    EXPECT_EQ(gone.error.code, text_insertion::kErrorElementNotAvailable);

    (void)server.answer(json{{"op", "release"}, {"release", {second, 999}}});
    // 999 was never given out; it is passed over and does not keep the second handle from being
    // released.
    EXPECT_EQ(server.held_elements(), 0u);
}

// A connection served on a thread, fed raw bytes.
class ServedConnection {
  public:
    // The thread captures this and starts only once both descriptors are set; the server must
    // outlive the connection.
    explicit ServedConnection(AutomationServer& server) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        ours_.reset(ends[0]);
        theirs_.reset(ends[1]);
        thread_ = std::thread([this, &server] {
            serve_connection(theirs_.get(), server);
            // As the helper does when it leaves.
            theirs_.reset();
            // Written before the thread ends and read only after joining it, so a plain bool is
            // enough.
            ended_ = true;
        });
    }
    ~ServedConnection() {
        // Closing our end first lets the serving thread see the end of the stream; joining first
        // could wait forever.
        ours_.reset();
        thread_.join();
    }
    void send_raw(const std::string& bytes) {
        // MSG_NOSIGNAL turns a send to a closed peer into a failed check instead of a signal that
        // kills the test program.
        ASSERT_EQ(::send(ours_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::expected<std::string, FrameFailure> next_answer() {
        // The five seconds turn a missing answer into a failure instead of a hang.
        return read_frame(ours_.get(), std::chrono::steady_clock::now() + 5s);
    }
    // The server has closed the connection.
    void close_ours() { ours_.reset(); }
    bool ended() {
        thread_.join();
        // A thread can be joined only once, so an empty one takes its place for the destructor to
        // join.
        thread_ = std::thread([] {});
        return ended_;
    }

  private:
    FileDescriptor ours_;
    FileDescriptor theirs_;
    bool ended_ = false;
    std::thread thread_;
};

TEST_F(AutomationServerTest, GarbageInAFrameIsAnsweredAndTheConnectionGoesOn) {
    ServedConnection connection(server);
    // The frames themselves are well formed, so the server knows where the next one starts. The
    // contents are cut-off JSON, bytes that are not UTF-8, an empty frame, and valid JSON that is
    // not an object.
    for (const std::string garbage : {"{\"op\":", "\xff\xfe", "", "null"}) {
        connection.send_raw(frame_header(garbage.size()) + garbage);
        auto answer = connection.next_answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(decode_answer(json::parse(*answer)).kind, DecodedAnswer::Kind::Error);
    }
    const std::string request = R"({"op":"foreground_window_title"})";
    connection.send_raw(frame_header(request.size()) + request);
    auto answer = connection.next_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(decode_answer(json::parse(*answer)).kind, DecodedAnswer::Kind::Ok);
}

TEST_F(AutomationServerTest, BrokenFramesEndTheConnection) {
    // The first case sends only a header, one byte over the limit, so the length alone must be
    // refused. The second announces 100 bytes and sends 5, leaving 95 due when the peer closes.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"oversized", frame_header(kMaxFrameBytes + 1)},
        {"truncated", frame_header(100) + "{\"op\""},
    };
    for (const auto& [label, bytes] : cases) {
        ServedConnection connection(server);
        connection.send_raw(bytes);
        if (std::string_view(label) == "truncated") {
            // A peer that leaves in the middle of a frame.
            connection.close_ours();
        } else {
            // No answer: the stream cannot be read on from here.
            EXPECT_FALSE(connection.next_answer()) << label;
        }
        // In the oversized case our end is still open here, so the server has to leave by itself
        // for the join to return.
        EXPECT_TRUE(connection.ended()) << label;
    }
}

}  // namespace
}  // namespace velmora::platform::atspi
