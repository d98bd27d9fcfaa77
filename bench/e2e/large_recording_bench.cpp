// The largest recording the program takes (25 MiB) from the second click to the start of its
// upload, through the real overlay page and the real bridge and argument decoding.
//
// A real recorder makes 25 MiB only after about two hours of speech, so the page's recorder is
// replaced (in the page, before the clicks) by one that hands over 25 MiB of data at stop; the
// upload command is a stand-in that notes when it starts and answers no text. Everything
// between (the page reading the recording, posting it, WebKit carrying it to the program, the
// program taking it into a call) is the program's own. Each run reports its steps from the
// second click: the page's timing marks (recorder stopped, audio read, audio posted), the
// program's log lines (the bytes taken out of the engine, the arguments decoded) and the start of
// the upload. Run inside tests/desktop/session.sh:
//
//   tests/desktop/session.sh BUILD/bench/e2e/large_recording_bench [RUNS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/overlay_state.h"
#include "app/recording_status.h"
#include "app/state_commands.h"
#include "desktop/support/in_process_shell.h"

namespace {

using namespace velmora;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Upload {
    std::atomic<std::int64_t> started_ms{0};
    std::atomic<std::size_t> bytes{0};
};

// Replaces the page's microphone and recorder, and keeps the page's timing marks.
const char* const kInstallRecorder = R"(
    const size = 25 * 1024 * 1024;
    const recording = new Uint8Array(size);
    for (let i = 0; i < size; i++) recording[i] = (i * 7 + (i >> 9)) & 255;
    // A plain assignment to navigator.mediaDevices does not take in WebKitGTK.
    Object.defineProperty(MediaDevices.prototype, 'getUserMedia',
                          { configurable: true, writable: true, value: async () => new MediaStream() });
    class LargeRecorder {
      constructor(stream) { this.stream = stream; this.state = 'inactive'; this.mimeType = 'audio/webm';
                            this.ondataavailable = null; this.onstop = null; }
      static isTypeSupported() { return true; }
      start() { this.state = 'recording'; window.__recording = true; }
      stop() {
        this.state = 'inactive';
        window.__recording = false;
        setTimeout(() => {
          this.ondataavailable?.({ data: new Blob([recording], { type: 'audio/webm' }) });
          this.onstop?.();
        }, 0);
      }
    }
    window.MediaRecorder = LargeRecorder;
    window.__marks = [];
    window.__faults = [];
    if (!window.__consoleKept) {
      window.__consoleKept = true;
      const log = console.log.bind(console);
      console.log = (...args) => {
        const m = /\[timing\] (.*) at (\d+)$/.exec(String(args[0]));
        if (m) window.__marks.push([m[1], Number(m[2])]);
        log(...args);
      };
      // What the page complained of, shown when a run fails.
      for (const level of ['warn', 'error']) {
        const original = console[level].bind(console);
        console[level] = (...args) => { window.__faults.push(args.map(String).join(' ')); original(...args); };
      }
    }
    return true;)";

const char* const kClick = R"(
    const button = document.querySelector('.microphone-button');
    const at = Date.now();
    button.click();
    return at;)";

// The program's own steps, by the log line that marks each.
struct NativeStep {
    const char* name;
    std::string_view line;
};
const NativeStep kNativeSteps[] = {
    {"taken out of the engine", "📥 Bridge message of"},
    {"call arrived", "📨 Bridge call transcribe_audio_unified"},
    {"decoded", "⚙️ Command transcribe_audio_unified decoded its arguments"},
};

std::optional<std::int64_t> logged_at(const logging::LogCapture& log, std::string_view line) {
    for (const auto& captured : log.lines()) {
        if (captured.message.find(line) != std::string::npos) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       captured.time.time_since_epoch())
                .count();
        }
    }
    return std::nullopt;
}

const char* const kState = R"(
    return { className: document.querySelector('.microphone-button').className,
             recording: window.__recording === true, marks: window.__marks,
             faults: window.__faults };)";

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    auto upload = std::make_shared<Upload>();
    desktop_testing::ShellSetup setup;
    setup.register_commands = [upload](shell::CommandRegistry& registry) {
        app::register_state_commands(registry);
        app::register_recording_status_commands(registry, std::make_shared<app::RecordingStatus>());
        registry.add({"transcribe_audio_unified",
                      true,
                      {{"audioData", json::FieldType::Bytes}},
                      shell::RunMode::Task,
                      [upload](shell::CommandContext& context) -> shell::CommandResult {
                          // Where the real command would start sending.
                          upload->started_ms = now_ms();
                          upload->bytes = context.args.take_bytes("audioData").size();
                          return json::Json{{"text", ""}};
                      }});
    };
    setup.setup = [](shell::Shell& app, TaskRuntime&) -> shell::Result<void> {
        app.state().manage(std::make_shared<app::OverlayState>());
        return {};
    };
    desktop_testing::InProcessShell shell(std::move(setup));
    if (shell.app() == nullptr) {
        std::fprintf(stderr, "the GTK shell did not start\n");
        return 1;
    }
    shell.wait_for_pages();
    // How fast the page's engine runs a plain loop over 25 Mi elements (a yardstick of the
    // machine's speed for comparing runs).
    const auto loop = shell.in_page("overlay", R"(
        const a = new Uint8Array(25 * 1024 * 1024); const t = Date.now(); let s = 0;
        for (let i = 0; i < a.length; i++) { a[i] = i & 255; s += a[i]; }
        return Date.now() - t;)");
    std::printf("page engine: a loop over 25 Mi bytes takes %s ms\n", json::compact(loop).c_str());

    std::vector<std::int64_t> totals;
    for (int run = 1; run <= runs; ++run) {
        upload->started_ms = 0;
        // Each run, since the page may have been loaded again since the last.
        shell.in_page("overlay", kInstallRecorder);
        shell.in_page("overlay", kClick);
        // The button shows recording while the capture still opens, and takes the second click
        // only once the recorder runs.
        if (!desktop_testing::eventually(
                [&] { return shell.in_page("overlay", kState)["recording"] == true; })) {
            std::fprintf(stderr, "run %d: the recording never started: %s\n", run,
                         json::compact(shell.in_page("overlay", kState)).c_str());
            return 1;
        }
        shell.log().clear();
        const auto clicked = shell.in_page("overlay", kClick).get<std::int64_t>();
        if (!desktop_testing::eventually([&] { return upload->started_ms != 0; },
                                         std::chrono::minutes(1))) {
            std::fprintf(stderr, "run %d: the upload did not start within a minute: %s\n", run,
                         json::compact(shell.in_page("overlay", kState)).c_str());
            for (const auto& line : shell.log().lines()) {
                std::fprintf(stderr, "  log: %s\n", line.message.c_str());
            }
            return 1;
        }
        const auto state = shell.in_page("overlay", kState);
        std::vector<std::pair<std::string, std::int64_t>> steps;
        for (const auto& mark : state["marks"]) {
            steps.emplace_back(mark[0].get<std::string>(), mark[1].get<std::int64_t>());
        }
        for (const auto& step : kNativeSteps) {
            if (const auto at = logged_at(shell.log(), step.line)) {
                steps.emplace_back(step.name, *at);
            }
        }
        steps.emplace_back("upload start", upload->started_ms.load());
        std::stable_sort(steps.begin(), steps.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        std::string line;
        for (const auto& [name, at] : steps) {
            line += "; " + name + " +" + std::to_string(at - clicked);
        }
        const auto total = upload->started_ms - clicked;
        totals.push_back(total);
        std::printf(
            "run %d: %zu bytes, second click to start of upload %lld ms (from the click%s)\n", run,
            upload->bytes.load(), static_cast<long long>(total), line.c_str());
        std::fflush(stdout);
        // Back to idle before the next run.
        desktop_testing::eventually(
            [&] {
                return shell.in_page("overlay", kState)["className"].get<std::string>() ==
                       "microphone-button";
            },
            std::chrono::minutes(1));
    }
    std::sort(totals.begin(), totals.end());
    std::printf(
        "25 MiB recording, second click to start of upload over %d runs: median %lld ms, "
        "max %lld ms (goal <= 2000 ms)\n",
        runs, static_cast<long long>(totals[totals.size() / 2]),
        static_cast<long long>(totals.back()));
    return 0;
}
