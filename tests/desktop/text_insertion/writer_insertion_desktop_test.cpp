// Notes into LibreOffice Writer (Debian's libreoffice-writer on its GTK3 plugin): the focused
// element there is a paragraph of the document, a text field like any other. The program runs
// the insertion as it does for the page's call; the document is then saved by the user's
// Ctrl+S and read back from the file Writer wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/log_output.h"
#include "desktop/support/eventually.h"
#include "platform/linux/atspi/atspi_backend.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/text_insertion.h"

extern char** environ;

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

// A flat OpenDocument text of one paragraph.
void write_document(const std::filesystem::path& path, const std::string& paragraph) {
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text><text:p>)"
                        << paragraph << "</text:p></office:text></office:body></office:document>\n";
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

// Writer in a process group of its own, ended with it.
class Writer {
  public:
    explicit Writer(const std::filesystem::path& document) {
        const std::string profile = "-env:UserInstallation=file://" + session_path("lo").string();
        std::vector<std::string> words = {"soffice",  "--writer", "--norestore",
                                          "--nologo", profile,    document.string()};
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        // Its GTK3 plugin, whose bridge puts its documents on the accessibility bus.
        setenv("SAL_USE_VCLPLUGIN", "gtk3", 1);
        const int spawned =
            posix_spawnp(&pid_, argv[0], nullptr, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            throw std::runtime_error("could not start soffice");
        }
    }
    ~Writer() {
        kill(-pid_, SIGTERM);
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

  private:
    pid_t pid_ = -1;
};

class WriterInsertionTest : public ::testing::Test {
  protected:
    // The program's log in the test's output, as the program writes it.
    static void SetUpTestSuite() { logging::enable_log_output_from_environment(); }
    std::shared_ptr<Element> stored() {
        return *store->with([](std::shared_ptr<Element>& held) { return held; });
    }
    std::expected<std::string, std::string> append(const std::string& text) {
        return append_text_to_focused_element(
            InsertionDeps{*backend.automation, *backend.keyboard, *store, real_clock()}, text);
    }

    platform::atspi::AtspiBackend backend =
        platform::atspi::start_atspi_backend(VELMORA_ATSPI_HELPER);
    std::shared_ptr<FocusedElementStore> store = std::make_shared<FocusedElementStore>();
    FocusMonitor monitor{backend.automation, store, real_clock()};
};

// Ten dictations into a document holding earlier text: each answered as a success, and the
// saved document holds the earlier text and the ten notes, each once, in its paragraph.
TEST_F(WriterInsertionTest, TenDictationsLandInTheParagraphAndAreSaved) {
    const auto document = session_path("karton.fodt");
    write_document(document, "Karton:");
    Writer writer(document);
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

    std::string expected = "Karton:";
    for (int dictation = 1; dictation <= kDictations; ++dictation) {
        SCOPED_TRACE("dictation " + std::to_string(dictation));
        const auto answer = append(kNote);
        EXPECT_TRUE(answer) << answer.error();
        expected += " " + kNote;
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

}  // namespace
}  // namespace velmora::text_insertion
