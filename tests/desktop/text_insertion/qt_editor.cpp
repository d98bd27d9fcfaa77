/*
 * Drives an editor process through xdotool and judges its work by the file on the disk. The
 * constructor writes the file first, starts the editor on it, then polls for the window id that
 * later clicks and key presses are aimed at. save() compares the file's content before and after
 * the shortcut.
 */
#include "desktop/text_insertion/qt_editor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "desktop/support/eventually.h"
#include "support/command_output.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using test_support::output_of;

constexpr const char* kFileName = "qt-editor-note.txt";

std::string session_file(const std::string& name) {
    const char* folder = std::getenv("VELMORA_SESSION_DIR");
    return std::string(folder ? folder : "/tmp") + "/" + name;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, not as an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("could not write " + path);
    }
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error(command + " failed");
    }
}

}  // namespace

QtEditor::QtEditor(const std::string& text) : path_(session_file(kFileName)) {
    write_file(path_, text);
    editor_.emplace(std::vector<std::string>{"featherpad", path_},
                    SpawnedProgram::Options{.log = session_file("featherpad.log")});
    // The window is named after the file.
    const bool shown = eventually(
        [&] {
            window_ = output_of(std::string("xdotool search --onlyvisible --name ") + kFileName +
                                " 2>/dev/null | head -1");
            // The id is spliced into shell commands, where a trailing line break would cut the
            // command in two.
            while (!window_.empty() && (window_.back() == '\n' || window_.back() == ' ')) {
                window_.pop_back();
            }
            return !window_.empty();
        },
        60s);
    if (!shown) {
        throw std::runtime_error("the editor never showed its window");
    }
}

void QtEditor::click_into_text() {
    run("xdotool mousemove --window " + window_ + " 300 250 click 1");
}

bool QtEditor::save() {
    // Read before the key press, or a quick save would itself become the baseline. Saving text
    // equal to what the file already holds changes nothing, so it gives false after the full 10 s.
    const auto before = saved();
    run("xdotool mousemove --window " + window_ + " 300 250 key ctrl+s");
    return eventually([&] { return saved() != before; }, 10s);
}

std::string QtEditor::saved() const {
    return read_file(path_);
}

}  // namespace velmora::testing
