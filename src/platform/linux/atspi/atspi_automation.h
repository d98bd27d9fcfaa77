/*
 * Declares the text insertion back-end that works directly on a shared apartment, whose thread
 * makes the AT-SPI calls.
 */
#pragma once

#include <memory>

#include "platform/linux/atspi/atspi_apartment.h"
#include "text_insertion/automation.h"

namespace velmora::platform::atspi {

class AtspiAutomation final : public text_insertion::Automation {
  public:
    explicit AtspiAutomation(std::shared_ptr<AtspiApartment> apartment)
        : apartment_(std::move(apartment)) {}

    AutomationResult<void> run_in_apartment(const std::function<void()>& work) override;
    AutomationResult<std::shared_ptr<text_insertion::Element>> focused_element() override;
    std::optional<std::string> foreground_window_title() override;
    // Reads an atomic counter without a job on the thread, so it answers at once even while an
    // application keeps that thread waiting.
    std::optional<std::uint64_t> focus_mark() override { return apartment_->focus_changes(); }
    AutomationResult<std::optional<std::string>> last_active_window() override;

  private:
    std::shared_ptr<AtspiApartment> apartment_;
};

}  // namespace velmora::platform::atspi
