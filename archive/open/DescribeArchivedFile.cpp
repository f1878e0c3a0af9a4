// The texts that name archived files in repair logs and reports, and their
// registration with the code that prints them.
#include <string>

#include "archive/ArcFile.h"
#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/RepairHooks.h"
#include "archive/open/DescribeArchivedFile.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"

// Builds the texts that tell which archive a file belongs to, and registers them with the code
// that prints them. DescribeArchivedFile returns a string and names the archive that owns the
// file, while AppendArchiveLine adds to a caller's buffer and prefers the archive the file was
// found in. Both get archive names through the property calls or from the record. Registration
// happens as a side effect of initialising g_registered.
std::string DescribeArchivedFile(HArcFile* file) {
    const FileRecord* record = file != nullptr ? file->m_record : nullptr;
    const char* name = record != nullptr && record->m_name != nullptr ? record->m_name : "";
    const ArchiveHandle handle =
        record != nullptr && record->m_archive != nullptr ? record->m_archive->m_handle : 0;
    if (handle == 0) {
        return name;
    }
    char archiveName[kArchiveNameSize];
    ArcFileGetArchiveName(handle, archiveName, sizeof archiveName);
    char text[2 * kArchiveNameSize + 4];
    Korvanta::String::SNPrintf(text, sizeof text, "%s # %s", archiveName, name);
    return text;
}

void AppendArchiveLine(const FileRecord* record, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    // The array starts zeroed and the calls below get one byte less than its size, so the last
    // byte stays a terminator however long the name is.
    char line[kArchiveNameSize + 2] = {};
    if (record != nullptr && record->m_foundInArchive != 0) {
        ArcFileGetArchiveDisplayName(record->m_foundInArchive, line, sizeof line - 1);
    } else if (record != nullptr && record->m_archive != nullptr) {
        Korvanta::String::Copy(line, record->m_archive->m_name, sizeof line - 1);
    } else {
        Korvanta::String::Copy(line, "<<Direct File>>", sizeof line - 1);
    }
    // The buffer must already hold a terminated string, as the line is added behind it. With "abc"
    // in 100 bytes, writing starts at index 3 with 97 bytes left. The test keeps size - used from
    // wrapping around.
    const size_t used = std::char_traits<char>::length(buffer);
    if (used < size) {
        Korvanta::String::SNPrintf(buffer + used, size - used, "%s\n", line);
    }
}

namespace {

bool DisplayName(ArchiveHandle handle, char* buffer, size_t size) {
    return ArcFileGetArchiveDisplayName(handle, buffer, size);
}

bool RegisterDescribers() {
    RegisterArchivedFileDescriber(DescribeArchivedFile);
    System_Vessa::RegisterArchiveDisplayNamer(DisplayName);
    return true;
}

// Nothing reads this value; its initialiser exists to run the registration during static
// initialisation, without a call from elsewhere.
[[maybe_unused]] const bool g_registered = RegisterDescribers();

}  // namespace
