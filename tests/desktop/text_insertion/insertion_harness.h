#pragma once

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "platform/linux/atspi/atspi_backend.h"
#include "text_insertion/focused_element_store.h"
#include "text_insertion/text_insertion.h"

namespace velmora::text_insertion {

// A dictation as the page hands it over: sections apart by a blank line, each ending in the blank
// that cleaning leaves; and as a one-line field holds it, each run of line breaks one blank.
inline const std::string kDictated =
    "Anamneza: Bol u grlu tri dana. \n\nKlinički nalaz: Ždrelo hiperemično, krajnici uvećani. "
    "\n\nPredlog terapije: Nije navedeno.";
inline const std::string kDictatedOnOneLine =
    "Anamneza: Bol u grlu tri dana.  Klinički nalaz: Ždrelo hiperemično, krajnici uvećani.  "
    "Predlog terapije: Nije navedeno.";

// The answer as the page would see it.
inline std::string said(const std::expected<std::string, std::string>& answer) {
    return answer ? *answer : "error: " + answer.error();
}

// How many rounds a case runs: `usual` unless the environment variable `asking` names another
// positive number.
inline int rounds_asked(const char* asking, int usual) {
    const char* asked = std::getenv(asking);
    const int rounds = asked ? std::atoi(asked) : 0;
    return rounds > 0 ? rounds : usual;
}

// The insertion command as the page's call runs it, against the session's accessibility bus
// through the helper the program starts (VELMORA_ATSPI_HELPER of the test's target). A test's
// focus monitor keeps `store`.
class InsertionHarness {
  protected:
    // The store is read outside its lock: element calls run on the automation thread, where a
    // monitor pass may be waiting for that lock.
    std::shared_ptr<Element> stored() {
        return *store->with([](std::shared_ptr<Element>& held) { return held; });
    }
    bool stored_field_is(const std::string& accessible_name) {
        auto element = stored();
        return element && element->is_alive() && element->name().value_or("") == accessible_name;
    }
    // `dictation`: the recording the note belongs to, a new one for each as the page makes it.
    std::expected<std::string, std::string> append(const std::string& text,
                                                   std::uint64_t dictation = 0) {
        return append_text_to_focused_element(
            InsertionDeps{
                *backend.automation, *backend.keyboard, *store, real_clock(), {}, dictation},
            text);
    }

    platform::atspi::AtspiBackend backend =
        platform::atspi::start_atspi_backend(VELMORA_ATSPI_HELPER);
    std::shared_ptr<FocusedElementStore> store = std::make_shared<FocusedElementStore>();
};

}  // namespace velmora::text_insertion
