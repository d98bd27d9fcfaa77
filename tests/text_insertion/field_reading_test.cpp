/*
 * Checks how a field with embedded objects is flattened to the text a user sees, where its end
 * lies for the caret, and whether its content equals the earlier text plus what was typed. The
 * fixture focuses a tree of fake elements, takes the element back from the fake automation and
 * hands it to the code under test. The first two tests walk tables whose rows build their own
 * tree, while the comparison test needs only strings.
 */
#include "text_insertion/field_reading.h"

#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_automation.h"
#include "text_insertion/field_read_back.h"

namespace velmora::text_insertion {
namespace {

using fakes::FakeAutomation;
using fakes::FakeElementState;
using fakes::make_field;

// U+FFFC in UTF-8, the character that holds an embedded object's place in its parent's text. It
// takes three bytes but counts as one character in offsets.
const std::string kObject = "\xEF\xBF\xBC";
const std::string kNoBreak = "\xC2\xA0";

// An element whose text is one U+FFFC for each of `objects`.
std::shared_ptr<FakeElementState> holding(std::string id,
                                          std::vector<std::shared_ptr<FakeElementState>> objects,
                                          std::string role = "paragraph") {
    // The value and the object list grow together, so places and objects agree in number. Rows
    // that need text around the objects, or a mismatch, change the result afterwards.
    auto element = make_field(std::move(id));
    element->class_name = std::move(role);
    for (auto& object : objects) {
        element->value += kObject;
        element->objects.push_back(std::move(object));
    }
    return element;
}

// Each paragraph gets the same id, so the tests tell paragraphs apart by their text.
std::shared_ptr<FakeElementState> paragraph(std::string text) {
    auto element = make_field("paragraph", std::move(text));
    element->class_name = std::string("paragraph");
    return element;
}

std::shared_ptr<FakeElementState> link(std::string text) {
    auto element = make_field("link", std::move(text));
    element->class_name = std::string("link");
    return element;
}

class FieldReadingTest : public testing::Test {
  protected:
    // Moves the fake's focus as a side effect, so automation.focused() is this state afterwards;
    // the end test relies on that.
    std::shared_ptr<Element> element_of(const std::shared_ptr<FakeElementState>& state) {
        automation.focus(state);
        return *automation.focused_element();
    }
    // Folds a failure into a string beginning with "error: ", so one expected string per row
    // covers both outcomes.
    std::string read(const std::shared_ptr<FakeElementState>& state) {
        auto read = read_as_shown(*element_of(state));
        return read ? *read : "error: " + read.error().description;
    }

    FakeAutomation automation;
};

struct ReadingCase {
    const char* label;
    // A factory rather than a finished tree, so a row can build its tree in several statements and
    // does so only when its turn comes.
    std::function<std::shared_ptr<FakeElementState>()> field;
    std::string shown;
};

TEST_F(FieldReadingTest, EmbeddedObjectsAreReadInTheirPlaces) {
    const std::vector<ReadingCase> cases = {
        {"a plain field, line breaks and all",
         [] { return make_field("field", "Anamneza:\n\nNalaz: " + kNoBreak); },
         "Anamneza:\n\nNalaz: " + kNoBreak},
        {"an editor's two paragraphs",
         [] {
             // Neither paragraph holds a line break; the single one expected comes from the
             // boundary between them.
             return holding("editor", {paragraph("Zapis:"), paragraph("Pregled:")}, "section");
         },
         "Zapis:\nPregled:"},
        {"an empty paragraph between two: its placeholder break is no line",
         [] {
             // The middle paragraph's own "\n" counts as empty text, so the two breaks expected
             // are the boundaries before and after it. Counting the placeholder too would give
             // three.
             return holding("editor",
                            {paragraph("A." + kNoBreak), paragraph("\n"), paragraph("B.")},
                            "section");
         },
         "A." + kNoBreak + "\n\nB."},
        {"a paragraph ending in a line break of its own keeps the other",
         [] {
             // One trailing break is dropped and the boundary adds one: "A.\n\n" becomes "A.\n",
             // then "\n" and "B." follow.
             return holding("editor", {paragraph("A.\n\n"), paragraph("B.")}, "section");
         },
         "A.\n\nB."},
        {"a link sits in its line",
         [] {
             // The link differs from a paragraph only in id and class name, yet its text replaces
             // the placeholder with no break on either side.
             auto text = paragraph("vidi " + kObject + " sada");
             text->objects = {link("nalaz")};
             return holding("editor", {paragraph("Zapis:"), text}, "section");
         },
         "Zapis:\nvidi nalaz sada"},
        {"text around a paragraph",
         [] {
             // The root's value becomes "Zapis:", one placeholder and "kraj", so a boundary is
             // expected on both sides of the paragraph.
             auto root = holding("editor", {paragraph("Pregled:")}, "section");
             root->value = "Zapis:" + root->value + "kraj";
             return root;
         },
         "Zapis:\nPregled:\nkraj"},
        {"paragraphs nested in a section",
         [] {
             // After "B" both a paragraph and its section end, but only one break is expected
             // before "C".
             return holding(
                 "document",
                 {holding("editor", {paragraph("A"), paragraph("B")}, "section"), paragraph("C")},
                 "document web");
         },
         "A\nB\nC"},
        {"an object without text shows nothing",
         [] {
             // The image adds no characters, yet the boundary after "A" stays, hence the trailing
             // break.
             auto image = make_field("image");
             image->has_text_pattern = false;
             return holding("editor", {paragraph("A"), image}, "section");
         },
         "A\n"},
        // Read at two moments of an editor's change: no reading rather than a wrong one.
        {"fewer objects than their places",
         [] {
             // Two places but one object: there is no telling which place the object fills, so the
             // whole reading fails.
             auto root = holding("editor", {paragraph("A")}, "section");
             root->value += kObject;
             return root;
         },
         "error: The field's embedded objects do not match its text"},
        {"objects unreadable",
         [] {
             auto root = holding("editor", {paragraph("A")}, "section");
             root->objects_error = AutomationError{"Access denied", 0x80070005};
             return root;
         },
         "error: Access denied"},
        {"a paragraph's text unreadable",
         [] {
             // One unreadable child fails the whole reading; the "A" before it is not returned as
             // a partial result.
             auto broken = paragraph("B");
             broken->text_error = AutomationError{"Access denied", 0x80070005};
             return holding("editor", {paragraph("A"), broken}, "section");
         },
         "error: Access denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(read(c.field()), c.shown);
    }
}

struct EndCase {
    const char* label;
    std::function<std::shared_ptr<FakeElementState>()> field;
    // The paragraph the caret goes to (none: the field itself) and where in it.
    std::string paragraph_text;
    // Counted in characters, not UTF-8 bytes: "Pacijent šđ" ends at 11 although it takes 13 bytes.
    std::size_t offset;
};

TEST_F(FieldReadingTest, TheEndIsTheLastParagraphsEndInItsOwnOffsets) {
    const std::vector<EndCase> cases = {
        {"a plain field", [] { return make_field("field", "Pacijent šđ"); }, "", 11},
        {"a textarea ending in a line break: after it",
         [] { return make_field("field", "Anamneza:\n"); }, "", 10},
        {"an editor: its last paragraph",
         [] {
             // The offset is 8, the length of "Pregled:". In the editor's own text, which is just
             // two placeholders, the end would be 2.
             return holding("editor", {paragraph("Zapis:"), paragraph("Pregled:")}, "section");
         },
         "Pregled:", 8},
        {"an empty last paragraph: before its placeholder break",
         [] {
             // The caret belongs before the placeholder break, at 0. A plain field's closing break
             // is real text, so the textarea above ends after it, at 9 + 1 = 10.
             return holding("editor", {paragraph("Zapis:"), paragraph("\n")}, "section");
         },
         "\n", 0},
        {"a last paragraph ending in a link: after the link",
         [] {
             // "vidi " is 5 characters and the link's placeholder 1, giving 6; the five letters of
             // the link's own text do not count.
             auto text = paragraph("vidi " + kObject);
             text->objects = {link("nalaz")};
             return holding("editor", {paragraph("Zapis:"), text}, "section");
         },
         "vidi " + kObject, 6},
        {"nested: the innermost last paragraph",
         [] {
             // The search goes down through the last object at each level: the section, then its
             // second paragraph.
             return holding(
                 "document",
                 {paragraph("A"), holding("editor", {paragraph("B"), paragraph("Ćao")}, "section")},
                 "document web");
         },
         "Ćao", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto end = text_end(*element_of(c.field()));
        ASSERT_TRUE(end);
        // A plain field reports no paragraph, but its pattern is still set and must be the field's
        // own, which the next check compares with the focused state.
        EXPECT_EQ(end->paragraph != nullptr, !c.paragraph_text.empty());
        if (c.paragraph_text.empty()) {
            EXPECT_EQ(end->pattern->text(), automation.focused()->value);
        } else {
            EXPECT_EQ(end->pattern->text(), c.paragraph_text);
        }
        EXPECT_EQ(end->offset, c.offset);
    }
}

struct ComparisonCase {
    const char* label;
    std::string now;
    bool holds_the_note;
};

// The field as an editor shows it against what was typed: a no-break space is the blank typed,
// a paragraph boundary the Enter that made it; nothing else is forgiven, so no damaged note
// counts as the note.
TEST(FieldComparisonTest, EditorFormsCountAsTypedAndNothingElseIsHidden) {
    const std::string before = "Zapis:\nPregled:";
    // Blanks stand at the start and before the line breaks, the two places where the second row
    // below puts no-break spaces instead.
    const std::string typed = " Anamneza: Bol. \n\nNalaz: Uredan.";
    const std::vector<ComparisonCase> cases = {
        {"the note as typed", before + typed, true},
        {"blanks as no-break spaces",
         "Zapis:\nPregled:" + kNoBreak + "Anamneza: Bol." + kNoBreak + "\n\nNalaz: Uredan.", true},
        {"nothing arrived", before, false},
        {"a letter lost", before + " Anamneza: Bl. \n\nNalaz: Uredan.", false},
        {"a letter doubled", before + " Anamneza: Bool. \n\nNalaz: Uredan.", false},
        {"a line break lost", before + " Anamneza: Bol. \nNalaz: Uredan.", false},
        {"a line break doubled", before + " Anamneza: Bol. \n\n\nNalaz: Uredan.", false},
        {"a blank lost", before + "Anamneza: Bol. \n\nNalaz: Uredan.", false},
        {"the note twice", before + typed + typed, false},
        {"the earlier text lost", "Zapis:" + typed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // For the false rows, any answer other than Addition passes; the check after the loop pins
        // the one for unchanged text.
        EXPECT_EQ(compare_field(c.now, before, typed) == FieldHolds::Addition, c.holds_the_note);
    }
    EXPECT_EQ(compare_field(before, before, typed), FieldHolds::Before);
    // Each no-break space becomes one blank and runs are not collapsed, so a doubled blank still
    // shows as a difference.
    EXPECT_EQ(comparable_form("a" + kNoBreak + kNoBreak + "b" + kNoBreak), "a  b ");
}

}  // namespace
}  // namespace velmora::text_insertion
