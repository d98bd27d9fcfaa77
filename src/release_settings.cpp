// This executable's release settings, compiled once per executable with the values its
// CMake target gives (see velmora_add_program in src/CMakeLists.txt).
#include "app/release_settings.h"

namespace velmora::app {

ReleaseSettings release_settings() {
    return {VELMORA_RELEASE_VERSION,
            VELMORA_RELEASE_UPDATE_ENDPOINT,
            VELMORA_RELEASE_UPDATE_PUBLIC_KEY,
            VELMORA_RELEASE_ALLOW_LOOPBACK_HTTP != 0,
            {}};
}

}  // namespace velmora::app
