#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/window.h"

namespace velmora::shell::bridge {

// One call as the page's bridge posts it: "{id}\n{command}\n{JSON arguments}", and for a call
// whose arguments hold byte arrays, those arrays as raw bytes by key.
struct PageMessage {
    std::uint64_t id = 0;
    std::string command;
    std::string arguments;
    ByteArguments bytes;

    // The size of the arguments as they came, bytes included (for the log).
    std::size_t arguments_size() const;
};

// Fails for a text without the three parts or without a numeric id: such a call has no id to
// answer, so the caller can only drop it.
Result<PageMessage> parse_page_message(std::string_view text);

// The path a page posts a call with byte arrays to (on the app's own origin). Script messages
// cannot carry them: the engine turns a typed array into an object with a member per byte.
inline constexpr std::string_view kPostedCallPath = "/__bridge__/call";

// The Content-Type the page's bridge posts a call with. A Blob's own type is lower case and a
// form's is multipart, so neither comes with this one on its own. It is a label, not a proof: a
// script that sets it on a Blob on purpose gets past it, and only our own scripts run there.
inline constexpr std::string_view kPostedCallContentType = "application/x-Velmora-call";

// Reads up to out.size() bytes of a posted body into `out`; fewer only where the body ends.
using ReadBody = std::function<Result<std::size_t>(std::span<std::uint8_t> out)>;

// A posted call that cannot be taken; with an id when the page can still be answered.
struct UnreadableMessage {
    std::optional<std::uint64_t> id;
    std::string error;
};

// Reads a call posted as one body: a first line `[{request length},["{key}",{length}],...]`,
// then the request text ("{id}\n{command}\n{JSON of the other arguments}") of that many bytes,
// then each key's bytes in the listed order, and nothing after. Each array is read straight into
// its own buffer.
std::expected<PageMessage, UnreadableMessage> read_posted_message(const ReadBody& read);

}  // namespace velmora::shell::bridge
