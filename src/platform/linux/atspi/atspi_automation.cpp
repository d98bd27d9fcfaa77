/*
 * Answers text insertion's questions about focus and windows by running the AT-SPI part of each on
 * the apartment's thread. The bare pointers the apartment hands out stay inside the job: they
 * leave it as an element with its own reference or as a string.
 */
#include "platform/linux/atspi/atspi_automation.h"

#include "platform/linux/atspi/atspi_element.h"
#include "platform/linux/atspi/top_level_window.h"

namespace velmora::platform::atspi {

AutomationResult<void> AtspiAutomation::run_in_apartment(const std::function<void()>& work) {
    return apartment_->run(work);
}

AutomationResult<std::shared_ptr<text_insertion::Element>> AtspiAutomation::focused_element() {
    using ElementPtr = std::shared_ptr<text_insertion::Element>;
    return apartment_->call<ElementPtr>([&]() -> AutomationResult<ElementPtr> {
        AtspiAccessible* focused = apartment_->focused();
        if (!focused) {
            return std::unexpected(
                AutomationError{"No element has the keyboard focus", text_insertion::kErrorFail});
        }
        // The apartment may drop its reference at the next focus event, so the element takes a
        // second one.
        return std::make_shared<AtspiElement>(apartment_, add_ref(focused));
    });
}

std::optional<std::string> AtspiAutomation::foreground_window_title() {
    std::optional<std::string> title;
    (void)apartment_->run([&] {
        if (AtspiAccessible* focused = apartment_->focused()) {
            title = window_title_of(focused);
        }
    });
    // A run that failed leaves this empty, the same answer as no focus or an untitled window.
    return title;
}

}  // namespace velmora::platform::atspi

namespace velmora::platform::atspi {

AutomationResult<std::optional<std::string>> AtspiAutomation::last_active_window() {
    using Window = std::optional<std::string>;
    return apartment_->call<Window>([&]() -> AutomationResult<Window> {
        AtspiAccessible* window = apartment_->last_active_window();
        if (!window) {
            return std::nullopt;
        }
        return object_identity(window);
    });
}

}  // namespace velmora::platform::atspi
