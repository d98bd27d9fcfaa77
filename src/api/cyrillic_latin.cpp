#include "api/cyrillic_latin.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/unicode_composition.h"

namespace velmora::api {

const std::array<CyrillicLatinPair, 60> CYRILLIC_LATIN_TABLE = {{
    {U'а', "a"},  {U'б', "b"},  {U'в', "v"},  {U'г', "g"}, {U'д', "d"},  {U'ђ', "đ"}, {U'е', "e"},
    {U'ж', "ž"},  {U'з', "z"},  {U'и', "i"},  {U'ј', "j"}, {U'к', "k"},  {U'л', "l"}, {U'љ', "lj"},
    {U'м', "m"},  {U'н', "n"},  {U'њ', "nj"}, {U'о', "o"}, {U'п', "p"},  {U'р', "r"}, {U'с', "s"},
    {U'т', "t"},  {U'ћ', "ć"},  {U'у', "u"},  {U'ф', "f"}, {U'х', "h"},  {U'ц', "c"}, {U'ч', "č"},
    {U'џ', "dž"}, {U'ш', "š"},  {U'А', "A"},  {U'Б', "B"}, {U'В', "V"},  {U'Г', "G"}, {U'Д', "D"},
    {U'Ђ', "Đ"},  {U'Е', "E"},  {U'Ж', "Ž"},  {U'З', "Z"}, {U'И', "I"},  {U'Ј', "J"}, {U'К', "K"},
    {U'Л', "L"},  {U'Љ', "Lj"}, {U'М', "M"},  {U'Н', "N"}, {U'Њ', "Nj"}, {U'О', "O"}, {U'П', "P"},
    {U'Р', "R"},  {U'С', "S"},  {U'Т', "T"},  {U'Ћ', "Ć"}, {U'У', "U"},  {U'Ф', "F"}, {U'Х', "H"},
    {U'Ц', "C"},  {U'Ч', "Č"},  {U'Џ', "Dž"}, {U'Ш', "Š"},
}};

namespace {

// Every table letter lies in U+0400..U+045F, whose UTF-8 form is the two bytes D0/D1 xx; a
// direct index over that range replaces a search of the table per character.
constexpr char32_t kFirst = 0x400;
constexpr std::size_t kRange = 0x60;

// A Latin text of at most three bytes ("dž"), padded so it can be copied as a fixed block.
struct LatinBytes {
    std::array<char, 4> bytes{};
    std::uint8_t size = 0;
};

std::array<LatinBytes, kRange> build_index() {
    std::array<LatinBytes, kRange> index{};
    for (const auto& pair : CYRILLIC_LATIN_TABLE) {
        auto& slot = index[pair.cyrillic - kFirst];
        std::copy(pair.latin.begin(), pair.latin.end(), slot.bytes.begin());
        slot.size = static_cast<std::uint8_t>(pair.latin.size());
    }
    return index;
}

const std::array<LatinBytes, kRange>& latin_index() {
    static const auto index = build_index();
    return index;
}

// The Latin text of the table letter starting at `text[i]`; size 0 when there is none.
const LatinBytes& latin_at(std::string_view text, std::size_t i,
                           const std::array<LatinBytes, kRange>& index) {
    static const LatinBytes none{};
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if ((lead & 0xFE) != 0xD0 || i + 1 >= text.size()) {
        return none;
    }
    const auto next = static_cast<std::uint8_t>(text[i + 1]);
    if ((next & 0xC0) != 0x80) {
        return none;
    }
    const std::size_t slot = (static_cast<std::size_t>(lead & 1) << 6) | (next & 0x3F);
    return slot < kRange ? index[slot] : none;
}

// Every table letter replaced, byte by byte; the rest copied as it is.
std::string latin_letters(std::string_view text) {
    const auto& index = latin_index();
    // A two-byte letter becomes at most three bytes, and one more byte of slack lets every
    // replacement be copied as a whole four-byte block.
    std::string out(text.size() + text.size() / 2 + 4, '\0');
    char* write = out.data();
    for (std::size_t i = 0; i < text.size();) {
        const LatinBytes& latin = latin_at(text, i, index);
        if (latin.size == 0) {
            *write++ = text[i++];
            continue;
        }
        std::memcpy(write, latin.bytes.data(), latin.bytes.size());
        write += latin.size;
        i += 2;
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    return out;
}

}  // namespace

std::string cyrillic_to_latin(std::string_view text) {
    // A letter written decomposed ("и" U+0306) is looked up as the letter it is, and a mark
    // left behind a letter that became Latin ("с" U+030C) composes with it.
    // The usual text, already composed, is gone over without a copy.
    std::string latin =
        surely_composed(text) ? latin_letters(text) : latin_letters(composed(std::string(text)));
    return composed(std::move(latin));
}

std::vector<std::string_view> cyrillic_characters(std::string_view text) {
    const auto& index = latin_index();
    std::vector<std::string_view> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (latin_at(text, i, index).size != 0) {
            found.push_back(text.substr(i, 2));
            ++i;
        }
    }
    return found;
}

}  // namespace velmora::api
