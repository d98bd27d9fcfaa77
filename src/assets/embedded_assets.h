#pragma once

#include "shell/asset_table.h"

namespace velmora::assets {

// The built web interface, compressed into the program when it is built.
shell::AssetTable embedded_assets();

}  // namespace velmora::assets
