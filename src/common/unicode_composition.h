#pragma once

#include <string>

namespace velmora {

// The text in Unicode Normalization Form C: a base letter followed by marks that compose with it
// becomes the one precomposed letter ("z" U+030C becomes "ž" U+017E, "и" U+0306 becomes "й"),
// and marks that compose with nothing stay where they are. Malformed bytes are kept as they are.
std::string composed(std::string text);

}  // namespace velmora
