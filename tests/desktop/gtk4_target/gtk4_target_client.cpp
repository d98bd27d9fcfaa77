/*
 * Drives the GTK 4 editor process over a line protocol: the constructor must read the ready line
 * first, then each command is paired with one answer line.
 */
#include "desktop/gtk4_target/gtk4_target_client.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velmora::testing {

Gtk4Editor::Gtk4Editor() : program_(VELMORA_GTK4_TARGET_PATH, {}) {
    const auto ready = program_.read_line();
    if (!ready.starts_with("ready ")) {
        throw std::runtime_error("the GTK 4 editor did not become ready");
    }
    // Skips the six characters of "ready ", so "ready 4194307" yields 4194307; stoul throws if no
    // digits follow.
    window_ = std::stoul(ready.substr(6));
}

void Gtk4Editor::set(const std::string& text) {
    // JSON quoting escapes line breaks, so a document of several lines still travels as one
    // command line.
    if (program_.command("set " + nlohmann::json(text).dump()) != "ok") {
        throw std::runtime_error("set failed");
    }
}

EditorState Gtk4Editor::state() {
    const auto parsed = nlohmann::json::parse(program_.command("get"));
    // at() throws on a missing key, so an error answer never passes as an empty state.
    return EditorState{parsed.at("text").get<std::string>(), parsed.at("active").get<bool>(),
                       parsed.at("focused").get<bool>()};
}

}  // namespace velmora::testing
