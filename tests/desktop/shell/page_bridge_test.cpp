// The GTK shell in this process with the real embedded page: the bridge from the page's side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/overlay_state.h"
#include "app/recording_status.h"
#include "app/state_commands.h"
#include "common/json.h"
#include "desktop/support/in_process_shell.h"
#include "shell/gtk/testing/page_probe.h"

namespace velmora {
namespace {

// What a command received as bytes: its length and a checksum the page computes the same way.
shell::CommandResult describe_bytes(shell::CommandContext& context) {
    // The same command serves both forms of a call: byte arrays posted after the request text, and
    // a plain JSON array such as [0, 255] inside the arguments, which gives length 2.
    const auto bytes = context.args.take_bytes("audioData");
    // Unsigned arithmetic wraps modulo 2^32, which the page reproduces with Math.imul and >>> 0; a
    // signed or wider type here would part from the page's sum on long input.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Multiplying by 31 makes the order of bytes count, and adding the index makes runs of
        // zeros count. For the bytes 0, 201, 146 the sum goes 0, then 0 + 201 + 1 = 202, then 202
        // * 31 + 146 + 2 = 6410.
        sum = sum * 31u + bytes[i] + static_cast<std::uint32_t>(i & 0xff);
    }
    return json::Json{
        {"length", bytes.size()}, {"checksum", sum}, {"label", context.args.string("label")}};
}

// Posts a call with byte arrays as the page's bridge does: a layout line, the request text, then
// the bytes; answers the status of the post and the call's answer.
const char* const kPostBytes = R"(
    const checksum = (bytes) => {
      let sum = 0;
      for (let i = 0; i < bytes.length; i++) sum = (Math.imul(sum, 31) + bytes[i] + (i & 0xff)) >>> 0;
      return sum;
    };
    const pattern = (size, seed) => {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * seed + (i >> 11)) & 255;
      return bytes;
    };
    const post = async (id, command, args, arrays, layoutText) => {
      const encoder = new TextEncoder();
      const request = encoder.encode(`${id}\n${command}\n${JSON.stringify(args)}`);
      const layout = encoder.encode(
        (layoutText ?? JSON.stringify([request.length, ...arrays.map(([k, v]) => [k, v.length])])) + '\n');
      const size = arrays.reduce((n, [, v]) => n + v.length, layout.length + request.length);
      const body = new Uint8Array(size);
      body.set(layout, 0);
      body.set(request, layout.length);
      let at = layout.length + request.length;
      for (const [, v] of arrays) { body.set(v, at); at += v.length; }
      const hooks = window.__VELMORA__;
      const seen = { answered: false };
      const answered = new Promise((resolve) => {
        const previous = hooks.answer;
        hooks.answer = (answerId, ok, value) => {
          if (answerId !== id) return previous(answerId, ok, value);
          hooks.answer = previous;
          seen.answered = true;
          resolve({ ok, value });
        };
      });
      const response = await fetch('/__bridge__/call', {
        method: 'POST', body, headers: { 'Content-Type': 'application/x-Velmora-call' } });
      return { status: response.status, text: await response.text(), answered, seen };
    };
)";

// One shell for the whole suite.
class PageBridgeTest : public ::testing::Test {
  protected:
    // Runs once before the first test, so what a test changes in a page or window stays for the
    // tests after it. A test that replaces a window's page has to put the app's page back.
    static void SetUpTestSuite() {
        desktop_testing::ShellSetup setup;
        setup.register_commands = [](shell::CommandRegistry& registry) {
            app::register_state_commands(registry);
            app::register_recording_status_commands(registry,
                                                    std::make_shared<app::RecordingStatus>());
            // The field table is what the malformed calls are checked against: bytes sent for
            // `label` fail because it is declared a String. The `true` after its type goes with a
            // field that may be left out, as several calls below do and still expect ok.
            registry.add(
                {"describe_bytes",
                 true,
                 {{"audioData", json::FieldType::Bytes}, {"label", json::FieldType::String, true}},
                 shell::RunMode::Task,
                 describe_bytes});
        };
        setup.setup = [](shell::Shell& app, TaskRuntime&) -> shell::Result<void> {
            // The state commands registered above work on this object; a new one reports the
            // overlay as enabled, which is what the round-trip tests expect of
            // get_overlay_enabled_state.
            app.state().manage(std::make_shared<app::OverlayState>());
            return {};
        };
        shell_ = std::make_unique<desktop_testing::InProcessShell>(std::move(setup));
    }

    // Destroys the shell while the test program is still running normally, instead of leaving it
    // to the destruction of static objects at exit.
    static void TearDownTestSuite() { shell_.reset(); }

    // A fatal failure in SetUp makes GoogleTest skip the test's body, so a shell that failed to
    // start is reported in each test and no test goes on to use a null app.
    void SetUp() override { ASSERT_NE(shell_->app(), nullptr) << "the GTK shell did not start"; }

    static shell::Window& window(std::string_view label) { return shell_->window(label); }
    // `body` runs as the body of an async function in the window's page: it may use await, and
    // what it returns comes back as JSON.
    static json::Json in_page(std::string_view label, const std::string& body) {
        return shell_->in_page(label, body);
    }
    static json::Json call_from_page(std::string_view label, std::string_view command,
                                     const json::Json& args = json::Json::object()) {
        return shell_->call_from_page(label, command, args);
    }
    static bool wait_for_log(std::string_view text) { return shell_->wait_for_log(text); }

    // GoogleTest builds a new fixture object for each test, so the shell has to be static to be
    // shared between them.
    static inline std::unique_ptr<desktop_testing::InProcessShell> shell_;
};

TEST_F(PageBridgeTest, EveryWindowRanThePageModuleForItsView) {
    for (const auto* label : {"overlay", "help", "recording-status", "settings"}) {
        SCOPED_TRACE(label);
        // The optional chaining turns a missing bridge into `bridge: false`, a plain failed
        // expectation, where a direct property access would throw and lose the other three values.
        const auto page = in_page(label, R"(
            return { body: document.body.className, origin: location.origin,
                     search: location.search,
                     bridge: typeof window.__VELMORA__?.answer === 'function' };)");
        EXPECT_EQ(page["body"], std::string("window-") + label);
        EXPECT_EQ(page["origin"], "velmora://localhost");
        EXPECT_EQ(page["bridge"], true);
    }
    EXPECT_EQ(in_page("help", "return location.search;"), "?window=help");
}

TEST_F(PageBridgeTest, InvokeRoundTripsThroughTheDispatcher) {
    EXPECT_EQ(call_from_page("overlay", "get_overlay_enabled_state"),
              (json::Json{{"ok", true}, {"value", true}}));
    EXPECT_EQ(call_from_page("recording-status", "get_recording_status"),
              (json::Json{{"ok", true}, {"value", ""}}));
    // An unknown command is rejected with a text, never left pending.
    EXPECT_EQ(call_from_page("help", "no_such_command"),
              (json::Json{{"ok", false}, {"value", "Command no_such_command not found"}}));
}

TEST_F(PageBridgeTest, ByteArraysArriveAsTheSameBytes) {
    // The first size is 25 MiB, 26214400 bytes; the second is just 3. In the pattern, i * seed
    // alone would repeat every 256 bytes, so i >> 11 shifts the values by one every 2048 bytes and
    // neighbouring blocks differ. The label is one character but two bytes in UTF-8, so the layout
    // line has to count encoded bytes, not characters.
    const auto results = in_page("overlay", std::string(kPostBytes) + R"(
        const results = [];
        for (const [id, size, seed] of [[800001, 25 * 1024 * 1024, 7], [800002, 3, 201]]) {
          const bytes = pattern(size, seed);
          const posted = await post(id, 'describe_bytes', { label: '\u010d' }, [['audioData', bytes]]);
          results.push({ status: posted.status, answer: await posted.answered,
                         expected: { length: size, checksum: checksum(bytes), label: '\u010d' } });
        }
        return results;)");
    ASSERT_EQ(results.size(), 2u) << results;
    for (const auto& result : results) {
        // The post's status and the command's answer are separate: 204 only says that the call was
        // taken in, while the result arrives later through the page's `answer` hook under the
        // call's id.
        EXPECT_EQ(result["status"], 204) << result;
        EXPECT_EQ(result["answer"]["ok"], true) << result;
        EXPECT_EQ(result["answer"]["value"], result["expected"]) << result;
    }
    // The count is the array plus the JSON text of the arguments: 26214400 + 14, the 14 being
    // {"label":"č"} with two bytes for the letter. The layout line, the id and the command name
    // are not in it.
    EXPECT_TRUE(wait_for_log(
        "📨 Bridge call describe_bytes #800001 from window overlay (26214414 bytes of arguments)"));
}

TEST_F(PageBridgeTest, MalformedPostedCallsAreAnsweredOrDroppedWithoutHarm) {
    // The first post's `answered` promise must not be awaited, as it would never settle; only its
    // status and its `seen` flag are read. For 800012 the layout gives the true request length, 6
    // + 1 + 14 + 1 + 2 = 24, but announces 9 bytes for audioData where 4 follow.
    const auto outcome = in_page("overlay", std::string(kPostBytes) + R"(
        const outcome = {};
        // No layout the program can read: nothing to answer, the post itself is refused.
        const dropped = await post(800011, 'describe_bytes', {}, [['audioData', pattern(4, 1)]], '[{');
        outcome.dropped = dropped.status;
        // Readable ids get the error as their answer.
        const short = await post(800012, 'describe_bytes', {}, [['audioData', pattern(4, 1)]],
                                 '[' + '800012\ndescribe_bytes\n{}'.length + ',["audioData",9]]');
        outcome.short = [short.status, await short.answered];
        const misplaced = await post(800013, 'describe_bytes', {}, [['audioData', pattern(1, 1)],
                                                                     ['label', pattern(2, 1)]]);
        outcome.misplaced = [misplaced.status, await misplaced.answered];
        const doubled = await post(800014, 'describe_bytes', { audioData: [1] }, [['audioData', pattern(1, 1)]]);
        outcome.doubled = [doubled.status, await doubled.answered];
        // Answers come in order: had the dropped call been answered, it would be by now.
        const later = await post(800015, 'describe_bytes', {}, [['audioData', pattern(2, 1)]]);
        outcome.later = (await later.answered).ok;
        outcome.droppedAnswered = dropped.seen.answered;
        return outcome;)");
    EXPECT_EQ(outcome["dropped"], 400) << outcome;
    // Read only after call 800015 was answered; checked straight after the post, the flag could be
    // false merely because an answer was still on its way.
    EXPECT_EQ(outcome["droppedAnswered"], false) << outcome;
    EXPECT_EQ(outcome["short"][0], 204) << outcome;
    EXPECT_EQ(outcome["short"][1]["ok"], false) << outcome;
    EXPECT_EQ(outcome["misplaced"][1],
              (json::Json{{"ok", false},
                          {"value",
                           "invalid args `label` for command `describe_bytes`: invalid type: "
                           "byte array, expected a string"}}))
        << outcome;
    // Here audioData is given twice, once in the JSON text and once as posted bytes. Neither
    // silently wins: the call is rejected.
    EXPECT_EQ(outcome["doubled"][1],
              (json::Json{{"ok", false},
                          {"value",
                           "invalid args `audioData` for command `describe_bytes`: duplicate "
                           "field `audioData`"}}))
        << outcome;
    EXPECT_EQ(outcome["later"], true) << outcome;
    // The text form of the same argument still decodes.
    EXPECT_EQ(
        call_from_page("overlay", "describe_bytes", {{"audioData", {0, 255}}})["value"]["length"],
        2);
}

TEST_F(PageBridgeTest, PostedBodiesNotOfTheBridgesFormAreRefusedUnopened) {
    // The engine ends the whole program when the body of a Blob or a File posted to its own
    // scheme is opened; any script of the page could post one. Each is refused unopened.
    const auto outcome = in_page("overlay", std::string(kPostBytes) + R"(
        const bytes = pattern(64, 3);
        const form = new FormData();
        form.append('audioData', new File([bytes], 'note.webm', { type: 'audio/webm' }));
        const sent = [
          ['blob', new Blob([bytes])],
          ['typed blob', new Blob([bytes], { type: 'application/octet-stream' })],
          ['form with a file', form],
          ['text', 'plain text'],
          // A Blob's type is lower-cased: it never matches the bridge's own.
          ['blob typed as the bridge', new Blob([bytes], { type: 'application/x-Velmora-call' })],
        ];
        const outcome = {};
        for (const [name, body] of sent) {
          const response = await fetch('/__bridge__/call', { method: 'POST', body });
          outcome[name] = [response.status, await response.text()];
        }
        const later = await post(800031, 'describe_bytes', {}, [['audioData', pattern(2, 1)]]);
        outcome.later = [later.status, await later.answered];
        return outcome;)");
    // Apart from the bridge's own posts, these requests set no Content-Type, so the engine derives
    // it from the body, and each kind of body tries a different type against the check.
    for (const auto* name :
         {"blob", "typed blob", "form with a file", "text", "blob typed as the bridge"}) {
        EXPECT_EQ(outcome[name], (json::Json{415, "Not a bridge call"})) << name << outcome;
    }
    EXPECT_TRUE(wait_for_log("Refused a body posted to the bridge that is not a bridge call"));
    // The program lives on, and calls of either kind still work.
    EXPECT_EQ(outcome["later"][0], 204) << outcome;
    EXPECT_EQ(outcome["later"][1]["ok"], true) << outcome;
    EXPECT_EQ(call_from_page("overlay", "get_overlay_enabled_state"),
              (json::Json{{"ok", true}, {"value", true}}));
}

TEST_F(PageBridgeTest, BuiltInsFollowTheGrantTable) {
    // Grants are held per window: `listen` is refused to help here but allowed to settings in the
    // next test. A refusal is still an answer, so the page's promise settles.
    EXPECT_EQ(
        call_from_page("help", "plugin:event|listen", {{"event", "update-progress"}}),
        (json::Json{{"ok", false}, {"value", "Command plugin:event|listen not allowed by ACL"}}));
    EXPECT_EQ(
        call_from_page("recording-status", "plugin:window|hide"),
        (json::Json{{"ok", false}, {"value", "Command plugin:window|hide not allowed by ACL"}}));

    // The overlay moves its own window (physical pixels).
    EXPECT_EQ(call_from_page("overlay", "plugin:window|set_position", {{"x", 300}, {"y", 200}}),
              (json::Json{{"ok", true}, {"value", nullptr}}));
    // Read from the program's side, so the move is confirmed on the window itself and not just by
    // the command's null answer.
    EXPECT_EQ(window("overlay").outer_position(), (shell::Position{300, 200}));
}

TEST_F(PageBridgeTest, EventsReachTheWindowsThatListen) {
    // The answer to `listen` must be in before the event is emitted, or the event could go out
    // while the window is not yet listening.
    const auto listened =
        call_from_page("settings", "plugin:event|listen", {{"event", "device-change"}});
    ASSERT_EQ(listened["ok"], true);
    // The wrapper records each event and then passes it on, so the page's own handling still runs.
    // The list hangs on `window` because a later script, run by a separate in_page call, has to
    // find it.
    in_page("settings", R"(
        window.__seen = [];
        const previous = window.__VELMORA__.event;
        window.__VELMORA__.event = (name, payload) => { window.__seen.push([name, payload]);
                                                        previous(name, payload); };
        return null;)");
    ASSERT_TRUE(
        shell_->app()->emit("device-change", json::Json{{"name", "Klinički mikrofon šđčćž"}}));
    // Delivery to the page is asynchronous, so the script polls, 600 times 100 ms or about a
    // minute at most, and returns as soon as something was recorded.
    const auto seen = in_page("settings", R"(
        for (let i = 0; i < 600 && window.__seen.length === 0; i++) {
            await new Promise((r) => setTimeout(r, 100));
        }
        return window.__seen;)");
    EXPECT_EQ(seen,
              json::Json::parse(R"([["device-change", {"name": "Klinički mikrofon šđčćž"}]])"));
}

TEST_F(PageBridgeTest, PagesAtAnotherOriginAreNeitherLoadedNorAnswered) {
    // Navigation away from our origin is refused; the page stays as it was.
    ASSERT_TRUE(shell::gtk::testing::load_uri(window("settings"), "http://127.0.0.1:9/elsewhere"));
    // Waiting for the refusal first gives the check below its meaning: before the navigation was
    // decided, the page would look unchanged in either case.
    EXPECT_TRUE(wait_for_log("Refused navigation to http://127.0.0.1:9"));
    EXPECT_EQ(in_page("settings", "return [location.origin, document.body.className];"),
              json::Json::parse(R"(["velmora://localhost", "window-settings"])"));

    // A page that got in anyway (loaded past the policy) calls a command: no answer comes.
    ASSERT_TRUE(shell::gtk::testing::load_foreign_page(window("help"), R"(
        <html><body class="foreign"><script>
          window.__answers = [];
          window.__VELMORA__ = { answer: (...a) => window.__answers.push(a), event() {} };
          window.webkit.messageHandlers.velmora.postMessage('7\nget_overlay_enabled_state\n{}');
        </script></body></html>)",
                                                       "http://127.0.0.1:9/"));
    EXPECT_TRUE(
        wait_for_log("Ignored a command call from a page outside the app's origin in window help"));
    // Settled answers would have run before this later script.
    EXPECT_EQ(in_page("help", "return [location.origin, window.__answers];"),
              json::Json::parse(R"(["http://127.0.0.1:9", []])"));
    // The shell is shared by the suite, so help must get its own page back for other tests that
    // call from it.
    ASSERT_TRUE(shell::gtk::testing::restore_app_page(window("help"), "index.html?window=help"));
    // The restored page may not have loaded yet, so the script waits for the app's origin before
    // it reads the class.
    EXPECT_EQ(in_page("help", R"(
        for (let i = 0; i < 600 && location.origin !== 'velmora://localhost'; i++) {
            await new Promise((r) => setTimeout(r, 100));
        }
        return document.body.className;)"),
              "window-help");
}

TEST_F(PageBridgeTest, ServesEveryPathWithTheContentSecurityPolicy) {
    // The second path names no existing page, yet is expected to give the same as the first:
    // status 200, type text/html and the document with the root element, under the same policy.
    const auto served = in_page("overlay", R"(
        const answers = [];
        for (const path of ['/index.html?window=help', '/missing/logo.png']) {
            const response = await fetch(path);
            answers.push([response.status, response.headers.get('Content-Type'),
                          response.headers.get('Content-Security-Policy'),
                          (await response.text()).includes('<div id="root">')]);
        }
        return answers;)");
    const std::string policy =
        "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'";
    EXPECT_EQ(served,
              (json::Json{{200, "text/html", policy, true}, {200, "text/html", policy, true}}));
}

TEST_F(PageBridgeTest, GrantsTheMicrophoneButNoCamera) {
    // A capture source on the session's PulseAudio server for the page to record from.
    ASSERT_EQ(std::system("pactl load-module module-virtual-source source_name=velmora_test_mic "
                          "master=velmora_null.monitor >/dev/null"),
              0);
    // `attempt` turns a rejection into the error's name, so a refused camera does not end the
    // script and lose the microphone's result. Stopping the tracks releases the source once access
    // was granted.
    const auto outcome = in_page("overlay", R"(
        const attempt = async (constraints) => {
            try {
                const stream = await navigator.mediaDevices.getUserMedia(constraints);
                stream.getTracks().forEach((t) => t.stop());
                return 'granted';
            } catch (e) {
                return e.name;
            }
        };
        return [await attempt({ audio: true }), await attempt({ video: true })];)");
    ASSERT_TRUE(outcome.is_array()) << outcome;
    EXPECT_EQ(outcome[0], "granted") << outcome;
    EXPECT_NE(outcome[1], "granted") << outcome;
}

}  // namespace
}  // namespace velmora
