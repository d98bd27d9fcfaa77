/*
 * Calls the API commands by name with raw JSON arguments, as the shell would, and checks the
 * answer or error text together with what reached the backend. The fixture registers them with the
 * services of BackendTest, so the reply scripted in backend and the state set on converter decide
 * what a command meets, and both must be set before the call. backend.requests() then shows what
 * was sent, and its count shows that a refused call sent nothing. The last test builds its own
 * backend, registry and shell for each case, because it ends the shell's requests while one is
 * still open.
 */
#include "api/api_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "api/backend_shutdown.h"
#include "backend_fixture.h"
#include "common/log_capture.h"
#include "support/command_call.h"

namespace velmora::api {
namespace {

using testing::BackendTest;
using ::testing::StartsWith;

// BackendTest is constructed first, so services is already filled when the constructor body
// registers the commands.
class ApiCommandsTest : public BackendTest {
  protected:
    ApiCommandsTest() { register_api_commands(registry, services); }

    // The arguments stay JSON text, so a test can leave out a key or give a value of the wrong
    // type and see the registry's own error.
    shell::CommandResult call(const std::string& name, const std::string& arguments) {
        return test_support::call_command(registry, app, name, arguments, "overlay");
    }

    shell::CommandRegistry registry;
};

TEST_F(ApiCommandsTest, RegistersTheSevenCommandsAsTasks) {
    const struct {
        const char* name;
        bool app_handle;
        std::vector<std::string_view> arguments;
    } expected[] = {
        {"summarize_text_authenticated", true, {"request"}},
        {"summarize_text_unified", true, {"request"}},
        {"summarize_text_with_retry_authenticated", true, {"request"}},
        {"test_cyrillic_conversion", false, {"testText"}},
        {"transcribe_audio_authenticated", true, {"audioData"}},
        // The page says how long it recorded, to be held against the recording.
        {"transcribe_audio_unified", true, {"audioData", "recordedMs"}},
        {"transcribe_audio_with_retry_authenticated", true, {"audioData"}},
    };
    // The lookups below only visit the listed names; this count is what catches a command
    // registered beyond them.
    ASSERT_EQ(registry.names().size(), std::size(expected));
    for (const auto& e : expected) {
        const auto* definition = registry.find(e.name);
        // Must stop the test, since the pointer is dereferenced in the next lines.
        ASSERT_NE(definition, nullptr) << e.name;
        EXPECT_EQ(definition->takes_app_handle, e.app_handle) << e.name;
        EXPECT_EQ(definition->mode, shell::RunMode::Task) << e.name;
        // The keys are compared as a list, so their order counts too: audioData has to come before
        // recordedMs.
        std::vector<std::string_view> keys;
        for (const auto& argument : definition->arguments) {
            keys.push_back(argument.key);
        }
        EXPECT_EQ(keys, e.arguments) << e.name;
    }
}

TEST_F(ApiCommandsTest, TranscriptionCommandsDecodeTheByteArray) {
    backend.reply_json("/api/transcribe", 200, R"({"text":"Добро јутро"})");
    const auto answer = call("transcribe_audio_unified", R"({"audioData":[0,255,13,10,65]})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::compact(*answer), R"({"text":"Dobro jutro"})");
    // The length 5 is given because the literal begins with a NUL, which would otherwise end the
    // string at once. The array 0,255,13,10,65 has to arrive as the bytes 00 FF 0D 0A 41, with no
    // line ending changed.
    EXPECT_NE(backend.requests().at(0).body.find(std::string("\x00\xff\r\nA", 5)),
              std::string::npos);

    EXPECT_EQ(call("transcribe_audio_unified", "{}").error(),
              "command transcribe_audio_unified missing required key audioData");
    // recordedMs may be left out, as the first call did, but a value that is present must have the
    // right type.
    EXPECT_THAT(call("transcribe_audio_unified", R"({"audioData":[1],"recordedMs":"6 s"})").error(),
                StartsWith("invalid args `recordedMs` for command `transcribe_audio_unified`: "));
    // 256 is one more than a byte can hold; it is refused, not wrapped round to 0.
    EXPECT_THAT(call("transcribe_audio_with_retry_authenticated", R"({"audioData":[256]})").error(),
                StartsWith("invalid args `audioData` for command "
                           "`transcribe_audio_with_retry_authenticated`: "));
    // Still the one request of the first call: the three calls with bad arguments were refused
    // before any sending.
    EXPECT_EQ(backend.request_count(), 1u);
}

TEST_F(ApiCommandsTest, TheUnifiedTranscriptionHoldsTheRecordingAgainstTheTimeRecorded) {
    backend.reply_json("/api/transcribe", 200, R"({"text":"Kašalj"})");
    converter->plays(2.8);
    // Has to exist before the call, or the warning would be logged with nothing capturing it.
    logging::LogCapture logs;
    // An MP4 recording (its ftyp box) of 2.8 s from a recording the page ran for 6 s.
    const auto answer = call("transcribe_audio_unified",
                             R"({"audioData":[0,0,0,24,102,116,121,112,105,115,111,53,0,0,2,0],)"
                             R"("recordedMs":6000})");
    ASSERT_TRUE(answer) << answer.error();
    // 6000 ms is shown as 6.0 s, and 6.0 - 2.8 leaves the 3.2 s reported. The gap is only a
    // warning: the command still succeeds with the text, and one request goes out.
    EXPECT_TRUE(
        logs.has(spdlog::level::warn,
                 "⚠️ Recording plays 2.8 s of the 6.0 s recorded: 3.2 s missing at its end"));
    EXPECT_EQ(backend.request_count(), 1u);
}

// An empty array still goes to the backend here, and an empty text coming back is an answer, not
// an error.
TEST_F(ApiCommandsTest, TheSingleRequestCommandChecksNoSize) {
    backend.reply_json("/api/transcribe", 200, R"({"text":""})");
    const auto answer = call("transcribe_audio_authenticated", R"({"audioData":[]})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::compact(*answer), R"({"text":""})");
    EXPECT_EQ(backend.request_count(), 1u);
}

TEST_F(ApiCommandsTest, TheSingleRequestCommandSendsWebmOrNothing) {
    backend.reply_json("/api/transcribe", 200, R"({"text":"ok"})");
    ASSERT_TRUE(call("transcribe_audio_authenticated", R"({"audioData":[102,116,121,112]})"));
    ASSERT_EQ(backend.request_count(), 1u);
    // The body must hold the input "ftyp" (102,116,121,112) behind the four bytes that open an
    // EBML file such as WebM, which shows that the converter's output was sent and not the input.
    // The literal is split because f is a hex digit and would be read as part of the \xA3 escape.
    EXPECT_NE(backend.requests().at(0).body.find("\x1A\x45\xDF\xA3"
                                                 "ftyp"),
              std::string::npos);

    converter->fail("not-linked (qtdemux0)");
    // The converter's own message is passed on behind a fixed text, so the cause stays visible to
    // the caller.
    EXPECT_EQ(call("transcribe_audio_authenticated", R"({"audioData":[1,2,3]})").error(),
              "Audio data is not a recording that can be converted to WebM: not-linked (qtdemux0)");
    // The failed conversion added no request, yet the converter was called both times.
    EXPECT_EQ(backend.request_count(), 1u);
    EXPECT_EQ(converter->calls(), 2);
}

TEST_F(ApiCommandsTest, SummaryCommandsSendOnlyTheTextAndAnswerInFieldOrder) {
    // The reply has its keys in reverse order and one value in Cyrillic; the answer must come out
    // in field order and in Latin.
    backend.reply_json("/api/summarize", 200,
                       R"({"predlogTerapije":"Терапија","klinickiNalaz":"b","anamneza":"a"})");
    const auto answer =
        call("summarize_text_unified", R"({"request":{"text":"Pacijent","extra":[1,2]}})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::compact(*answer),
              R"({"anamneza":"a","klinickiNalaz":"b","predlogTerapije":"Terapija"})");
    // The key "extra" was accepted in the argument but must not travel to the backend.
    EXPECT_EQ(backend.requests().at(0).body, R"({"text":"Pacijent"})");

    EXPECT_THAT(call("summarize_text_authenticated", R"({"request":{"txt":"x"}})").error(),
                StartsWith("invalid args `request` for command `summarize_text_authenticated`: "
                           "missing field `text`"));
}

TEST_F(ApiCommandsTest, CyrillicTestCommandTracesWhatItFinds) {
    logging::LogCapture capture;
    // Four characters but seven bytes in UTF-8, since each Cyrillic letter takes two; the traced
    // length 4 therefore counts characters. The count of 3 includes the repeated ћ.
    const auto answer = call("test_cyrillic_conversion", R"({"testText":"ћућ!"})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, json::Json("ćuć!"));
    // All captured lines are compared as one list, so an additional line, for instance one with
    // the text in it, fails the test as well.
    std::vector<std::string> messages;
    for (const auto& line : capture.lines()) {
        messages.push_back(line.message);
    }
    // The text may be a real note: only its length and the count of letters found are traced.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "🧪 TESTING CYRILLIC CONVERSION", "Input: <redacted, 4 chars>",
                            "🔍 Detected Cyrillic characters: 3", "Output: <redacted, 4 chars>"}));
}

// A backend that takes the request and never answers holds every command only until the program
// ends, not for the minutes of its deadline; and nothing is tried again afterwards.
TEST_F(ApiCommandsTest, TheProgramsEndStopsRequestsTheBackendNeverAnswers) {
    const struct {
        const char* command;
        const char* path;
        const char* arguments;
    } cases[] = {
        {"transcribe_audio_authenticated", "/api/transcribe", R"({"audioData":[102,116,121,112]})"},
        {"transcribe_audio_with_retry_authenticated", "/api/transcribe", R"({"audioData":[1,2]})"},
        {"transcribe_audio_unified", "/api/transcribe", R"({"audioData":[1,2]})"},
        {"summarize_text_authenticated", "/api/summarize", R"({"request":{"text":"t"}})"},
        {"summarize_text_with_retry_authenticated", "/api/summarize",
         R"({"request":{"text":"t"}})"},
        {"summarize_text_unified", "/api/summarize", R"({"request":{"text":"t"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A new backend for each case lets the counts below start from zero.
        fakes::FakeBackend silent;
        services.access.base_url = [&silent] { return silent.url(); };
        shell::CommandRegistry commands;
        register_api_commands(commands, services);
        fakes::FakeShell ending;
        silent.reply("POST", c.path, {.hold = true});
        // Declared before the thread: if an assertion returns early, the jthread is destroyed and
        // joined first, while answer still exists for it to write to.
        shell::CommandResult answer;
        std::jthread call([&] {
            answer =
                test_support::call_command(commands, ending, c.command, c.arguments, "overlay");
        });
        // The stop must come after the request has arrived. Stopping earlier could end the command
        // before it sent anything, and the count of one would not hold.
        ASSERT_TRUE(silent.wait_for_requests(1));
        stop_backend_requests(ending);
        // The join puts the thread's write to answer before the reads below.
        call.join();
        ASSERT_FALSE(answer);
        // One request also for the commands that retry: the stop must not count as a failure worth
        // another attempt.
        EXPECT_EQ(silent.request_count(), 1u);
        EXPECT_EQ(silent.held(), 1u);
    }
}

}  // namespace
}  // namespace velmora::api
