/*
 * Judges an element by a chain of queries that ends at the first refusal; a value pattern, where
 * offered, settles the answer, and the text pattern is asked only without one.
 */
#include "text_insertion/editable_element.h"

#include "text_insertion/uia_log.h"

namespace velmora::text_insertion {

bool is_editable_element(Element& element) {
    const auto log = uia_log();
    // Only a definite no refuses here: a failed query passes, whereas the editable check below
    // refuses on failure too.
    if (auto enabled = element.is_enabled(); enabled && !*enabled) {
        log->debug("🔍 [UIA] Element is not enabled");
        return false;
    }
    if (auto editable = element.is_editable(); !editable || !*editable) {
        log->debug("🔍 [UIA] Element is not editable");
        return false;
    }
    if (auto pattern = element.value_pattern(); pattern) {
        if (auto read_only = (*pattern)->is_read_only(); read_only && *read_only) {
            log->debug("🔍 [UIA] Element is read-only");
            return false;
        }
    }
    auto value_pattern = element.value_pattern();
    log->debug("🔍 [UIA] Element has Value pattern: {}", value_pattern.has_value());
    if (value_pattern) {
        // An empty field counts as readable, since this asks whether the read succeeded, not
        // whether it returned text.
        const bool readable = (*value_pattern)->value().has_value();
        log->debug("🔍 [UIA] Can get current value: {}", readable);
        return readable;
    }
    if (auto text = element.text_pattern(); text) {
        const bool readable = (*text)->text().has_value();
        log->debug("🔍 [UIA] Can read its text: {}", readable);
        return readable;
    }
    log->debug("🔍 [UIA] Element failed all text input validations");
    return false;
}

}  // namespace velmora::text_insertion
