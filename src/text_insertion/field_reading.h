#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "text_insertion/automation.h"

namespace velmora::text_insertion {

// The character that stands for an embedded object in an element's text.
inline constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";  // U+FFFC

// A field's text as its user sees it: each object embedded in it (a rich-text editor's
// paragraph, a link) read in its place, recursively; paragraphs apart by one line break, so
// the Enter that made a paragraph reads as the line break it typed. An editor's placeholder
// for an empty line (a paragraph's last line break, which shows no line of its own) is not
// read. Text without embedded objects is read as it is.
AutomationResult<std::string> read_as_shown(TextPattern& pattern);

// The same reading of an element's text pattern.
AutomationResult<std::string> read_as_shown(Element& element);

// A text as it is compared with what went in: a no-break space (an editor's form of a blank
// before a line break or another blank) counts as the blank typed. Nothing else changes, so a
// lost or doubled character, line break or note still shows.
std::string comparable_form(std::string_view text);

// Where the field's text ends as its user sees it: the text pattern of its last paragraph
// (the field itself when its text does not end in an embedded object), and the caret position
// at that paragraph's end, in that paragraph's offsets.
struct TextEnd {
    // Holds the paragraph's element while `pattern` is used; none for the field itself.
    std::shared_ptr<Element> paragraph;
    std::unique_ptr<TextPattern> pattern;
    std::size_t offset = 0;
};
AutomationResult<TextEnd> text_end(Element& field);

}  // namespace velmora::text_insertion
