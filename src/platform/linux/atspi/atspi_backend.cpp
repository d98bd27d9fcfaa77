#include "platform/linux/atspi/atspi_backend.h"

#include <glib.h>

#include "platform/linux/atspi/atspi_apartment.h"
#include "platform/linux/atspi/atspi_automation.h"
#include "platform/linux/atspi/atspi_keyboard.h"

namespace velmora::platform::atspi {

AtspiBackend start_atspi_backend() {
    // libatspi serves one thread: were GTK's accessibility bridge to share its connection, the
    // main loop would dispatch AT-SPI traffic beside our thread. Our own windows stay off the
    // accessibility bus (their focus was never a target anyway).
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    auto apartment = std::make_shared<AtspiApartment>();
    return AtspiBackend{std::make_shared<AtspiAutomation>(apartment),
                        std::make_shared<AtspiKeyboard>(apartment)};
}

}  // namespace velmora::platform::atspi
