#pragma once

// The texts of the record reader's faults. They follow the wording (and the line/column rules)
// of the Rust reader the product's texts were written against, because users and support
// quote them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::json::detail {

// One scalar as the parser hands it over.
using Scalar = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string>;

// The value as a message names it: "string \"yes\"", "integer `300`", "floating point `1.5`".
std::string describe(const Scalar& value);

// "invalid type: {unexpected}, expected {expected}"
std::string invalid_type(std::string_view unexpected, std::string_view expected);

// "invalid value: {unexpected}, expected {expected}"
std::string invalid_value(std::string_view unexpected, std::string_view expected);

// " at line L column C" for the byte offset `consumed`: the column is that of the last byte
// consumed (0 before the first byte of a line).
std::string position_text(std::string_view text, std::size_t consumed);

}  // namespace velmora::json::detail
