#pragma once

#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/file_descriptor.h"

namespace velmora::fakes {

// An audio server that hangs: a Unix socket that takes every connection and never says a word,
// so a client's connection succeeds and then each of its requests waits for an answer.
class SilentAudioServer {
  public:
    explicit SilentAudioServer(std::filesystem::path socket);
    ~SilentAudioServer();
    SilentAudioServer(const SilentAudioServer&) = delete;
    SilentAudioServer& operator=(const SilentAudioServer&) = delete;

    bool listening() const { return listener_.valid(); }
    // "unix:/…", as libpulse and PULSE_SERVER take it.
    std::string address() const { return "unix:" + socket_.string(); }
    // Connections taken so far.
    std::size_t connections() const;

  private:
    void accept_loop(std::stop_token stop);

    std::filesystem::path socket_;
    FileDescriptor listener_;
    mutable std::mutex mutex_;
    std::vector<FileDescriptor> taken_;
    // Last, so it stops before the members it uses go away.
    std::jthread acceptor_;
};

}  // namespace velmora::fakes
