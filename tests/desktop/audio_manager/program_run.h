#pragma once

// build/velmora itself, started and ended the way the session ends a program.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "desktop/support/eventually.h"

namespace velmora::audio::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The session's scratch folder and where a test keeps what it leaves for inspection (the
// artifact folder, else the session's); none outside tests/desktop/session.sh.
struct SessionFolders {
    std::filesystem::path session;
    std::filesystem::path kept;
};
inline std::optional<SessionFolders> session_folders() {
    const char* session = std::getenv("VELMORA_SESSION_DIR");
    if (session == nullptr) {
        return std::nullopt;
    }
    const char* artifacts = std::getenv("VELMORA_ARTIFACT_DIR");
    SessionFolders folders{session, artifacts != nullptr ? artifacts : session};
    std::filesystem::create_directories(folders.kept);
    return folders;
}

// The program itself, started from the build folder with its own data folder and working
// folder (no .env there), its log kept with the test's artifacts. `environment` is put before
// the program's name as it is ("PULSE_SERVER=unix:/…").
class ProgramRun {
  public:
    ProgramRun(const std::filesystem::path& work, const std::filesystem::path& data_home,
               std::filesystem::path log, const std::string& environment = "")
        : work_(work), log_(std::move(log)) {
        std::filesystem::remove(work_ / "velmora.status");
        // The subshell records the program's exit status once it ends.
        const auto command = "cd '" + work_.string() + "' && ( XDG_DATA_HOME='" +
                             data_home.string() + "' VELMORA_LOG=debug " + environment +
                             " '" VELMORA_BINARY_DIR "/velmora' >'" + log_.string() +
                             "' 2>&1 & echo $! >velmora.pid; wait $!; "
                             "echo $? >velmora.status ) >/dev/null 2>&1 &";
        started_ = std::system(command.c_str()) == 0;
    }
    ~ProgramRun() { stop(); }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return started_; }
    std::string log() const { return read_file(log_); }

    // SIGTERM (a session's end, which quits as the tray's "Zatvori Velmora" does), then its exit
    // status once it has ended (none when it would not end within `limit`).
    std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        if (!started_) {
            return status_;
        }
        started_ = false;
        std::string pid;
        velmora::testing::eventually([&] {
            pid = read_file(work_ / "velmora.pid");
            return !pid.empty();
        });
        std::system(("kill -TERM " + pid + " 2>/dev/null").c_str());
        std::string status;
        if (velmora::testing::eventually(
                [&] {
                    status = read_file(work_ / "velmora.status");
                    return !status.empty();
                },
                limit)) {
            status_ = std::stoi(status);
        } else {
            std::system(("kill -KILL " + pid + " 2>/dev/null").c_str());
        }
        return status_;
    }

  private:
    std::filesystem::path work_;
    std::filesystem::path log_;
    bool started_ = false;
    std::optional<int> status_;
};

}  // namespace velmora::audio::testing
