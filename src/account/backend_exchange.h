#pragma once

#include <expected>
#include <optional>
#include <string>

#include "http/http_client.h"

namespace velmora::shell {
class Shell;
}

namespace velmora::account {

// A reply of the backend as the account requests judge it.
struct BackendReply {
    long status = 0;
    // The whole body; none when it broke off after the status line arrived.
    std::optional<std::string> body;
    // The client's description of why the body could not be read.
    std::string body_error;

    bool success() const { return status >= 200 && status <= 299; }
    // The body, or "Unknown error" in place of one that could not be read.
    std::string body_text() const { return body.value_or("Unknown error"); }
};

// Sends one request with a client of its own; the program's end stops it at once, as it stops
// every backend request. Fails with the client's description when no reply status arrived
// (address, connection, refused header, time-out, stopped).
std::expected<BackendReply, std::string> exchange(shell::Shell& app, http::Request request);

}  // namespace velmora::account
