/*
 * Replaces a text with a placeholder that gives its character count and nothing else.
 */
#include "account/redaction.h"

#include <fmt/format.h>

#include "account/utf8_text.h"

namespace velmora::account {

std::string redacted(std::string_view secret) {
    return fmt::format("<redacted, {} chars>", count_characters(secret));
}

}  // namespace velmora::account
