#pragma once

// Serbian Cyrillic to Gaj's Latin alphabet, letter by letter, over UTF-8 text.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "api/dictation_records.h"

namespace velmora::api {

struct CyrillicLatinPair {
    char32_t cyrillic;
    std::string_view latin;
};

// The 30 small letters in alphabetical order, then the 30 capitals.
extern const std::array<CyrillicLatinPair, 60> CYRILLIC_LATIN_TABLE;

// Every table letter replaced by its Latin text; everything else copied as it is. Both the
// text and the result are composed (Unicode NFC), so a letter written as a base and a
// combining mark counts and lands as the one precomposed letter.
std::string cyrillic_to_latin(std::string_view text);

// The table letters of `text` in order, repeats included, each as its UTF-8 bytes.
std::vector<std::string_view> cyrillic_characters(std::string_view text);

// Rewrites the sections holding table letters and logs what it did (lengths, not contents).
SummarizationResponse validate_summary_script(SummarizationResponse summary);

}  // namespace velmora::api
