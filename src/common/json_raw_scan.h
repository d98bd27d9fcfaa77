#pragma once

// Quick scans over a JSON text that build no values: the members of an object and the bytes of
// an array of integers, at memory speed, for command arguments that carry megabytes of audio.
// Each answers nullopt where the text needs the full reader to decide or to word the fault.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.h"

namespace velmora::json::detail {

// The members of the object `text`. With `verify`, every piece is checked and any doubt
// answers nullopt; without, the text must already be known to be one well-formed object.
// With `verify`, the values of `byte_keys` are read into bytes in the same pass; such a value
// that is not a plain byte array (see read_plain_bytes) is a doubt too.
std::optional<std::vector<RawMember>> scan_members(
    std::string_view text, bool verify, std::span<const std::string_view> byte_keys = {});

// Reads the array at `at` in the form JSON.stringify writes an array of bytes: no white space,
// elements 0..255 without leading zeros. Leaves `at` past the `]`; false for anything else,
// which the careful readers then take.
bool read_plain_bytes(std::string_view text, std::size_t& at, std::vector<unsigned char>& bytes);

// The bytes of an array of integers 0..255, or the message for an element that is a number
// out of that range.
std::optional<std::expected<std::vector<unsigned char>, std::string>> scan_byte_array(
    std::string_view text);

}  // namespace velmora::json::detail
