/*
 * Binds a Unix stream socket and lets one thread accept clients and store their descriptors,
 * without reading or writing on them. Holding the descriptors keeps the connections open.
 */
#include "fakes/silent_audio_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

namespace velmora::fakes {

SilentAudioServer::SilentAudioServer(std::filesystem::path socket) : socket_(std::move(socket)) {
    // A socket file left at this path would make bind fail.
    std::filesystem::remove(socket_);
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.get(), 64) != 0) {
        // No exception here: listener_ stays invalid, which listening() reports, and no thread
        // starts.
        return;
    }
    listener_ = std::move(listener);
    acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
}

SilentAudioServer::~SilentAudioServer() {
    // Assigning an empty jthread requests a stop and joins the old thread, a wait the 50 ms poll
    // timeout keeps short.
    acceptor_ = {};
    std::filesystem::remove(socket_);
}

std::size_t SilentAudioServer::connections() const {
    std::lock_guard guard(mutex_);
    return taken_.size();
}

void SilentAudioServer::accept_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd waiting{listener_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        FileDescriptor client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.valid()) {
            std::lock_guard guard(mutex_);
            taken_.push_back(std::move(client));
        }
    }
}

}  // namespace velmora::fakes
