// AllocateFileRecord: an archived file's record sized for its handlers and
// its sector offset table.
#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "archive/records/RecordAreas.h"
#include "archive/records/SectorSizing.h"

namespace System_Vessa {

// Adds up the areas a file's record needs, then makes the record with all of them in one
// allocation. The room for handlers comes first, and the sector table words and the extra words
// are filled into the same sizes.
FileRecord* AllocateFileRecord(const char* name, ArchiveRecord* archive, const BlockEntry& entry,
                               uint32_t openFlags) {
    if (ArchiveRawChunkSize(archive) > 0) {
        GetArchiveLibraryState();
    }
    RecordAreaSizes sizes = HandlerRoom();
    // Without an archive the sector size is 0, and SectorTableWords is still asked.
    const uint32_t sectorSize = archive != nullptr ? archive->m_sectorSize : 0;
    sizes.m_sectorTableWords = SectorTableWords(entry, sectorSize, openFlags);
    sizes.m_extraWords = (openFlags & kOpenFileExtraWords) != 0;
    return AllocateRecordWithAreas(name, sizes);
}

}  // namespace System_Vessa
