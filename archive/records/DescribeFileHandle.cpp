// File record descriptions.
#include "archive/records/DescribeFileHandle.h"

#include "archive/handles/ArchiveRecord.h"
#include "core/iostack/FileRecord.h"

namespace Korvanta::Vessa {

// Names a record by its own name, put after the archive's name when it belongs to one; a null file
// name counts as empty, giving "archive # ".
std::string DescribeFileHandle(const FileRecord* record) {
    if (record == nullptr) {
        return "<invalid handle>";
    }
    const char* name = record->m_name != nullptr ? record->m_name : "";
    if (record->m_archive == nullptr) {
        return name;
    }
    return std::string(record->m_archive->m_name) + " # " + name;
}

}  // namespace Korvanta::Vessa
