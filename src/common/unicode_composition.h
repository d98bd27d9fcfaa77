#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The text in Unicode Normalization Form C: a base letter followed by marks that compose with it
// becomes the one precomposed letter ("z" U+030C becomes "ž" U+017E, "и" U+0306 becomes "й"),
// and marks that compose with nothing stay where they are. Malformed bytes are kept as they are.
std::string composed(std::string text);

// True when the text is surely composed already, found by a quick look at its bytes: every
// character lies below U+0300 (where the combining marks begin) or in the Cyrillic block outside
// its marks, characters that composition leaves as they are and that never join the one before
// them; dictated Serbian in either script is all of that. False tells nothing.
bool surely_composed(std::string_view text);

}  // namespace velmora
