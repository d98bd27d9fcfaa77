/*
 * Stands in for a system key grabber by keeping grabs in a table under their canonical text,
 * logging each attempt in a journal and passing test-sent keys to the registered handler.
 */
#include "fakes/fake_key_grabber.h"

namespace velmora::fakes {

using shell::shortcuts::Accelerator;
using shell::shortcuts::accelerator_text;

// `grab` looks up the text `accelerator_text` gives, so another spelling of the same keys would
// not match.
void FakeKeyGrabber::refuse(const std::string& canonical, std::string error) {
    refused_[canonical] = std::move(error);
}

// Calls the handler directly, whether or not the keys are grabbed; unparsable text or a missing
// handler sends nothing.
void FakeKeyGrabber::send(const std::string& canonical, shell::shortcuts::KeyState state) {
    auto accelerator = shell::shortcuts::parse_accelerator(canonical);
    if (accelerator && handler_) {
        handler_(*accelerator, state);
    }
}

std::vector<std::string> FakeKeyGrabber::grabbed() const {
    std::vector<std::string> names;
    for (const auto& [name, accelerator] : grabbed_) {
        names.push_back(name);
    }
    return names;
}

void FakeKeyGrabber::on_key(KeyHandler handler) {
    handler_ = std::move(handler);
}

// A refusal is journaled but leaves the table alone, and it holds for repeated tries.
shell::Result<void> FakeKeyGrabber::grab(const Accelerator& accelerator) {
    const auto name = accelerator_text(accelerator);
    if (const auto refused = refused_.find(name); refused != refused_.end()) {
        journal_.push_back("refused " + name);
        return std::unexpected(refused->second);
    }
    journal_.push_back("grab " + name);
    grabbed_[name] = accelerator;
    return {};
}

void FakeKeyGrabber::ungrab(const Accelerator& accelerator) {
    const auto name = accelerator_text(accelerator);
    journal_.push_back("ungrab " + name);
    grabbed_.erase(name);
}

}  // namespace velmora::fakes
