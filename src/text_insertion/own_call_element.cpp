/*
 * Wraps an element so that its calls into the automation go through run_in_apartment one at a
 * time. The element wrapper hands out wrapped patterns, and the text pattern wraps the embedded
 * elements it returns, so whatever is reached from a wrapped element behaves the same way. The
 * wrappers keep no results: each holds the inner object and a reference to the one Automation,
 * which must outlive them all. Between two calls other work may run, so an earlier answer can be
 * out of date by the next call.
 */
#include "text_insertion/own_call_element.h"

#include <optional>
#include <type_traits>

namespace velmora::text_insertion {
namespace {

// Runs one call in a run of the automation thread of its own.
template <typename Call>
auto own_call(Automation& automation, Call&& call) -> std::invoke_result_t<Call> {
    // Empty until the call has run, so the result type needs no default constructor.
    std::optional<std::invoke_result_t<Call>> result;
    // Two failures share one return type: a run that did not start gives its error here, while the
    // call's own error travels inside the result. The call must therefore return an
    // AutomationResult.
    if (auto ran = automation.run_in_apartment([&] { result.emplace(call()); }); !ran) {
        return std::unexpected(ran.error());
    }
    // Reading the result relies on run_in_apartment having finished the callable by the time it
    // reports success; the lambdas capture locals and arguments by reference for the same reason.
    return std::move(*result);
}

class OwnCallValuePattern final : public ValuePattern {
  public:
    OwnCallValuePattern(std::unique_ptr<ValuePattern> inner, Automation& automation)
        : inner_(std::move(inner)), automation_(automation) {}

    AutomationResult<std::string> value() override {
        return own_call(automation_, [&] { return inner_->value(); });
    }
    AutomationResult<void> set_value(const std::string& value) override {
        return own_call(automation_, [&] { return inner_->set_value(value); });
    }
    AutomationResult<bool> is_read_only() override {
        return own_call(automation_, [&] { return inner_->is_read_only(); });
    }
    AutomationResult<void> insert_text(std::size_t position, const std::string& text) override {
        return own_call(automation_, [&] { return inner_->insert_text(position, text); });
    }

  private:
    std::unique_ptr<ValuePattern> inner_;
    Automation& automation_;
};

class OwnCallTextPattern final : public TextPattern {
  public:
    OwnCallTextPattern(std::unique_ptr<TextPattern> inner, Automation& automation)
        : inner_(std::move(inner)), automation_(automation) {}

    AutomationResult<std::string> text() override {
        return own_call(automation_, [&] { return inner_->text(); });
    }
    AutomationResult<std::size_t> character_count() override {
        return own_call(automation_, [&] { return inner_->character_count(); });
    }
    // The caret read here may have moved before a later set_caret(), as the two are separate runs.
    AutomationResult<Caret> caret() override {
        return own_call(automation_, [&] { return inner_->caret(); });
    }
    AutomationResult<void> set_caret(std::size_t position) override {
        return own_call(automation_, [&] { return inner_->set_caret(position); });
    }
    AutomationResult<std::vector<std::shared_ptr<Element>>> embedded_objects() override {
        auto objects = own_call(automation_, [&] { return inner_->embedded_objects(); });
        if (objects) {
            // Each element is replaced in place, so order and count stay the same; wrapping only
            // allocates and needs no further run.
            for (auto& object : *objects) {
                object = with_own_calls(std::move(object), automation_);
            }
        }
        return objects;
    }

  private:
    std::unique_ptr<TextPattern> inner_;
    Automation& automation_;
};

class OwnCallElement final : public Element {
  public:
    OwnCallElement(std::shared_ptr<Element> inner, Automation& automation)
        : inner_(std::move(inner)), automation_(automation) {}

    // Identity and staleness are asked directly, without a run: their plain return types have no
    // room for an automation error. The identity is the inner one's, so a wrapped and a bare
    // element compare equal by it.
    std::string identity() const override { return inner_->identity(); }
    bool is_stale() const override { return inner_->is_stale(); }
    bool is_alive() override {
        // A plain bool cannot carry an error, so own_call does not fit; the starting false is the
        // answer when the run fails.
        bool alive = false;
        // An automation that cannot be reached leaves nothing alive to use.
        (void)automation_.run_in_apartment([&] { alive = inner_->is_alive(); });
        return alive;
    }
    AutomationResult<int> control_type() override {
        return own_call(automation_, [&] { return inner_->control_type(); });
    }
    AutomationResult<std::string> name() override {
        return own_call(automation_, [&] { return inner_->name(); });
    }
    AutomationResult<std::string> class_name() override {
        return own_call(automation_, [&] { return inner_->class_name(); });
    }
    AutomationResult<bool> is_enabled() override {
        return own_call(automation_, [&] { return inner_->is_enabled(); });
    }
    AutomationResult<bool> is_editable() override {
        return own_call(automation_, [&] { return inner_->is_editable(); });
    }
    AutomationResult<Rect> bounding_rectangle() override {
        return own_call(automation_, [&] { return inner_->bounding_rectangle(); });
    }
    AutomationResult<std::unique_ptr<ValuePattern>> value_pattern() override {
        // One run fetches the pattern, and each later call on it takes a run of its own. An error
        // is passed on before the pattern is dereferenced.
        auto pattern = own_call(automation_, [&] { return inner_->value_pattern(); });
        if (!pattern) {
            return std::unexpected(pattern.error());
        }
        return std::make_unique<OwnCallValuePattern>(std::move(*pattern), automation_);
    }
    AutomationResult<std::unique_ptr<TextPattern>> text_pattern() override {
        auto pattern = own_call(automation_, [&] { return inner_->text_pattern(); });
        if (!pattern) {
            return std::unexpected(pattern.error());
        }
        return std::make_unique<OwnCallTextPattern>(std::move(*pattern), automation_);
    }
    AutomationResult<void> set_focus() override {
        return own_call(automation_, [&] { return inner_->set_focus(); });
    }
    AutomationResult<bool> has_focus() override {
        return own_call(automation_, [&] { return inner_->has_focus(); });
    }
    AutomationResult<bool> is_multi_line() override {
        return own_call(automation_, [&] { return inner_->is_multi_line(); });
    }
    AutomationResult<std::string> application() override {
        return own_call(automation_, [&] { return inner_->application(); });
    }
    AutomationResult<std::string> window_identity() override {
        return own_call(automation_, [&] { return inner_->window_identity(); });
    }

  private:
    std::shared_ptr<Element> inner_;
    Automation& automation_;
};

}  // namespace

// Wrapping an element that is already wrapped would nest one run inside another on each forwarded
// call.
std::shared_ptr<Element> with_own_calls(std::shared_ptr<Element> element, Automation& automation) {
    return std::make_shared<OwnCallElement>(std::move(element), automation);
}

}  // namespace velmora::text_insertion
