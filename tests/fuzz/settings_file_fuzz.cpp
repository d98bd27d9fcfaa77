// The reader of "settings.json" on any text a user, a script or a torn write may leave there.

#include "account/app_settings.h"
#include "fuzz/fuzz_driver.h"

int main(int argc, char** argv) {
    using namespace velmora::account;
    return velmora::fuzz::run(argc, argv,
                              {"settings_file",
                               {"\"summarization_enabled\"", "\"selected_microphone\"",
                                "\"alsa_input.usb-0d8c\"", "[true,null]"},
                               [](std::string_view input) {
                                   return velmora::fuzz::reads_back(input, parse_app_settings,
                                                                    app_settings_text);
                               }});
}
