// The text that names a file record in error messages and repair logs.
#pragma once

#include <string>

struct FileRecord;

namespace Korvanta::Vessa {

// "%s # %s" (archive name, file name) for a file of an archive, the file
// name for a plain file, "<invalid handle>" for no record.
std::string DescribeFileHandle(const FileRecord* record);

}  // namespace Korvanta::Vessa
