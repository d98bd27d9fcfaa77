/*
 * Logs the text before moving it into the error; "{}" keeps its braces literal.
 */
#include "app/logged_error.h"

#include "common/logging.h"

namespace velmora::app {

std::unexpected<std::string> logged_error(std::string text) {
    logging::logger("velmora_lib")->error("{}", text);
    return std::unexpected(std::move(text));
}

}  // namespace velmora::app
