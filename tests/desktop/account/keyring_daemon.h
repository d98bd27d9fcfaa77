#pragma once

// A GNOME Keyring daemon inside the test's own D-Bus session.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::platform::testing {

inline std::string run_and_read(const std::string& command) {
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return output;
    }
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) {
        output += chunk.data();
    }
    return output;
}

inline bool secret_service_answers() {
    return run_and_read(
               "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
               "/org/freedesktop/DBus "
               "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null")
               .find("boolean true") != std::string::npos;
}

// A keyring daemon of this test run, started in the foreground so the test owns its pid. Given a
// whole password line it creates and unlocks the login keyring, which becomes the default
// collection; given an empty input it has no default collection, and storing waits on a prompt.
class KeyringDaemon {
  public:
    KeyringDaemon(const std::string& password_input, const std::filesystem::path& data_home) {
        // Each daemon keeps its keyrings in a folder of its own.
        std::vector<std::string> variables = {"XDG_DATA_HOME=" + data_home.string()};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with("XDG_DATA_HOME=")) {
                variables.emplace_back(*entry);
            }
        }
        std::vector<char*> environment;
        for (auto& variable : variables) {
            environment.push_back(variable.data());
        }
        environment.push_back(nullptr);
        int input[2];
        if (::pipe(input) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock",
                              "--components=secrets", nullptr};
        if (::posix_spawnp(&pid_, "gnome-keyring-daemon", &actions, nullptr,
                           const_cast<char**>(argv), environment.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        [[maybe_unused]] auto written =
            ::write(input[1], password_input.data(), password_input.size());
        ::close(input[1]);
        for (int i = 0; i < 200 && pid_ > 0 && !secret_service_answers(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~KeyringDaemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // Let the bus drop the name before the next daemon claims it.
        for (int i = 0; i < 200 && secret_service_answers(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool running() const { return pid_ > 0 && secret_service_answers(); }

  private:
    pid_t pid_ = -1;
};

inline std::filesystem::path scratch_folder(const char* name) {
    const char* session_dir = std::getenv("VELMORA_SESSION_DIR");
    return std::filesystem::path(session_dir != nullptr ? session_dir : "/tmp") / "account-data" /
           name;
}

}  // namespace velmora::platform::testing
