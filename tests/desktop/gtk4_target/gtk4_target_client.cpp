#include "desktop/gtk4_target/gtk4_target_client.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace velmora::testing {
namespace {

// Both ends of a pipe, closed when not handed on.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) {
            close(read);
        }
        if (write >= 0) {
            close(write);
        }
    }
};

}  // namespace

Gtk4Editor::Gtk4Editor() {
    Pipe input;
    Pipe output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write, 1);
    posix_spawn_file_actions_addclose(&actions, input.write);
    posix_spawn_file_actions_addclose(&actions, output.read);
    std::string path = VELMORA_GTK4_TARGET_PATH;
    char* argv[] = {path.data(), nullptr};
    const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("could not start the GTK 4 editor");
    }
    to_app_.reset(fdopen(std::exchange(input.write, -1), "w"));
    from_app_.reset(fdopen(std::exchange(output.read, -1), "r"));
    const auto ready = read_line();
    if (!ready.starts_with("ready ")) {
        throw std::runtime_error("the GTK 4 editor did not become ready");
    }
    window_ = std::stoul(ready.substr(6));
}

Gtk4Editor::~Gtk4Editor() {
    if (to_app_) {
        std::fputs("quit\n", to_app_.get());
        std::fflush(to_app_.get());
        to_app_.reset();
    }
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

void Gtk4Editor::set(const std::string& text) {
    if (command("set " + nlohmann::json(text).dump()) != "ok") {
        throw std::runtime_error("set failed");
    }
}

EditorState Gtk4Editor::state() {
    const auto parsed = nlohmann::json::parse(command("get"));
    return EditorState{parsed.at("text").get<std::string>(), parsed.at("active").get<bool>(),
                       parsed.at("focused").get<bool>()};
}

std::string Gtk4Editor::command(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_app_.get());
    std::fflush(to_app_.get());
    return read_line();
}

std::string Gtk4Editor::read_line() {
    std::string line;
    int c = 0;
    while ((c = std::fgetc(from_app_.get())) != EOF && c != '\n') {
        line += static_cast<char>(c);
    }
    return line;
}

}  // namespace velmora::testing
