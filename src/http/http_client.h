#pragma once

// The one HTTP client of the program (libcurl underneath). Every request gets a connect
// time-out and a stall time-out, so nothing waits forever while holding a lock; only http and
// https are spoken, plain http only to a loopback host; redirects are never followed; a header
// value with a line break is refused before anything is sent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::http {

struct Header {
    std::string name;
    std::string value;
};

// The single file part of a multipart/form-data body.
struct FilePart {
    std::string field_name;              // "audio"
    std::string file_name;               // "recording.webm"
    std::string content_type;            // "audio/webm"
    std::span<const std::uint8_t> data;  // not copied: must outlive the request
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;  // sent as is
    std::optional<FilePart> file;     // multipart body of exactly this one part
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // The request fails when no byte moves in either direction for this long.
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
    // Called as the body comes in (downloads); answering false cancels the request.
    std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
};

struct Response {
    long status = 0;
    std::vector<Header> headers;  // names as sent by the server
    std::string body;
    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

enum class ErrorKind {
    Refused,    // refused before sending: bad scheme, plain http to a remote host, bad header
    Multipart,  // the multipart body could not be built (nothing sent)
    Connect,    // could not connect (refused, unreachable, DNS)
    Timeout,    // connect or stall time-out
    Cancelled,  // on_progress answered false
    Transfer,   // any other failure while sending or receiving
};

struct Error {
    ErrorKind kind;
    // Human-readable: "error sending request for url (http://127.0.0.1:9/api/x): Connection
    // refused" and the like; never carries header values or bodies.
    std::string message;
    // The reply's status when the failure came after its status line and headers (the body
    // broke off); 0 when no reply arrived.
    long status = 0;
};

std::expected<Response, Error> perform(const Request& request);

// True for "localhost", 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

}  // namespace velmora::http
