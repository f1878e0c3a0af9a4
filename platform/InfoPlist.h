// A bundle's information dictionary: the top-level string, integer and real
// values of "Contents/Info.plist" inside a bundle folder, read as an XML
// property list. Nested dictionaries and arrays are skipped.
#pragma once

#include <map>
#include <string>

namespace Korvanta::Platform {

// False when the path is no bundle folder with a readable, well-formed
// property list whose root is a dictionary.
bool ReadBundleInfoDictionary(const std::string& bundlePath, std::map<std::string, std::string>* values);

// The same over the text of a property list.
bool ParseInfoPlist(const std::string& xml, std::map<std::string, std::string>* values);

}  // namespace Korvanta::Platform
