// Verified reads of archive-relative ranges: only inside the archive file,
// whole or not at all, and checked against their MD5 when the archive
// carries raw chunks.
#include <cstring>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/RepairHooks.h"
#include "archive/tables/TableRead.h"
#include "core/hash/MD5.h"
#include "core/iostack/HArcFile.h"

bool ReadVerifiedRange(ArchiveRecord* record, void* buffer, uint64_t position, uint64_t length,
                       const uint8_t* expectedMD5) {
    if (record == nullptr || record->m_file == nullptr || length > kMaxVerifiedReadLength) {
        return false;
    }
    // The handle addresses the archive from its base; its size is what follows the base.
    const int64_t space = HArcFile::GetSize(record->m_file);
    if (space < 0 || position > uint64_t(space) || length > uint64_t(space) - position) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    uint32_t got = 0;
    if (!HArcFile::Read(record->m_file, buffer, position, uint32_t(length), &got) || got != length) {
        return false;
    }
    if (int32_t(record->m_header.m_rawChunkSize) <= 0) {
        return true;
    }
    uint8_t digest[Korvanta::Hash::kMD5DigestSize];
    Korvanta::Hash::MD5Digest(digest, buffer, size_t(length));
    if (std::memcmp(digest, expectedMD5, sizeof digest) == 0) {
        return true;
    }
    if (Korvanta::Vessa::IsRepairOnDemandDisabled()) {
        return false;
    }
    return LoadAndVerifyIfRegistered(record->m_file, buffer, int64_t(position), uint32_t(length),
                                     expectedMD5);
}
