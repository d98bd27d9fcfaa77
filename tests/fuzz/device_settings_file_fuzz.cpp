// The reader of "device_settings.json" on any text left in the file; a time before 1970 that
// the clock holds cannot be written, and is left out of the property.

#include "audio/device_settings.h"
#include "fuzz/fuzz_driver.h"

int main(int argc, char** argv) {
    using namespace velmora::audio;
    return velmora::fuzz::run(argc, argv,
                              {"device_settings_file",
                               {"\"selected_microphone\"", "\"auto_selection_enabled\"",
                                "\"last_updated\"", "\"settings_version\"", "\"secs_since_epoch\"",
                                "\"nanos_since_epoch\"", "18446744073709551615", "999999999"},
                               [](std::string_view input) {
                                   return velmora::fuzz::reads_back(input, parse_device_settings,
                                                                    device_settings_text);
                               }});
}
