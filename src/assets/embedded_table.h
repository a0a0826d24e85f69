// The table written by the build-time embedding program: the assets sorted by URL path.
#pragma once

#include <cstddef>

#include "assets/assets.h"

namespace ovelo::embedded {

extern const EmbeddedAsset* const kAssets;
extern const size_t kAssetCount;

}  // namespace ovelo::embedded
