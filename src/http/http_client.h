#pragma once

// The one HTTP client of the program (libcurl underneath). Every request is bounded: a connect
// time-out, a low-speed limit, an overall deadline and a cap on the reply's size, so no server
// can make a request wait or grow without end while a lock is held; and its caller can stop it
// at any moment. Only http and https are spoken, plain http only to a loopback host; redirects
// are never followed; a header value with a line break is refused before anything is sent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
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
    // The request fails when fewer than this many bytes a second move (both ways together,
    // averaged over the last few seconds) for the whole window: a server trickling a byte now
    // and then does not keep it alive. Waiting for a reply counts as moving nothing, so the
    // window also bounds how long a server may think before it answers.
    std::uint32_t low_speed_bytes_per_second = 100;
    std::chrono::seconds low_speed_window{30};
    // The whole exchange, connecting included, ends by this however the bytes arrive.
    std::chrono::milliseconds deadline{std::chrono::minutes(2)};
    // A reply body past this is refused (ErrorKind::TooLarge) as soon as it shows; a record
    // answer needs kilobytes, a download sets its own.
    std::size_t max_body_bytes = std::size_t{1} << 20;
    // When set, the body is handed over piece by piece as it arrives instead of being kept
    // (Response::body stays empty), so a download holds no more than a piece in memory;
    // answering false cancels the request.
    std::function<bool(std::span<const char> piece)> on_body;
    // Called as the body comes in (downloads), after on_body; answering false cancels the
    // request.
    std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
    // A stop request ends the request at once (ErrorKind::Cancelled), whether or not bytes are
    // moving.
    std::stop_token stop;
};

// The cap on a reply's status lines and headers together, informational replies included; no
// real server comes near it.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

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
    Timeout,    // connect time-out, low-speed limit or deadline
    TooLarge,   // the reply's body or headers passed their cap
    Cancelled,  // stopped, or on_body or on_progress answered false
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
