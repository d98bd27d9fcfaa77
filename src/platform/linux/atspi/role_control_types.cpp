/*
 * Translates an AT-SPI role into the numeric control type id that the insertion logic works with,
 * in a single switch that keeps no state. The ids for edit, document and text come from
 * text_insertion, and the others are defined here. Several roles may share one id, so the role
 * cannot be recovered from the result.
 */
#include "platform/linux/atspi/role_control_types.h"

#include "text_insertion/automation.h"

namespace velmora::platform::atspi {
namespace {

// Returned through the same int as text_insertion's ids, so a value here must differ from those to
// stay distinguishable.
constexpr int kButton = 50000;
constexpr int kCheckBox = 50002;
constexpr int kComboBox = 50003;
constexpr int kList = 50008;
constexpr int kMenuItem = 50011;
constexpr int kWindow = 50032;
constexpr int kPane = 50033;
constexpr int kCustom = 50025;

}  // namespace

int control_type_for_role(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_PASSWORD_TEXT:
            return text_insertion::kEditControlType;
        case ATSPI_ROLE_DOCUMENT_FRAME:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_EMAIL:
        case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
        case ATSPI_ROLE_DOCUMENT_PRESENTATION:
            return text_insertion::kDocumentControlType;
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
            return text_insertion::kTextControlType;
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON:
            return kButton;
        case ATSPI_ROLE_CHECK_BOX:
            return kCheckBox;
        case ATSPI_ROLE_COMBO_BOX:
            return kComboBox;
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX:
            return kList;
        case ATSPI_ROLE_MENU_ITEM:
            return kMenuItem;
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
            return kWindow;
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_SCROLL_PANE:
            return kPane;
        // Roles without a case still get an id: a slider, for example, yields 50025.
        default:
            return kCustom;
    }
}

}  // namespace velmora::platform::atspi
