#pragma once

#include <atspi/atspi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi_apartment.h"
#include "platform/linux/atspi/toolkit_text_units.h"
#include "text_insertion/automation.h"

namespace velmora::platform::atspi {

// An accessible of another application. Text + EditableText serve as the value pattern (whose
// insertion at a position is EditableText's), Text as the text pattern. Every call runs on the
// AT-SPI thread; the reference is released there.
class AtspiElement final : public text_insertion::Element,
                           public std::enable_shared_from_this<AtspiElement> {
  public:
    // Must be made on the AT-SPI thread.
    AtspiElement(std::shared_ptr<AtspiApartment> apartment, GObjectPtr<AtspiAccessible> accessible);
    ~AtspiElement() override;

    std::string identity() const override { return identity_; }
    // The bus connection lives as long as the process.
    bool is_stale() const override { return false; }
    bool is_alive() override;
    AutomationResult<int> control_type() override;
    AutomationResult<std::string> name() override;
    AutomationResult<std::string> class_name() override;
    AutomationResult<bool> is_enabled() override;
    AutomationResult<bool> is_editable() override;
    AutomationResult<text_insertion::Rect> bounding_rectangle() override;
    AutomationResult<std::unique_ptr<text_insertion::ValuePattern>> value_pattern() override;
    AutomationResult<std::unique_ptr<text_insertion::TextPattern>> text_pattern() override;
    AutomationResult<void> set_focus() override;
    AutomationResult<bool> has_focus() override;
    AutomationResult<bool> is_multi_line() override;
    AutomationResult<std::string> application() override;
    AutomationResult<std::string> window_identity() override;

    // What the patterns do, on the AT-SPI thread.
    AutomationResult<std::string> text();
    AutomationResult<std::size_t> character_count();
    AutomationResult<void> set_text(const std::string& text);
    AutomationResult<bool> is_read_only();
    AutomationResult<void> insert_text(std::size_t position, const std::string& text);
    AutomationResult<text_insertion::Caret> caret();
    AutomationResult<void> set_caret(std::size_t position);
    AutomationResult<std::vector<std::shared_ptr<text_insertion::Element>>> embedded_objects();

  private:
    AutomationResult<void> check_defunct();
    // How the element's application reads lengths; asked of it once.
    ToolkitTextUnits text_units();

    std::shared_ptr<AtspiApartment> apartment_;
    GObjectPtr<AtspiAccessible> accessible_;
    std::string identity_;
    std::optional<ToolkitTextUnits> text_units_;
};

// What tells one accessible from every other for its lifetime.
std::string object_identity(AtspiAccessible* accessible);

// The focused element's top-level window title (frame, window or dialog); none without one.
std::optional<std::string> window_title_of(AtspiAccessible* accessible);

}  // namespace velmora::platform::atspi
