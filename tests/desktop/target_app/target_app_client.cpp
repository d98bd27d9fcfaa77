#include "desktop/target_app/target_app_client.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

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

TargetApp::TargetApp(const std::vector<std::string>& arguments) {
    Pipe input;
    Pipe output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write, 1);
    posix_spawn_file_actions_addclose(&actions, input.write);
    posix_spawn_file_actions_addclose(&actions, output.read);

    std::vector<std::string> argv_text = {VELMORA_TARGET_APP_PATH};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_text) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&pid_, VELMORA_TARGET_APP_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("could not start the target program");
    }
    to_app_.reset(fdopen(std::exchange(input.write, -1), "w"));
    from_app_.reset(fdopen(std::exchange(output.read, -1), "r"));
    if (read_line() != "ready") {
        throw std::runtime_error("the target program did not become ready");
    }
}

TargetApp::~TargetApp() {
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

void TargetApp::focus(const std::string& field) {
    if (command("focus " + field) != "ok") {
        throw std::runtime_error("focus failed: " + field);
    }
}

void TargetApp::set(const std::string& field, const std::string& text) {
    if (command("set " + field + " " + nlohmann::json(text).dump()) != "ok") {
        throw std::runtime_error("set failed: " + field);
    }
}

void TargetApp::hold_next_change(const std::string& field, std::chrono::milliseconds hold) {
    if (command("hold " + field + " " + std::to_string(hold.count())) != "ok") {
        throw std::runtime_error("hold failed: " + field);
    }
}

void TargetApp::wait_until_holding() {
    if (read_line() != "holding") {
        throw std::runtime_error("the target program did not hold a change");
    }
}

TargetFields TargetApp::fields() {
    const auto parsed = nlohmann::json::parse(command("get"));
    return TargetFields{parsed.at("entry").get<std::string>(),
                        parsed.at("notes").get<std::string>()};
}

std::string TargetApp::command(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_app_.get());
    std::fflush(to_app_.get());
    return read_line();
}

std::string TargetApp::read_line() {
    std::string line;
    int c = 0;
    while ((c = std::fgetc(from_app_.get())) != EOF && c != '\n') {
        line += static_cast<char>(c);
    }
    return line;
}

}  // namespace velmora::testing
