// The reader of a game bundle's component records; the bundle version
// calls themselves are versioning/Versioning.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "versioning/Versioning.h"

namespace Version {

bool ReadGameBundleComponents(const std::string& path, std::vector<ComponentRecord>* records);

}  // namespace Version
