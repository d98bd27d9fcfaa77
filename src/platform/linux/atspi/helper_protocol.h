#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "text_insertion/automation.h"

namespace velmora::platform::atspi {

// The accessibility helper and the program talk over a stream socket in frames: a 4-byte
// big-endian body length, then a JSON body. One request, then its one answer.
//   request: {"op": "element.name", "element": 7, ...arguments, "release": [handles]}
//   answer:  {"ok": value}
//            | {"error": {"description": "...", "code": 2147500037, "outcome_unknown": true}}
//            | {"key_error": "..."}
// ("outcome_unknown" only on an error of a call that may have taken effect.)
// A frame longer than this is refused: a field's whole text is the largest thing carried.
inline constexpr std::size_t kMaxFrameBytes = 16u * 1024u * 1024u;

enum class FrameFailure {
    Closed,     // the peer closed the socket between frames
    Truncated,  // it closed in the middle of one
    TooLarge,   // the announced length is over kMaxFrameBytes
    TimedOut,   // the deadline passed first
    Stopped,    // the wait was ended from outside (the program is ending)
    Io,         // the socket failed
};

std::string_view describe(FrameFailure failure);

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Both wait for the socket at most until `deadline` (none: without limit), and no longer than
// until `stopped` (a descriptor, -1 for none) turns readable.
std::expected<void, FrameFailure> write_frame(int fd, std::string_view body, Deadline deadline,
                                              int stopped = -1);
std::expected<std::string, FrameFailure> read_frame(int fd, Deadline deadline, int stopped = -1);

// The 4-byte length prefix of a body.
std::string frame_header(std::size_t length);

// Answers and their pieces.
nlohmann::json ok_answer(nlohmann::json value = nullptr);
nlohmann::json error_answer(const text_insertion::AutomationError& error);
nlohmann::json key_error_answer(std::string_view text);

nlohmann::json rect_to_json(const text_insertion::Rect& rect);
std::optional<text_insertion::Rect> rect_from_json(const nlohmann::json& value);

// {"offset": n, "length": n, "selection": bool}
nlohmann::json caret_to_json(const text_insertion::Caret& caret);
std::optional<text_insertion::Caret> caret_from_json(const nlohmann::json& value);

// An answer read back: its value, the automation error it carries, or none of the shapes above
// (a broken peer).
struct DecodedAnswer {
    enum class Kind { Ok, Error, KeyError, Malformed } kind = Kind::Malformed;
    nlohmann::json value;
    text_insertion::AutomationError error;
    std::string key_error;
};
DecodedAnswer decode_answer(const nlohmann::json& answer);

}  // namespace velmora::platform::atspi
