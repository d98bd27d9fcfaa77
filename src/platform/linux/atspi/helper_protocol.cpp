/*
 * Moves length-prefixed frames over a stream socket and turns answers into JSON and back. Reading
 * and writing both loop over partial transfers, and before each transfer they wait in one shared
 * function that enforces the deadline and the stop descriptor. A failure in mid-transfer leaves
 * the stream at an unknown place inside a frame, so no further frame can be read or written
 * reliably on that socket. The decoding half checks shapes and types before it reads a value, and
 * reports a mismatch as an empty or Malformed result.
 */
#include "platform/linux/atspi/helper_protocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace velmora::platform::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events`; fails when the deadline passed, `stopped` turned
// readable or poll failed.
std::expected<void, FrameFailure> wait_for(int fd, short events, Deadline deadline, int stopped) {
    // The time left is worked out anew each round, so interrupting signals cannot stretch the wait
    // beyond the deadline.
    for (;;) {
        int timeout_ms = -1;
        if (deadline) {
            // Rounded up, so that 0.4 ms left waits 1 ms. Rounded down it would be 0 and count as
            // timed out too early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                return std::unexpected(FrameFailure::TimedOut);
            }
            timeout_ms = static_cast<int>(left);
        }
        // A negative descriptor is left out by poll.
        pollfd entries[2] = {{fd, events, 0}, {stopped, POLLIN, 0}};
        const int ready = ::poll(entries, 2, timeout_ms);
        if (ready > 0) {
            // Looked at before the socket, so a stop wins even when data is ready as well.
            if (entries[1].revents != 0) {
                return std::unexpected(FrameFailure::Stopped);
            }
            // A hang-up or socket error also ends the wait here; the recv or send that follows
            // finds out which it was.
            return {};
        }
        // A timeout or a signal goes round again, and the deadline check at the top decides.
        if (ready < 0 && errno != EINTR) {
            return std::unexpected(FrameFailure::Io);
        }
    }
}

// Reads exactly `size` bytes; `at_frame_start` tells a clean close from a cut-off frame.
std::expected<void, FrameFailure> read_exactly(int fd, char* data, std::size_t size,
                                               Deadline deadline, int stopped,
                                               bool at_frame_start) {
    std::size_t done = 0;
    // A size of zero succeeds without touching the socket, which is how an empty body is read.
    while (done < size) {
        if (auto ready = wait_for(fd, POLLIN, deadline, stopped); !ready) {
            return ready;
        }
        // MSG_DONTWAIT because readiness may have passed by now; a blocking recv would then ignore
        // both the deadline and `stopped`.
        const ssize_t got = ::recv(fd, data + done, size - done, MSG_DONTWAIT);
        if (got == 0) {
            // Only a close before the first header byte falls between frames. After 2 of the 4
            // header bytes, or anywhere in a body, it is Truncated.
            return std::unexpected(at_frame_start && done == 0 ? FrameFailure::Closed
                                                               : FrameFailure::Truncated);
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return std::unexpected(errno == ECONNRESET ? FrameFailure::Closed : FrameFailure::Io);
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<void, FrameFailure> write_all(int fd, std::string_view data, Deadline deadline,
                                            int stopped) {
    while (!data.empty()) {
        if (auto ready = wait_for(fd, POLLOUT, deadline, stopped); !ready) {
            return ready;
        }
        // No SIGPIPE when the peer is gone: that is an answer like any other.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return std::unexpected(errno == EPIPE || errno == ECONNRESET ? FrameFailure::Closed
                                                                         : FrameFailure::Io);
        }
        // send may take only part of the data; the rest goes out in the next round, under the same
        // deadline.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

}  // namespace

std::string_view describe(FrameFailure failure) {
    // There is no default case, so compilers can warn when a new failure has no text.
    switch (failure) {
        case FrameFailure::Closed:
            return "the peer closed the connection";
        case FrameFailure::Truncated:
            return "the connection closed inside a frame";
        case FrameFailure::TooLarge:
            return "the frame is too large";
        case FrameFailure::TimedOut:
            return "no answer in time";
        case FrameFailure::Stopped:
            return "the wait was called off";
        case FrameFailure::Io:
            return "the connection failed";
    }
    return "?";
}

// Most significant byte first: 300 becomes 00 00 01 2C. The length must fit in 32 bits, which
// write_frame ensures by checking the limit first.
std::string frame_header(std::size_t length) {
    const auto size = static_cast<std::uint32_t>(length);
    return {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
            static_cast<char>(size >> 8), static_cast<char>(size)};
}

std::expected<void, FrameFailure> write_frame(int fd, std::string_view body, Deadline deadline,
                                              int stopped) {
    // Refused before a byte is sent, so the stream stays in step and can carry another frame. A
    // body of exactly kMaxFrameBytes passes.
    if (body.size() > kMaxFrameBytes) {
        return std::unexpected(FrameFailure::TooLarge);
    }
    // Header and body are joined so that they can leave in one send.
    std::string frame = frame_header(body.size());
    frame.append(body);
    return write_all(fd, frame, deadline, stopped);
}

std::expected<std::string, FrameFailure> read_frame(int fd, Deadline deadline, int stopped) {
    std::array<char, 4> header{};
    if (auto read = read_exactly(fd, header.data(), header.size(), deadline, stopped, true);
        !read) {
        return std::unexpected(read.error());
    }
    std::uint32_t length = 0;
    for (const char byte : header) {
        // The cast matters where char is signed: byte C8 would otherwise widen to FFFFFFC8 and
        // overwrite the higher bytes already gathered.
        length = (length << 8) | static_cast<unsigned char>(byte);
    }
    // Checked before the body is allocated, since four bytes can announce almost 4 GiB. The body
    // is left unread, so the next bytes on the socket are not a header.
    if (length > kMaxFrameBytes) {
        return std::unexpected(FrameFailure::TooLarge);
    }
    std::string body(length, '\0');
    if (auto read = read_exactly(fd, body.data(), body.size(), deadline, stopped, false); !read) {
        return std::unexpected(read.error());
    }
    return body;
}

nlohmann::json ok_answer(nlohmann::json value) {
    return nlohmann::json{{"ok", std::move(value)}};
}

nlohmann::json error_answer(const text_insertion::AutomationError& error) {
    nlohmann::json fields{{"description", error.description}, {"code", error.code}};
    // Sent only when true; decode_answer takes a missing field as false.
    if (error.outcome_unknown) {
        fields["outcome_unknown"] = true;
    }
    return nlohmann::json{{"error", std::move(fields)}};
}

nlohmann::json key_error_answer(std::string_view text) {
    return nlohmann::json{{"key_error", text}};
}

// The order is part of the format, and these are edges, not sizes: left 10, top 20, right 110,
// bottom 50 travels as [10,20,110,50].
nlohmann::json rect_to_json(const text_insertion::Rect& rect) {
    return nlohmann::json::array({rect.left, rect.top, rect.right, rect.bottom});
}

std::optional<text_insertion::Rect> rect_from_json(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 4) {
        return std::nullopt;
    }
    for (const auto& edge : value) {
        // Negative edges pass, while a fraction such as 1.5 refuses the whole rectangle.
        if (!edge.is_number_integer()) {
            return std::nullopt;
        }
    }
    return text_insertion::Rect{value[0].get<std::int32_t>(), value[1].get<std::int32_t>(),
                                value[2].get<std::int32_t>(), value[3].get<std::int32_t>()};
}

nlohmann::json caret_to_json(const text_insertion::Caret& caret) {
    return nlohmann::json{
        {"offset", caret.offset}, {"length", caret.length}, {"selection", caret.selection}};
}

std::optional<text_insertion::Caret> caret_from_json(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto offset = value.find("offset");
    const auto length = value.find("length");
    const auto selection = value.find("selection");
    // Parsed JSON holds non-negative integers as unsigned, so -1 or 2.0 fails here, before it
    // could be converted to a size.
    if (offset == value.end() || !offset->is_number_unsigned() || length == value.end() ||
        !length->is_number_unsigned() || selection == value.end() || !selection->is_boolean()) {
        return std::nullopt;
    }
    return text_insertion::Caret{offset->get<std::size_t>(), length->get<std::size_t>(),
                                 selection->get<bool>()};
}

DecodedAnswer decode_answer(const nlohmann::json& answer) {
    // Starts out Malformed; kind is set only once a shape has been checked, so an early return
    // reports a broken answer.
    DecodedAnswer decoded;
    // Exactly one key: an answer with both "ok" and "error" is malformed, not a success.
    if (!answer.is_object() || answer.size() != 1) {
        return decoded;
    }
    if (auto ok = answer.find("ok"); ok != answer.end()) {
        decoded.kind = DecodedAnswer::Kind::Ok;
        decoded.value = *ok;
    } else if (auto error = answer.find("error"); error != answer.end()) {
        // When "error" is not an object both iterators become its end(), and the test below
        // refuses it without a lookup.
        const auto description = error->is_object() ? error->find("description") : error->end();
        const auto code = error->is_object() ? error->find("code") : error->end();
        // The code is compared at 64 bits before it is narrowed; 4294967296 would otherwise arrive
        // as 0.
        if (description == error->end() || !description->is_string() || code == error->end() ||
            !code->is_number_unsigned() || code->get<std::uint64_t>() > UINT32_MAX) {
            return decoded;
        }
        const auto unknown = error->find("outcome_unknown");
        if (unknown != error->end() && !unknown->is_boolean()) {
            return decoded;
        }
        decoded.kind = DecodedAnswer::Kind::Error;
        decoded.error = {description->get<std::string>(), code->get<std::uint32_t>(),
                         unknown != error->end() && unknown->get<bool>()};
    } else if (auto key = answer.find("key_error"); key != answer.end() && key->is_string()) {
        decoded.kind = DecodedAnswer::Kind::KeyError;
        decoded.key_error = key->get<std::string>();
    }
    return decoded;
}

}  // namespace velmora::platform::atspi
