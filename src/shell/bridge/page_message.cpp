/*
 * Turns what a page sends into a `PageMessage`, either from one text or from a posted body that
 * also carries raw byte arrays. The body is read strictly forward: layout line, request text,
 * arrays, then a check that nothing follows. Each length is checked against its limit before a
 * buffer of that size is made. Failures up to the parsing of the request text carry no id; later
 * ones do, so the page can be answered.
 */
#include "shell/bridge/page_message.h"

#include <charconv>
#include <utility>
#include <vector>

#include "common/json.h"

namespace velmora::shell::bridge {
namespace {

// Bounds checked before anything is allocated: a page can claim any length.
constexpr std::size_t kMaxLayoutLine = 4096;
constexpr std::size_t kMaxRequestText = 16 * 1024 * 1024;
// Limits the sum of all arrays in one call, not each array.
constexpr std::size_t kMaxPostedBytes = 256 * 1024 * 1024;

struct ByteArrayLength {
    std::string key;
    std::size_t size = 0;
};

struct Layout {
    std::size_t request_size = 0;
    std::vector<ByteArrayLength> arrays;
};

// A negative or fractional number is not stored as unsigned, so -1 is refused here instead of
// becoming a huge size in the cast.
std::optional<std::size_t> length_of(const json::Json& value) {
    if (!value.is_number_unsigned()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(value.get<std::uint64_t>());
}

// `[120,["a",5]]` gives a request of 120 bytes and one array `a` of 5. Text that is not JSON
// parses to a discarded value, which is no array and so fails the first test. Array sizes are not
// limited here; `check_arrays` does that later.
Result<Layout> parse_layout(std::string_view line) {
    const auto value = json::Json::parse(line, nullptr, false);
    if (!value.is_array() || value.empty()) {
        return std::unexpected("malformed bridge message: the layout is not a list of lengths");
    }
    Layout layout;
    const auto request = length_of(value[0]);
    if (!request || *request > kMaxRequestText) {
        return std::unexpected("malformed bridge message: bad request length");
    }
    layout.request_size = *request;
    for (std::size_t i = 1; i < value.size(); ++i) {
        const auto& entry = value[i];
        const auto size =
            entry.is_array() && entry.size() == 2 ? length_of(entry[1]) : std::nullopt;
        // `size` is set only for a list of two, so testing it first makes `entry[0]` valid to
        // read.
        if (!size || !entry[0].is_string() || entry[0].get_ref<const std::string&>().empty()) {
            return std::unexpected("malformed bridge message: bad byte array length");
        }
        layout.arrays.push_back({entry[0].get<std::string>(), *size});
    }
    return layout;
}

// A `ReadBody` gives fewer bytes only where the body ends, so a short read is an error and is not
// tried again.
Result<void> read_exactly(const ReadBody& read, std::span<std::uint8_t> out) {
    // An empty byte array has no storage to read into (its data() may be null).
    if (out.empty()) {
        return {};
    }
    auto got = read(out);
    if (!got) {
        return std::unexpected("the body could not be read: " + got.error());
    }
    if (*got != out.size()) {
        return std::unexpected(std::string("the body ends early"));
    }
    return {};
}

// Reads byte by byte so that nothing after the newline is consumed, as the request text starts
// right there. The newline must be among the first 4096 bytes, which leaves 4095 for the line
// itself.
Result<std::string> read_layout_line(const ReadBody& read) {
    std::string line;
    std::uint8_t byte = 0;
    while (line.size() < kMaxLayoutLine) {
        if (auto done = read_exactly(read, {&byte, 1}); !done) {
            return std::unexpected("malformed bridge message: " + done.error());
        }
        if (byte == '\n') {
            return line;
        }
        line.push_back(static_cast<char>(byte));
    }
    return std::unexpected("malformed bridge message: the layout line is too long");
}

// Checked once the id is known, so that the page hears why its call failed.
Result<void> check_arrays(const std::vector<ByteArrayLength>& arrays) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        // A repeated key must be refused here, because `emplace` in `read_posted_message` would
        // silently drop the second array.
        for (std::size_t j = 0; j < i; ++j) {
            if (arrays[j].key == arrays[i].key) {
                return std::unexpected("the byte array `" + arrays[i].key + "` is sent twice");
            }
        }
        // Written as a subtraction because `total` never passes the limit, while adding a huge
        // claimed size could wrap around. With 200 MiB counted, 56 MiB are left and an array of
        // 100 MiB is refused.
        if (arrays[i].size > kMaxPostedBytes - total) {
            return std::unexpected(std::string("the byte arrays are too large"));
        }
        total += arrays[i].size;
    }
    return {};
}

}  // namespace

std::size_t PageMessage::arguments_size() const {
    std::size_t size = arguments.size();
    for (const auto& [key, array] : bytes) {
        size += array.size();
    }
    return size;
}

// Only the first two newlines divide the text; later ones belong to the arguments, whose JSON is
// not looked at here. "7\nsave\n{}" gives id 7, command `save` and arguments `{}`.
Result<PageMessage> parse_page_message(std::string_view text) {
    const auto first = text.find('\n');
    if (first == std::string_view::npos) {
        return std::unexpected("malformed bridge message: no command");
    }
    const auto second = text.find('\n', first + 1);
    if (second == std::string_view::npos) {
        return std::unexpected("malformed bridge message: no arguments");
    }
    PageMessage message;
    const auto id_text = text.substr(0, first);
    const auto [end, error] =
        std::from_chars(id_text.data(), id_text.data() + id_text.size(), message.id);
    // The number must fill the whole line: "12a" stops at the `a` and is refused, as are "-1" and
    // a value too large for 64 bits.
    if (id_text.empty() || error != std::errc{} || end != id_text.data() + id_text.size()) {
        return std::unexpected("malformed bridge message: the id is not a number");
    }
    message.command = std::string(text.substr(first + 1, second - first - 1));
    message.arguments = std::string(text.substr(second + 1));
    if (message.command.empty()) {
        return std::unexpected("malformed bridge message: empty command");
    }
    return message;
}

std::expected<PageMessage, UnreadableMessage> read_posted_message(const ReadBody& read) {
    auto line = read_layout_line(read);
    if (!line) {
        return std::unexpected(UnreadableMessage{std::nullopt, std::move(line.error())});
    }
    auto layout = parse_layout(*line);
    if (!layout) {
        return std::unexpected(UnreadableMessage{std::nullopt, std::move(layout.error())});
    }
    std::string request(layout->request_size, '\0');
    if (auto done =
            read_exactly(read, {reinterpret_cast<std::uint8_t*>(request.data()), request.size()});
        !done) {
        return std::unexpected(
            UnreadableMessage{std::nullopt, "malformed bridge message: " + done.error()});
    }
    auto message = parse_page_message(request);
    if (!message) {
        return std::unexpected(UnreadableMessage{std::nullopt, std::move(message.error())});
    }
    auto fail = [&](std::string error) {
        return std::unexpected(UnreadableMessage{message->id, std::move(error)});
    };
    if (auto checked = check_arrays(layout->arrays); !checked) {
        return fail(std::move(checked.error()));
    }
    for (auto& [key, size] : layout->arrays) {
        // The bytes carry no keys of their own, so the arrays must be read in the order of the
        // layout.
        std::vector<std::uint8_t> bytes(size);
        if (auto done = read_exactly(read, bytes); !done) {
            return fail("the byte array `" + key + "` could not be read: " + done.error());
        }
        message->bytes.emplace(std::move(key), std::move(bytes));
    }
    // Asks for one byte more, where 0 is the wanted answer. `read_exactly` would report that same
    // end of the body as an error.
    std::uint8_t extra = 0;
    auto after = read({&extra, 1});
    if (!after) {
        return fail("the body could not be read: " + after.error());
    }
    if (*after != 0) {
        return fail(std::string("the body holds more than its layout lists"));
    }
    // Without the move the byte arrays would be copied into the result.
    return std::move(*message);
}

}  // namespace velmora::shell::bridge
