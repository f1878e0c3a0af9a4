// Alias records: a stored reference to a file or folder that still finds it
// after a rename within its folder. Our own small record: magic "KVAL",
// version, device, inode and the absolute path, all little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Korvanta::Platform {

// The record for an existing path; false when the path cannot be found.
bool MakeAliasRecord(const char* path, std::vector<uint8_t>* out);

// The path the record leads to now: the stored path while something is
// there, else the entry of its folder with the stored device and inode.
// False for a record that is malformed (every length is checked) or leads
// nowhere.
bool ResolveAliasRecord(const uint8_t* bytes, size_t length, std::string* outPath);

}  // namespace Korvanta::Platform
