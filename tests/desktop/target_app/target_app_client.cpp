/*
 * Turns each call into one text command for the child program and checks its one-line answer,
 * throwing when it is not the expected one.
 */
#include "desktop/target_app/target_app_client.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velmora::testing {

TargetApp::TargetApp(const std::vector<std::string>& arguments)
    : program_(VELMORA_TARGET_APP_PATH, arguments) {
    if (program_.read_line() != "ready") {
        throw std::runtime_error("the target program did not become ready");
    }
}

void TargetApp::focus(const std::string& field) {
    if (program_.command("focus " + field) != "ok") {
        throw std::runtime_error("focus failed: " + field);
    }
}

void TargetApp::set(const std::string& field, const std::string& text) {
    // JSON escapes line breaks, so a two-line text still travels as one command line, such as set
    // notes "a\nb".
    if (program_.command("set " + field + " " + nlohmann::json(text).dump()) != "ok") {
        throw std::runtime_error("set failed: " + field);
    }
}

void TargetApp::hold_next_change(const std::string& field, std::chrono::milliseconds hold) {
    if (program_.command("hold " + field + " " + std::to_string(hold.count())) != "ok") {
        throw std::runtime_error("hold failed: " + field);
    }
}

// Reads a line no command asked for, so call it before the next command. The held change must come
// from outside this client: set() would read "holding" where it expects "ok".
void TargetApp::wait_until_holding() {
    if (program_.read_line() != "holding") {
        throw std::runtime_error("the target program did not hold a change");
    }
}

TargetFields TargetApp::fields() {
    const auto parsed = nlohmann::json::parse(program_.command("get"));
    return TargetFields{parsed.at("entry").get<std::string>(),
                        parsed.at("notes").get<std::string>()};
}

}  // namespace velmora::testing
