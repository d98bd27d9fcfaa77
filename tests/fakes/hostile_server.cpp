/*
 * Listens on a loopback port and gives each accepted connection its own thread, which reads up to
 * the blank line that ends the request head and then hands the socket to the script. Threads wait
 * in poll before they call accept, recv or send, with the wake pipe polled beside the socket. The
 * destructor writes one byte to that pipe and nothing reads it back, so a single write reaches all
 * the threads.
 */
#include "fakes/hostile_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace velmora::fakes {

bool HostileServer::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!server_.wait_writable(fd_)) {
            return false;
        }
        // Never blocked inside send, so stopping the server always ends a script.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // EAGAIN means the socket buffer had no room after all, so the loop polls again instead of
        // taking the client for gone.
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        server_.bytes_sent_ += static_cast<std::uint64_t>(sent);
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool HostileServer::Connection::pause(std::chrono::milliseconds pause) {
    // With no descriptor only the wake pipe is polled, so a 200 ms pause ends as a timeout, which
    // counts as true; a stop cuts it short with false.
    return server_.wait_readable(-1, static_cast<int>(pause.count()));
}

void HostileServer::Connection::wait_until_gone() {
    char scrap[4096];
    // Whatever the client still sends is thrown away; recv answers 0 on an orderly close and -1 on
    // an error, and both end the loop.
    while (server_.wait_readable(fd_, -1) && ::recv(fd_, scrap, sizeof scrap, 0) > 0) {
    }
}

HostileServer::HostileServer(Script script) : script_(std::move(script)) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    wake_read_.reset(pipe_ends[0]);
    wake_write_.reset(pipe_ends[1]);
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_.valid() ||
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("could not listen on 127.0.0.1");
    }
    // The port was left at 0 for bind, so the kernel chose a free one and getsockname wrote it
    // into address.
    port_ = ntohs(address.sin_port);
    acceptor_ = std::jthread([this] { accept_loop(); });
}

HostileServer::~HostileServer() {
    // The wake pipe stays readable from here on, so every wait of every thread ends.
    static_cast<void>(::write(wake_write_.get(), "x", 1));
    // The acceptor goes first because it appends to connections_; clearing the vector then joins
    // the connection threads.
    acceptor_.join();
    connections_.clear();
}

std::string HostileServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void HostileServer::accept_loop() {
    while (wait_readable(listener_.get(), -1)) {
        FileDescriptor client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.valid()) {
            std::lock_guard lock(mutex_);
            connections_.emplace_back(
                [this, fd = std::move(client)]() mutable { serve(std::move(fd)); });
        }
    }
}

void HostileServer::serve(FileDescriptor client) {
    // The request head only; the tests' requests carry no body.
    std::string head;
    char buffer[4096];
    // The whole head is searched again after each read, because the terminator may arrive split,
    // such as "\r\n\r" and then "\n".
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (!wait_readable(client.get(), -1)) {
            return;
        }
        const ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            return;
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }
    Connection connection(client.get(), *this);
    script_(connection);
}

bool HostileServer::wait_readable(int fd, int timeout_ms) const {
    pollfd polled[2] = {{wake_read_.get(), POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    while (true) {
        const int ready = ::poll(polled, count, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A timeout (ready is 0) is true as well, and a pending stop wins over data that is ready.
        return ready >= 0 && polled[0].revents == 0;
    }
}

bool HostileServer::wait_writable(int fd) const {
    pollfd polled[2] = {{wake_read_.get(), POLLIN, 0}, {fd, POLLOUT, 0}};
    while (true) {
        const int ready = ::poll(polled, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0 && polled[0].revents == 0;
    }
}

}  // namespace velmora::fakes
