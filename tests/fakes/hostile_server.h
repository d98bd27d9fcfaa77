#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/file_descriptor.h"

namespace velmora::fakes {

// A server on 127.0.0.1 that misbehaves on purpose, spoken to over raw sockets so that it can
// do what no well-behaved server library would: answer without end, trickle, or never answer.
// Each connection's request head is read, then the script writes what it likes.
class HostileServer {
  public:
    class Connection {
      public:
        // False once the client has gone or the server is stopping.
        bool send(std::string_view bytes);
        // Lets `pause` pass, the server's own misbehaviour; false when the server is stopping.
        bool pause(std::chrono::milliseconds pause);
        // Returns when the client has closed the connection or the server is stopping.
        void wait_until_gone();

      private:
        friend class HostileServer;
        Connection(int fd, HostileServer& server) : fd_(fd), server_(server) {}
        int fd_;
        HostileServer& server_;
    };
    using Script = std::function<void(Connection&)>;

    explicit HostileServer(Script script);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string url() const;
    // Bytes the scripts got out, all connections together.
    std::uint64_t bytes_sent() const { return bytes_sent_; }

  private:
    void accept_loop();
    void serve(FileDescriptor client);
    // Waits until `fd` is readable (-1: none) or the server stops, at most `timeout` (-1: no
    // limit); false when the server stops.
    bool wait_readable(int fd, int timeout_ms) const;
    bool wait_writable(int fd) const;

    Script script_;
    FileDescriptor listener_;
    FileDescriptor wake_read_;
    FileDescriptor wake_write_;
    int port_ = 0;
    std::atomic<std::uint64_t> bytes_sent_{0};
    std::mutex mutex_;
    std::vector<std::jthread> connections_;
    std::jthread acceptor_;
};

}  // namespace velmora::fakes
