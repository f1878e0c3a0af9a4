// The version report posted to the patch service: a "version" element for
// the product's program code holding one "record" element per component.
#pragma once

#include <string>
#include <vector>

#include "versioning/Versioning.h"


namespace Version {

// Values are XML-escaped, so a version text cannot change the report's structure.
std::string BuildVersionReport(const char* programCode, const std::vector<ComponentRecord>& records);

}  // namespace Version
