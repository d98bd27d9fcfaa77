/*
 * Runs a pulseaudio child process whose socket, log and runtime folder all sit under one given
 * folder. Starting it builds an environment and an argument list, spawns the child, then polls
 * with pactl until the server answers or 30 seconds pass. The process id links starting and
 * stopping: positive while there is a child to end, -1 otherwise. Stopping waits for the child to
 * exit, so a later start on the same socket path does not overlap with it.
 */
#pragma once

// A PulseAudio daemon of the test's own, beside the session's, on a socket of its own, so a
// test may stop and start it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/command_output.h"

extern char** environ;

namespace velmora::audio::testing {

class PulseDaemon {
  public:
    explicit PulseDaemon(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_ / "runtime");
        std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    }
    ~PulseDaemon() { stop(); }
    // A copy would hold the same process id, and both destructors would try to end that child.
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // "unix:/…/native", as libpulse and pactl take it.
    std::string server() const { return "unix:" + (folder_ / "native").string(); }

    // Starts the daemon and waits until it answers; false when it does not.
    bool start() {
        std::vector<std::string> variables = {"PULSE_RUNTIME_PATH=" +
                                              (folder_ / "runtime").string()};
        // The session's daemon holds PulseAudio's name on the session bus; this one goes
        // without the bus.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view variable(*entry);
            if (!variable.starts_with("PULSE_RUNTIME_PATH=") &&
                !variable.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
                variables.emplace_back(*entry);
            }
        }
        // Pointers are taken only once the strings are complete: growing the vector afterwards
        // could move them and leave these dangling. The null entry marks the end of the list.
        std::vector<char*> environment;
        for (auto& variable : variables) {
            environment.push_back(variable.data());
        }
        environment.push_back(nullptr);
        const std::string module =
            "module-native-protocol-unix auth-anonymous=1 socket=" + (folder_ / "native").string();
        // With -n no default script runs, so only the module named here is loaded. Staying in the
        // foreground keeps the spawned id the server's own, which stop() signals.
        std::vector<std::string> words = {"pulseaudio",        "-n",
                                          "--daemonize=no",    "--exit-idle-time=-1",
                                          "--disallow-exit",   "--system=false",
                                          "--use-pid-file=no", "--load=" + module};
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const auto log = (folder_ / "pulse.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Must follow the open above, so that stderr joins stdout in the log.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (::posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(),
                           environment.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A failed spawn left -1 here, which skips the wait and returns false at once.
        while (pid_ > 0 && std::chrono::steady_clock::now() < give_up) {
            if (!test_support::output_of("pactl -s " + server() +
                                         " info >/dev/null 2>&1 && echo up")
                     .empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            // Makes a second call, such as the destructor's, do nothing.
            pid_ = -1;
        }
    }

  private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace velmora::audio::testing
