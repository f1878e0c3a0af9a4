// How far a stored unit can expand: the methods with a bounded ratio
// (deflate, implode, zero runs) cap the length a unit may declare for its
// stored bytes, so that a hostile entry is refused before its expanded
// length is allocated. Only units declaring more than any bounded method
// reaches pay for reading their method byte.
#include <cstring>

#include "archive/ArcFile.h"
#include "archive/cipher/ArchiveCipher.h"
#include "archive/compression/CompressionTypes.h"
#include "archive/compression/ExpansionLimits.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/read/FileData.h"
#include "archive/sectors/SectorReadHandler.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace System_Vessa {
namespace {

// Expanded bytes per stored byte at most, with some slack over the formats'
// limits the decoders size their output by; an implode match gives at most
// 518 bytes per 9 bits.
constexpr uint64_t kDeflateRatio = System_ArcComp::kDeflateMaxExpansion + 8;
constexpr uint64_t kSparseRatio = System_ArcComp::kMaxZeroRunLength + 1;
constexpr uint64_t kImplodeRatio = 520;
// Units this small are never questioned.
constexpr uint64_t kAlwaysPlausible = 1u << 20;
constexpr uint32_t kCompressionMulti = 2;  // block flags bits 8-15: the method byte leads each unit

// The bound for a unit led by the method byte; 0 for methods without one.
uint64_t RatioOfMethod(uint8_t method) {
    switch (method) {
        case System_ArcComp::kTypeZlib:
            return kDeflateRatio;
        case System_ArcComp::kTypeImplode:
            return kImplodeRatio;
        case System_ArcComp::kTypeSparse:
            return kSparseRatio;
        case System_ArcComp::kTypeSparseZlib:
            return kDeflateRatio * kSparseRatio;
        default:
            return 0;
    }
}

bool Within(uint64_t expanded, uint64_t stored, uint64_t ratio) {
    return ratio == 0 || expanded <= stored * ratio + 64;
}

bool RefuseExpansion(const SectorReadHandler* handler, uint32_t sector, uint64_t stored, uint64_t expanded) {
    const FileRecord* owner = handler->Owner();
    Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_INVALID, "%s - %s sector %u: %llu stored bytes for %llu",
                               "IsExpansionPlausible", owner != nullptr && owner->m_name ? owner->m_name : "",
                               sector, static_cast<unsigned long long>(stored),
                               static_cast<unsigned long long>(expanded));
    return false;
}

}  // namespace

bool IsExpansionPlausible(SectorReadHandler* handler, uint32_t sector) {
    const uint32_t* table = handler->Table();
    if (table == nullptr || sector >= handler->SectorCount()) {
        return false;
    }
    const uint64_t stored = uint64_t(table[sector + 1]) - table[sector];
    const uint64_t expanded = handler->SectorLength(sector);
    if (stored == 0 || stored > expanded) {
        return RefuseExpansion(handler, sector, stored, expanded);
    }
    if (stored == expanded || expanded <= kAlwaysPlausible || expanded <= stored * kSparseRatio) {
        return true;
    }
    const FileRecord* owner = handler->Owner();
    const uint32_t compression = (owner->m_block.m_flags >> 8) & 0xFFu;
    if (compression != kCompressionMulti) {
        return Within(expanded, stored, kImplodeRatio) || RefuseExpansion(handler, sector, stored, expanded);
    }
    // The method byte, deciphered with the rest of its word when the file is
    // enciphered.
    uint8_t head[4] = {};
    const uint32_t length = stored >= sizeof head ? uint32_t(sizeof head) : uint32_t(stored);
    if (!handler->PerformRead(head, table[sector], length)) {
        return false;
    }
    if (handler->IsEnciphered() && length == sizeof head) {
        DecryptBlock(head, sizeof head, handler->FileKey() + sector);
    }
    return Within(expanded, stored, RatioOfMethod(head[0])) ||
           RefuseExpansion(handler, sector, stored, expanded);
}

bool IsDeclaredSizePlausible(HArcFile* file) {
    FileRecord* record = file != nullptr ? file->m_record : nullptr;
    if (record == nullptr || record->m_archive == nullptr || record->m_blockIndex < 0) {
        return true;
    }
    auto* sectors = dynamic_cast<SectorReadHandler*>(record->m_ioHandler);
    if (sectors == nullptr) {
        return true;
    }
    if (sectors->IsSingleUnit()) {
        return IsExpansionPlausible(sectors, 0);
    }
    // An empty file has no sectors and so no offset table.
    if (sectors->SectorCount() == 0) {
        return true;
    }
    // Every sector is at most a sector long and its offset table lies in the
    // stored bytes: (n + 1) entries of 4 bytes at least. The sectors
    // themselves are checked as they are read.
    const uint64_t tableBytes = (uint64_t(sectors->SectorCount()) + 1) * 4;
    if (tableBytes > sectors->StoredSize()) {
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_INVALID, "%s - %s: %u sectors in %llu stored bytes",
                                   "IsDeclaredSizePlausible", record->m_name ? record->m_name : "",
                                   sectors->SectorCount(),
                                   static_cast<unsigned long long>(sectors->StoredSize()));
        return false;
    }
    return true;
}

}  // namespace System_Vessa
