#include "text_insertion/field_reading.h"

#include <vector>

#include "text_insertion/utf8_code_points.h"

namespace velmora::text_insertion {
namespace {

// Objects nest a few levels in the editors seen (an editor, its paragraphs, a link in one); a
// tree deeper than this is not read as a field.
constexpr int kDeepest = 16;

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";  // U+00A0

std::unexpected<AutomationError> unreadable(std::string description) {
    return std::unexpected(AutomationError{std::move(description), kErrorFail});
}

// A link sits in its line; every other embedded object (a paragraph, a heading, a list item)
// is a block of lines of its own.
bool sits_in_line(Element& object) {
    return object.class_name().value_or("") == "link";
}

std::size_t count_objects(std::string_view text) {
    std::size_t count = 0;
    for (auto at = text.find(kObjectReplacement); at != std::string_view::npos;
         at = text.find(kObjectReplacement, at + kObjectReplacement.size())) {
        ++count;
    }
    return count;
}

// The embedded objects of a text holding `expected` of them: one for each U+FFFC, or the
// reading fails (a text and its objects read at two moments of an editor's change).
AutomationResult<std::vector<std::shared_ptr<Element>>> objects_of(TextPattern& pattern,
                                                                   std::size_t expected) {
    auto objects = pattern.embedded_objects();
    if (!objects) {
        return std::unexpected(std::move(objects.error()));
    }
    if (objects->size() != expected) {
        return unreadable("The field's embedded objects do not match its text");
    }
    return objects;
}

AutomationResult<std::string> read_level(TextPattern& pattern, int depth);

// An embedded paragraph's reading, without the line break an editor keeps in an empty one.
AutomationResult<std::string> read_object(Element& object, int depth, bool paragraph) {
    auto pattern = object.text_pattern();
    if (!pattern) {
        // An object without text (an image) shows no characters.
        return std::string();
    }
    auto text = read_level(**pattern, depth + 1);
    if (text && paragraph && text->ends_with('\n')) {
        text->pop_back();
    }
    return text;
}

AutomationResult<std::string> read_level(TextPattern& pattern, int depth) {
    auto text = pattern.text();
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    const auto expected = count_objects(*text);
    if (expected == 0) {
        return text;
    }
    if (depth >= kDeepest) {
        return unreadable("The field's embedded objects nest too deep");
    }
    auto objects = objects_of(pattern, expected);
    if (!objects) {
        return std::unexpected(std::move(objects.error()));
    }
    std::string shown;
    bool started = false;
    bool after_paragraph = false;
    const auto add_in_line = [&](std::string_view piece) {
        if (after_paragraph) {
            shown += '\n';
        }
        shown += piece;
        started = true;
        after_paragraph = false;
    };
    std::string_view rest = *text;
    for (const auto& object : *objects) {
        const auto at = rest.find(kObjectReplacement);
        if (at > 0) {
            add_in_line(rest.substr(0, at));
        }
        rest.remove_prefix(at + kObjectReplacement.size());
        const bool paragraph = !sits_in_line(*object);
        auto reading = read_object(*object, depth, paragraph);
        if (!reading) {
            return std::unexpected(std::move(reading.error()));
        }
        if (!paragraph) {
            add_in_line(*reading);
            continue;
        }
        if (started) {
            shown += '\n';
        }
        shown += *reading;
        started = true;
        after_paragraph = true;
    }
    if (!rest.empty()) {
        add_in_line(rest);
    }
    return shown;
}

}  // namespace

AutomationResult<std::string> read_as_shown(TextPattern& pattern) {
    return read_level(pattern, 0);
}

AutomationResult<std::string> read_as_shown(Element& element) {
    auto pattern = element.text_pattern();
    if (!pattern) {
        return std::unexpected(std::move(pattern.error()));
    }
    return read_as_shown(**pattern);
}

std::string comparable_form(std::string_view text) {
    std::string form;
    form.reserve(text.size());
    for (auto at = text.find(kNoBreakSpace); at != std::string_view::npos;
         at = text.find(kNoBreakSpace)) {
        form += text.substr(0, at);
        form += ' ';
        text.remove_prefix(at + kNoBreakSpace.size());
    }
    form += text;
    return form;
}

AutomationResult<TextEnd> text_end(Element& field) {
    auto pattern = field.text_pattern();
    if (!pattern) {
        return std::unexpected(std::move(pattern.error()));
    }
    TextEnd end{nullptr, std::move(*pattern), 0};
    for (int depth = 0;; ++depth) {
        auto text = end.pattern->text();
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        // The caret goes into a paragraph that ends the text, not into a link that ends a line.
        std::shared_ptr<Element> last;
        std::unique_ptr<TextPattern> inner;
        if (text->ends_with(kObjectReplacement) && depth < kDeepest) {
            auto objects = objects_of(*end.pattern, count_objects(*text));
            if (!objects) {
                return std::unexpected(std::move(objects.error()));
            }
            last = objects->back();
            if (auto pattern = last->text_pattern(); pattern && !sits_in_line(*last)) {
                inner = std::move(*pattern);
            }
        }
        if (!inner) {
            const auto length = utf8_code_points(*text).size();
            // An editor's last empty line is its placeholder line break: the end is before it.
            const bool placeholder = end.paragraph && text->ends_with('\n');
            end.offset = placeholder ? length - 1 : length;
            return end;
        }
        end.paragraph = std::move(last);
        end.pattern = std::move(inner);
    }
}

}  // namespace velmora::text_insertion
