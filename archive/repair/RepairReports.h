// The report hooks through which an embedding program hears of every
// detection, repair and failure of repair on demand. Process-wide, null
// until set.
#pragma once

#include <cstdint>
#include <string>

#include "archive/ArcFile.h"

struct FileRecord;

namespace Korvanta::Vessa {

RepairDetectedHook GetRepairDetectedHook();
RepairFailedHook GetRepairFailedHook();
RepairRepairedHook GetRepairRepairedHook();

// Each calls its hook when one is set.
void ReportRepairDetected(const char* kind, int64_t where, uint32_t amount);
void ReportRepairRepaired(const char* tag, int64_t where, uint32_t amount);
void ReportRepairFailed(const char* tag, int64_t where, uint32_t amount, const char* reason);

enum class RepairTagKind { kSection, kMD5Block, kCacheFile };

// A repair's tag: "S-A-%s;F-%s;" (sections), "M-A-%s;F-%s;" (MD5 blocks) or
// "A-%s;F-%s;" (cache files) filled with the record's archive name and file
// name, at most 1023 characters.
std::string RepairTag(RepairTagKind kind, const FileRecord* record);
// The same from the two names (null counts as "").
std::string RepairTag(RepairTagKind kind, const char* archiveName, const char* fileName);

}  // namespace Korvanta::Vessa
