// The texts that name an archived file in repair logs and mismatch reports.
#pragma once

#include <cstddef>
#include <string>

struct FileRecord;
struct HArcFile;

// "%s # %s" (archive name, file name) for a file whose archive has a
// handle, else the file name ("" for a null handle).
std::string DescribeArchivedFile(HArcFile* file);
// Appends the display name of the archive the file was found in, else its
// archive's name, else "<<Direct File>>", then "\n".
void AppendArchiveLine(const FileRecord* record, char* buffer, size_t size);
