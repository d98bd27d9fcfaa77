#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "text_insertion/focused_element_store.h"

namespace velmora::text_insertion {

// A failed insertion, with what may still land (or landed in part) when that is not known.
struct InsertionFailure {
    std::string text;
    std::optional<UnresolvedInsertion> unresolved;
};

inline std::unexpected<InsertionFailure> failed(std::string text) {
    return std::unexpected(InsertionFailure{std::move(text), std::nullopt});
}

}  // namespace velmora::text_insertion
