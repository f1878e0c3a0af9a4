// Reading "(attributes)" into an archive's block entries (or the extended
// block table's columns) and the setters of single attributes.
#pragma once

#include <cstdint>

struct ArchiveRecord;

// The bytes of an "(attributes)" file laid into the record, whose tables are
// loaded: its columns into the blocks, the columns present into
// m_attributeFlags, then every block's signature flag cleared. False, with
// nothing changed, when the size or the columns do not fit the header's
// block count.
bool ApplyAttributes(ArchiveRecord* record, const uint8_t* data, uint64_t size);

// Reads "(attributes)" of the record (run while its tables load). True when
// the archive has none; with checkLocal the file must be wholly local.
bool LoadAttributes(ArchiveRecord* record, bool checkLocal);

// One value for one block: the classic entry, or with extended tables the
// column the archive's flags keep (time 0x100, CRC-32 0x80, delta 0x1000; a
// delta flag of 0 leaves the extended bit alone).
void SetFileTimeAttribute(ArchiveRecord* record, uint32_t block, uint32_t timeLow, uint32_t timeHigh);
void SetFileCRCAttribute(ArchiveRecord* record, uint32_t block, uint32_t crc);
void SetFileDeltaAttribute(ArchiveRecord* record, uint32_t block, uint32_t flag);
