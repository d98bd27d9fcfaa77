// Notes into LibreOffice Writer (Debian's libreoffice-writer on its GTK3 plugin): the focused
// element there is a paragraph of the document, a text field like any other. The program runs
// the insertion as it does for the page's call; the document is then saved by the user's
// Ctrl+S and read back from the file Writer wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log_output.h"
#include "desktop/support/eventually.h"
#include "desktop/support/spawned_program.h"
#include "desktop/text_insertion/insertion_harness.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/text_insertion.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

const std::string kNote =
    "Anamneza: Bol u grlu tri dana. \n\nKlinički nalaz: Ždrelo hiperemično. \n\nPredlog "
    "terapije: Nije navedeno.";
constexpr int kDictations = 10;

std::filesystem::path session_path(const std::string& name) {
    const char* folder = std::getenv("VELMORA_SESSION_DIR");
    return std::filesystem::path(folder ? folder : "/tmp") / name;
}

// A flat OpenDocument text of the paragraphs.
void write_document(const std::filesystem::path& path, const std::vector<std::string>& paragraphs) {
    std::ofstream out(path);
    out << R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>)";
    for (const auto& paragraph : paragraphs) {
        out << "<text:p>" << paragraph << "</text:p>";
    }
    out << "</office:text></office:body></office:document>\n";
}

std::string decode_entity(std::string_view entity) {
    if (entity == "amp")
        return "&";
    if (entity == "lt")
        return "<";
    if (entity == "gt")
        return ">";
    if (entity == "apos")
        return "'";
    if (entity == "quot")
        return "\"";
    return "?";
}

// The body's paragraphs as a reader sees them: a line break as "\n", runs of blanks, tabs and
// entities as their characters, paragraphs apart by "\n"; styles (spans) read as their text, and
// what lies between paragraphs (the file's own indentation) not at all.
std::string document_text(const std::string& xml) {
    const auto body = xml.find("<office:text");
    if (body == std::string::npos) {
        return "(no body)";
    }
    std::string text;
    int paragraphs = 0;
    int inside = 0;
    for (std::size_t at = xml.find('>', body) + 1; at < xml.size();) {
        if (xml[at] != '<') {
            const auto end = xml[at] == '&' ? xml.find(';', at) + 1 : at + 1;
            if (inside > 0) {
                text += xml[at] == '&'
                            ? decode_entity(std::string_view(xml).substr(at + 1, end - at - 2))
                            : std::string(1, xml[at]);
            }
            at = end;
            continue;
        }
        const auto end = xml.find('>', at);
        const std::string tag = xml.substr(at + 1, end - at - 1);
        at = end + 1;
        if (tag.starts_with("/office:text")) {
            break;
        }
        const bool closing = tag.starts_with('/');
        const auto name =
            tag.substr(closing ? 1 : 0, tag.find_first_of(" />", 1) - (closing ? 1 : 0));
        if (name == "text:p" || name == "text:h") {
            if (closing) {
                --inside;
                continue;
            }
            text += paragraphs++ > 0 ? "\n" : "";
            inside += tag.ends_with('/') ? 0 : 1;
        } else if (inside > 0 && name == "text:line-break") {
            text += '\n';
        } else if (inside > 0 && name == "text:tab") {
            text += '\t';
        } else if (inside > 0 && name == "text:s") {
            const auto count = tag.find("text:c=\"");
            text +=
                std::string(count == std::string::npos ? 1 : std::stoi(tag.substr(count + 8)), ' ');
        }
    }
    return text;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Writer on its GTK3 plugin, whose bridge puts its documents on the accessibility bus, in a
// process group of its own (its helper processes end with it) and a profile of the session's.
testing::SpawnedProgram start_writer(const std::filesystem::path& document) {
    setenv("SAL_USE_VCLPLUGIN", "gtk3", 1);
    return testing::SpawnedProgram(
        {"soffice", "--writer", "--norestore", "--nologo",
         "-env:UserInstallation=file://" + session_path("lo").string(), document.string()},
        {.log = session_path("soffice.log").string(), .own_group = true});
}

// A document as Writer opens it, its caret at the start of the first paragraph.
struct WriterDocument {
    const char* label;
    std::vector<std::string> paragraphs;
};

class WriterInsertionTest : public ::testing::TestWithParam<WriterDocument>,
                            protected InsertionHarness {
  protected:
    // The program's log in the test's output, as the program writes it.
    static void SetUpTestSuite() { logging::enable_log_output_from_environment(); }

    FocusMonitor monitor{backend.automation, store, real_clock()};
};

// Ten dictations into a document holding earlier text: each answered as a success, and the
// saved document holds the earlier text and the ten notes, each once, in the paragraph with the
// caret; the other paragraphs as they were.
TEST_P(WriterInsertionTest, TenDictationsLandInTheParagraphWithTheCaretAndAreSaved) {
    const auto& paragraphs = GetParam().paragraphs;
    // A file of its own: a Writer ended earlier may have left its lock file beside its document.
    const auto document = session_path(std::string(GetParam().label) + ".fodt");
    write_document(document, paragraphs);
    const auto writer = start_writer(document);
    monitor.start();
    // The user opened the document and dictates: the monitor has its paragraph without a click
    // (Writer tells of its document's window gaining the focus, not always of the paragraph).
    const bool found = eventually(
        [&] {
            auto element = stored();
            return element && element->class_name().value_or("") == "paragraph";
        },
        120s);
    if (!found && std::getenv("VELMORA_ARTIFACT_DIR")) {
        (void)std::system("import -window root \"$VELMORA_ARTIFACT_DIR/not-found.png\"");
    }
    ASSERT_TRUE(found);

    std::string expected = paragraphs.front();
    for (int dictation = 1; dictation <= kDictations; ++dictation) {
        SCOPED_TRACE("dictation " + std::to_string(dictation));
        const auto answer = append(kNote);
        EXPECT_TRUE(answer) << answer.error();
        expected += " " + kNote;
    }
    for (std::size_t other = 1; other < paragraphs.size(); ++other) {
        expected += "\n" + paragraphs[other];
    }

    const auto saved_before = std::filesystem::last_write_time(document);
    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+s"), 0);
    const bool saved =
        eventually([&] { return std::filesystem::last_write_time(document) != saved_before; }, 60s);
    if (!saved && std::getenv("VELMORA_ARTIFACT_DIR")) {
        (void)std::system("import -window root \"$VELMORA_ARTIFACT_DIR/not-saved.png\"");
    }
    ASSERT_TRUE(saved);
    std::string landed;
    EXPECT_TRUE(eventually([&] {
        return (landed = document_text(read_file(document))) == expected;
    })) << landed;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, WriterInsertionTest,
    ::testing::Values(WriterDocument{"OneParagraph", {"Karton:"}},
                      WriterDocument{"CaretInTheFirstOfTwo",
                                     {"Karton:", "Terapija: ranije propisana, bez promena."}}),
    [](const ::testing::TestParamInfo<WriterDocument>& info) { return info.param.label; });

}  // namespace
}  // namespace velmora::text_insertion
