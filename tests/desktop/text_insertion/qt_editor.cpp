#include "desktop/text_insertion/qt_editor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "desktop/support/eventually.h"

extern char** environ;

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFileName = "qt-editor-note.txt";

std::string session_file(const std::string& name) {
    const char* folder = std::getenv("VELMORA_SESSION_DIR");
    return std::string(folder ? folder : "/tmp") + "/" + name;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("could not write " + path);
    }
}

// A command's standard output, or the failure.
std::string output_of(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) {
        throw std::runtime_error("could not run " + command);
    }
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) {
        out += buffer;
    }
    return out;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error(command + " failed");
    }
}

}  // namespace

QtEditor::QtEditor(const std::string& text) : path_(session_file(kFileName)) {
    write_file(path_, text);
    std::vector<std::string> words = {"featherpad", path_};
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const auto log = session_file("featherpad.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("could not start featherpad");
    }
    // The window is named after the file.
    const bool shown = eventually(
        [&] {
            window_ = output_of(std::string("xdotool search --onlyvisible --name ") + kFileName +
                                " 2>/dev/null | head -1");
            while (!window_.empty() && (window_.back() == '\n' || window_.back() == ' ')) {
                window_.pop_back();
            }
            return !window_.empty();
        },
        60s);
    if (!shown) {
        throw std::runtime_error("the editor never showed its window");
    }
}

QtEditor::~QtEditor() {
    if (pid_ < 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
}

void QtEditor::click_into_text() {
    run("xdotool mousemove --window " + window_ + " 300 250 click 1");
}

bool QtEditor::save() {
    const auto before = saved();
    run("xdotool mousemove --window " + window_ + " 300 250 key ctrl+s");
    return eventually([&] { return saved() != before; }, 10s);
}

std::string QtEditor::saved() const {
    return read_file(path_);
}

}  // namespace velmora::testing
