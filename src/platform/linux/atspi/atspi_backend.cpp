#include "platform/linux/atspi/atspi_backend.h"

#include "platform/linux/atspi/atspi_apartment.h"
#include "platform/linux/atspi/atspi_automation.h"
#include "platform/linux/atspi/atspi_keyboard.h"
#include "platform/linux/atspi/remote_automation.h"

namespace velmora::platform::atspi {

AtspiBackend start_atspi_backend(const std::filesystem::path& helper) {
    HelperSettings settings;
    settings.start = [helper] { return start_helper_process(helper); };
    // A helper that takes longer than its slowest request can is stuck, not waiting on an
    // application: every AT-SPI call there has its own bound.
    settings.call_bound = kLongestRequest + std::chrono::milliseconds(1000);
    auto connection = std::make_shared<HelperConnection>(std::move(settings));
    return AtspiBackend{std::make_shared<RemoteAutomation>(connection),
                        std::make_shared<RemoteKeyboard>(connection),
                        [connection] { connection->shut_down(); }};
}

AtspiBackend start_in_process_atspi_backend(std::function<void()> focus_changed,
                                            pid_t own_program) {
    auto apartment = std::make_shared<AtspiApartment>(std::move(focus_changed), own_program);
    return AtspiBackend{std::make_shared<AtspiAutomation>(apartment),
                        std::make_shared<AtspiKeyboard>(apartment),
                        {}};
}

}  // namespace velmora::platform::atspi
