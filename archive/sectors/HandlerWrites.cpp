// The write side of the read/write handlers: stored files written in order
// at a place from the archive's file space, sector files compressed sector
// by sector behind their offset table, and whole files rewritten in place.
// A new file's place is taken by its first write; its block entry goes back
// into the archive when the file is complete.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include <zlib.h>

#include "archive/compression/ArcComp.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/SectorSizing.h"
#include "archive/sectors/SectorReadWriteHandler.h"
#include "archive/sectors/VessaReadHandler.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/BlockFlags.h"
#include "archive/validation/MD5ValidationState.h"
#include "archive/write/WriteBackSteps.h"
#include "core/iostack/FileRecord.h"

namespace System_Vessa {
namespace {

// Turns writes that arrive in order into stored bytes in the archive's file and keeps the owner's
// block entry in step. A file without a base offset takes its place on the first bytes that go
// out. Sector files collect partial sectors, compress whole ones, and note each stored end in the
// offset table; the checksum table and then the offset table follow the last sector.
// CommitFileSize settles files that ended short of their expected size. The in-place handlers
// instead take the whole file in one write at offset 0.
constexpr uint32_t kSectorsPerBatch = 64;

// A compressed sector file's stored bytes never pass its data, its offset
// table and its checksum table (units that do not shrink are stored plain).
uint64_t SectorFileBound(uint64_t fileSize, uint64_t sectorCount, bool singleUnit) {
    // The offset table has one entry per sector start, one for the end of the last sector and one
    // for the end of the checksum table. With 10000 bytes in 3 sectors the bound is 10000 + 4 * 5
    // + 4 * 3 = 10032.
    return singleUnit ? fileSize : fileSize + 4 * (sectorCount + 2) + 4 * sectorCount;
}

void StoreOwnerEntry(FileRecord* owner) {
    ArchiveRecord* archive = owner->m_archive;
    if (archive == nullptr || owner->m_blockIndex < 0) {
        return;
    }
    // The mutex is recursive, so PlaceFile can reach this through TakePlace while it already holds
    // the archive lock.
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(archive->m_lock);
    StoreBlockEntry(archive, uint32_t(owner->m_blockIndex), owner->m_block);
}

// The new place becomes the handler's base, the record's data position and
// the base of the chunk-validation state between them.
void TakePlace(IOHandler* handler, FileRecord* owner, uint64_t position) {
    handler->SetBaseOffset(int64_t(position));
    owner->m_block.m_position = position;
    // The chunk-validation state keeps a base offset of its own, which has to move together with
    // the handler's.
    if (FileRecord* underlying = handler->Underlying(); underlying && underlying->m_validationState) {
        underlying->m_validationState->m_baseOffset = int64_t(position);
    }
    StoreOwnerEntry(owner);
}

// Files of one archive may be written from several threads: they compress
// apart, and their bytes go into the archive's file one write at a time
// (nothing under the space mutex takes the archive lock).
bool WriteIntoArchive(const IOHandler* handler, ArchiveRecord* archive, const void* buffer, uint64_t offset,
                      uint32_t amount) {
    if (archive == nullptr) {
        return handler->WriteUnderlying(buffer, offset, amount);
    }
    std::lock_guard<Korvanta::Lock::RecursiveMutex> space(archive->m_spaceLock);
    return handler->WriteUnderlying(buffer, offset, amount);
}

// The chunk-validation record between a file and the archive's file writes
// its digests when its last reference goes: that write is serialized too.
void ReleaseUnderlyingInArchive(IOHandler* handler, ArchiveRecord* archive) {
    if (archive == nullptr) {
        return;
    }
    std::lock_guard<Korvanta::Lock::RecursiveMutex> space(archive->m_spaceLock);
    // Letting go here rather than in ~IOHandler keeps the release under the space mutex. The base
    // destructor then finds a null pointer and has nothing left to release.
    handler->SetUnderlying(nullptr, handler->BaseOffset());
}

// The sum is seeded with 0, not with Adler-32's usual 1, so a run of zero bytes would sum to 0.
// That result is replaced by 0xFFFFFFFF, which keeps 0 for sectors that have no checksum.
uint32_t Adler32FromZero(const uint8_t* data, uint32_t length) {
    const uint32_t sum = uint32_t(adler32(0, data, length));
    return sum == 0 ? 0xFFFFFFFFu : sum;
}

}  // namespace

// Stored files.

VessaReadWriteHandler::VessaReadWriteHandler(const IOHandlerPlacement& placement)
    : VessaReadHandler(placement) {}

VessaReadWriteHandler::~VessaReadWriteHandler() {
    // A promise of space that no write took up is given back here; after PlaceFile has dropped it
    // there is none left to return.
    m_reservation.Release();
    ReleaseUnderlyingInArchive(this, Archive());
}

bool VessaReadWriteHandler::PlaceFile(uint64_t size, bool reuse) {
    ArchiveRecord* archive = Archive();
    if (archive == nullptr) {
        return false;
    }
    // Reuse walks the block entries, which the archive lock guards.
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(archive->m_lock);
    const uint64_t position = AllocateFileSpace(archive, size, reuse, false);
    // The allocation took the promise up.
    m_reservation.Drop();
    // Remembered so that CommitFileSize can trim the place when fewer bytes arrive.
    m_allocated = size;
    TakePlace(this, m_owner, position);
    return true;
}

void VessaReadWriteHandler::Complete() {
    m_owner->m_block.m_storedSize = m_bytesWritten;
    // The entry is marked as existing only with its final stored size, then put back into the
    // archive.
    m_owner->m_block.m_flags |= kBlockExists;
    StoreOwnerEntry(m_owner);
}

bool VessaReadWriteHandler::WriteData(const void* buffer, uint64_t offset, uint32_t amount) {
    BlockEntry& block = m_owner->m_block;
    const uint64_t limit = std::max<uint64_t>(block.m_fileSize, block.m_storedSize);
    // Writes must continue exactly where the last one ended. Testing amount against limit first
    // keeps limit - amount from wrapping below zero.
    if (offset != m_bytesWritten || amount > limit || offset > limit - amount) {
        return false;
    }
    if (m_baseOffset < 0) {
        // A stored size set beforehand decides the space, since the bytes may be written in an
        // already stored form whose length differs from the file size.
        const uint64_t space = block.m_storedSize != 0 ? block.m_storedSize : block.m_fileSize;
        if (!PlaceFile(space, true)) {
            return false;
        }
    }
    const bool written = WriteIntoArchive(this, Archive(), buffer, m_bytesWritten, amount);
    m_bytesWritten += amount;
    // Reaching the file size completes the entry at once, without waiting for CommitFileSize.
    if (m_bytesWritten == block.m_fileSize) {
        Complete();
    }
    return written;
}

bool VessaReadWriteHandler::CommitFileSize() {
    BlockEntry& block = m_owner->m_block;
    m_reservation.Release();
    if (m_bytesWritten == 0) {
        // An empty file has no place and no bytes.
        block.m_position = 0;
        block.m_fileSize = 0;
        Complete();
        return true;
    }
    // When the count equals the block's file size, WriteData has already completed the entry; a
    // match with the planned size is accepted in the same way.
    if ((m_plannedSize > 0 && uint64_t(m_plannedSize) == m_bytesWritten) ||
        block.m_fileSize == m_bytesWritten) {
        return true;
    }
    // Only a place this handler allocated itself is trimmed: m_allocated stays 0 for a file that
    // came with its base offset.
    if (ArchiveRecord* archive = Archive(); archive != nullptr && m_allocated != 0) {
        TrimDataEnd(archive, block.m_position, m_allocated, m_bytesWritten, false);
    }
    // Bytes that exactly fill the preset stored size leave the file size alone. With a stored size
    // of 600 and a file size of 1000, writing 600 bytes keeps 1000, while writing 500 lowers the
    // file size to 500.
    if (m_bytesWritten != block.m_storedSize) {
        block.m_fileSize = m_bytesWritten;
    }
    Complete();
    return true;
}

VessaInPlaceReadWriteHandler::VessaInPlaceReadWriteHandler(const IOHandlerPlacement& placement)
    : VessaReadWriteHandler(placement) {}

bool VessaInPlaceReadWriteHandler::WriteData(const void* buffer, uint64_t offset, uint32_t amount) {
    BlockEntry& block = m_owner->m_block;
    // The single write replaces the whole file, so it starts at 0; it may shrink the file but not
    // grow it past its present size.
    if (offset != 0 || amount > block.m_fileSize) {
        return false;
    }
    // Both sizes are set before PlaceFile, because TakePlace stores the block entry together with
    // the new position.
    block.m_storedSize = amount;
    block.m_fileSize = amount;
    if (m_baseOffset < 0 && !PlaceFile(amount, false)) {
        return false;
    }
    const bool written = WriteIntoArchive(this, Archive(), buffer, 0, amount);
    m_bytesWritten = amount;
    Complete();
    return written;
}

bool VessaInPlaceReadWriteHandler::CommitFileSize() {
    // WriteData has already completed the entry, so an unused promise of space is all that is left
    // to settle.
    m_reservation.Release();
    return true;
}

// Sector files.

SectorReadWriteHandler::SectorReadWriteHandler(const IOHandlerPlacement& placement)
    : SectorReadHandler(placement) {
    if (placement.m_passes && placement.m_passCount > 0) {
        m_passes.assign(placement.m_passes, placement.m_passes + placement.m_passCount);
    } else {
        // Without a given list the handler compresses with a single zlib pass.
        m_passes = {{System_ArcComp::kTypeZlib, 0}};
    }
}

SectorReadWriteHandler::~SectorReadWriteHandler() {
    m_reservation.Release();
    ReleaseUnderlyingInArchive(this, Archive());
}

// Gives a sector's uncompressed length, which is shorter for the last one and 0 past the end. A
// 10000-byte file in sectors of 4096 gives 4096, 4096, 1808 and then 0. The result follows the
// block's current file size, so it changes when CommitFileSize lowers that size.
uint32_t SectorReadWriteHandler::WriteSectorLength(uint32_t index) const {
    const uint64_t fileSize = FileSize();
    const uint64_t start = uint64_t(index) * m_sectorSize;
    return uint32_t(std::min<uint64_t>(m_sectorSize, fileSize > start ? fileSize - start : 0));
}

// Fixes the layout from the file size and prepares the table, before any sector is compressed.
// CommitFileSize may call it again for a short file that has no place yet.
void SectorReadWriteHandler::StartWrite() {
    m_started = 1;
    BlockEntry& block = m_owner->m_block;
    if (m_singleUnit) {
        m_sectorSize = uint32_t(block.m_fileSize);
    }
    const uint64_t count = System_Vessa::SectorCount(block.m_fileSize, m_sectorSize);
    m_sectorCount = uint32_t(count);
    // A file of at most one sector is kept as one unit, with no offset table or sector checksums
    // in the archive. The three table entries exist in memory only, so that the compression code
    // can treat the unit like a sector.
    if (count <= 1) {
        m_singleUnit = true;
        m_sectorSize = uint32_t(block.m_fileSize);
        block.m_flags |= kBlockSingleUnit;
        block.m_flags &= ~kBlockSectorChecksums;
        if (!m_table || m_tableEntries < 3) {
            m_table = m_unitTable;
            m_tableEntries = 3;
        }
        // A unit starts at the file's first stored byte, as no offset table lies ahead of it.
        m_table[0] = 0;
        m_table[1] = 0;
        m_table[2] = 0;
    } else if (EnsureTable(m_sectorCount + 2)) {
        std::fill(m_table, m_table + m_sectorCount + 2, 0u);
        // The first sector begins right behind the offset table: 3 sectors need 5 entries, so it
        // starts at byte 20.
        m_table[0] = (m_sectorCount + 2) * 4;
    }
    MarkTablesLoaded();
}

bool SectorReadWriteHandler::PlaceFile() {
    ArchiveRecord* archive = Archive();
    if (archive == nullptr) {
        return false;
    }
    // The compressed size is not known yet, so the largest possible size is taken. Complete trims
    // the place to what was really used, which is why m_spaceReserved is set. The bound relies on
    // the sector count from StartWrite.
    m_allocated = SectorFileBound(FileSize(), m_sectorCount, m_singleUnit);
    TakePlace(this, m_owner, AppendFileSpace(archive, m_allocated));
    m_spaceReserved = 1;
    return true;
}

bool SectorReadWriteHandler::PrepareWrite() {
    // The table may only be prepared before the first byte, while no offsets have been recorded in
    // it.
    if (m_bytesWritten != 0) {
        return false;
    }
    const uint64_t count = System_Vessa::SectorCount(FileSize(), m_sectorSize);
    // The upper limit on count keeps count + 2 within 32 bits for the cast below.
    if (!m_singleUnit && count + 2 > m_tableEntries && count < UINT32_MAX - 2) {
        return EnsureTable(uint32_t(count) + 2);
    }
    return true;
}

bool SectorReadWriteHandler::WriteRaw(const void* buffer, uint64_t offset, uint32_t amount) {
    // Offsets are relative to the file's place, which is taken here on the first bytes that go
    // out. StartWrite must have run by then, since PlaceFile uses its layout.
    if (m_baseOffset < 0 && !PlaceFile()) {
        return false;
    }
    return WriteIntoArchive(this, Archive(), buffer, offset, amount);
}

// Compresses consecutive sectors into one buffer and records their stored ends in the table. Calls
// must go through the file in order, because each end builds on the entry before it. Nothing is
// written to the archive here, which lets the in-place handler measure the result first.
bool SectorReadWriteHandler::CompressSectors(const uint8_t* data, uint32_t firstSector, uint32_t sectorCount,
                                             std::vector<uint8_t>* out) {
    if (!m_table || firstSector + sectorCount > m_sectorCount) {
        return false;
    }
    // The summed plain lengths are enough room, as a unit that does not shrink is stored plain.
    uint64_t total = 0;
    for (uint32_t i = 0; i < sectorCount; ++i) {
        total += WriteSectorLength(firstSector + i);
    }
    try {
        out->resize(size_t(total));
        if (m_sectorSums.size() < m_sectorCount) {
            m_sectorSums.resize(m_sectorCount, 0);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint64_t produced = 0;
    const uint8_t* in = data;
    for (uint32_t i = 0; i < sectorCount; ++i) {
        const uint32_t index = firstSector + i;
        const uint32_t length = WriteSectorLength(index);
        // Goes in as the length of the plain sector and comes back as the length of the stored
        // bytes.
        uint32_t stored = length;
        uint8_t checksum = 0;
        if (!System_ArcComp::Compress(out->data() + produced, &stored, &checksum, in, length,
                                      uint32_t(m_passes.size()), m_passes.data())) {
            return false;
        }
        // The sum covers the stored bytes, not the plain ones. A file of one sector gets none, as
        // it has no checksum table.
        if (checksum != 0 && m_sectorCount > 1) {
            m_sectorSums[index] = Adler32FromZero(out->data() + produced, stored);
            m_anySum = 1;
        }
        // Entry index + 1 is both this sector's end and the next one's start. If sector 0 starts
        // at 20 and is stored in 1500 bytes, entry 1 becomes 1520.
        m_table[index + 1] = m_table[index] + stored;
        produced += stored;
        in += length;
    }
    out->resize(size_t(produced));
    return true;
}

bool SectorReadWriteHandler::CompressAndWriteSector(const uint8_t* data, uint32_t firstSector,
                                                    uint32_t sectorCount) {
    std::vector<uint8_t> out;
    // Compression fills only the entries after firstSector, so that entry still tells where these
    // bytes belong.
    return CompressSectors(data, firstSector, sectorCount, &out) &&
           WriteRaw(out.data(), m_table[firstSector], uint32_t(out.size()));
}

bool SectorReadWriteHandler::WriteData(const void* buffer, uint64_t offset, uint32_t amount) {
    const uint64_t fileSize = FileSize();
    // Files above the 32-bit range are refused, because the table holds 32-bit offsets.
    if (offset != m_bytesWritten || amount > fileSize || offset > fileSize - amount ||
        fileSize > UINT32_MAX) {
        return false;
    }
    if (amount == 0) {
        return true;
    }
    if (!m_started) {
        StartWrite();
    }
    // Tells whether this write brings the last byte, in which case a short last sector is
    // compressed now and not held back.
    const bool completes = offset + amount == fileSize;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t left = amount;
    bool ok = true;
    // A sector begun by an earlier write is filled up first. With 1000 bytes pending and sectors
    // of 4096, up to 3096 are taken. A single-unit file that arrives in pieces is gathered here
    // whole, since its sector size is the file size.
    if (!m_pending.empty()) {
        const uint32_t want = WriteSectorLength(m_nextSector) - uint32_t(m_pending.size());
        const uint32_t take = std::min(want, left);
        m_pending.insert(m_pending.end(), in, in + take);
        in += take;
        left -= take;
        if (m_pending.size() == WriteSectorLength(m_nextSector)) {
            ok = CompressAndWriteSector(m_pending.data(), m_nextSector, 1);
            m_pending.clear();
            ++m_nextSector;
        }
    }
    if (ok && left > 0) {
        uint32_t whole = m_sectorSize ? left / m_sectorSize : 0;
        // With 9000 bytes left and sectors of 4096, two sectors are whole and 808 bytes wait in
        // m_pending. If the write completes the file, those 808 bytes count as a third sector.
        if (completes && left % m_sectorSize != 0) {
            ++whole;
        }
        // In batches, so that a large write needs no buffer of its own size.
        while (ok && whole > 0) {
            const uint32_t batch = std::min(whole, kSectorsPerBatch);
            // The last batch may end in a short sector, so it consumes no more than what is left.
            const uint32_t consumed = std::min<uint32_t>(left, batch * m_sectorSize);
            ok = CompressAndWriteSector(in, m_nextSector, batch);
            m_nextSector += batch;
            whole -= batch;
            in += consumed;
            left -= consumed;
        }
        if (ok && left > 0) {
            m_pending.assign(in, in + left);
        }
    }
    m_bytesWritten += amount;
    if (!ok) {
        return false;
    }
    return m_bytesWritten == fileSize ? FinishWrite() : true;
}

// Compresses the sector sums into out. An empty result with true means the file has no checksum
// table; false means that memory or the compression failed.
bool SectorReadWriteHandler::CompressChecksumTable(std::vector<uint8_t>* out) const {
    out->clear();
    if (m_singleUnit || !m_table || !m_anySum || m_sectorCount <= 1) {
        return true;
    }
    try {
        out->resize(size_t(m_sectorCount) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint32_t stored = uint32_t(out->size());
    uint8_t checksum = 0;
    const CompressionPass pass{System_ArcComp::kTypeSparse, 0};
    if (!System_ArcComp::Compress(out->data(), &stored, &checksum, m_sectorSums.data(), stored, 1, &pass)) {
        return false;
    }
    out->resize(stored);
    return true;
}

bool SectorReadWriteHandler::WriteChecksumTable() {
    if (m_singleUnit || !m_table) {
        return true;
    }
    const uint32_t count = m_sectorCount;
    std::vector<uint8_t> sums;
    const bool ok = CompressChecksumTable(&sums) &&
                    (sums.empty() || WriteRaw(sums.data(), m_table[count], uint32_t(sums.size())));
    // The last entry marks the end of the checksum table and so of the stored file. Without such a
    // table it equals the entry before it, which gives a length of 0.
    m_table[count + 1] = m_table[count] + (ok ? uint32_t(sums.size()) : 0);
    return ok;
}

void SectorReadWriteHandler::Complete() {
    BlockEntry& block = m_owner->m_block;
    // A single unit ends at entry 1; a sector file ends behind its checksum table, at entry
    // m_sectorCount + 1. An empty file has no table and gets a stored size of 0.
    if (m_singleUnit || !m_table) {
        block.m_storedSize = m_table ? m_table[1] : 0;
    } else {
        block.m_storedSize = m_table[m_sectorCount + 1];
    }
    block.m_flags |= kBlockExists;
    StoreOwnerEntry(m_owner);
    if (m_spaceReserved) {
        if (ArchiveRecord* archive = Archive()) {
            TrimDataEnd(archive, block.m_position, m_allocated, block.m_storedSize, false);
        }
        m_spaceReserved = 0;
    }
    m_reservation.Release();
    NoteWriteBackStep(WriteBackStep::kFileAdded);
}

bool SectorReadWriteHandler::FinishWrite() {
    // The checksum table goes first because it sets the last entry of the offset table, which is
    // written next into the room kept at the file's start.
    bool ok = WriteChecksumTable();
    // A file closed after its first whole sector keeps the sector layout it
    // was started with, so it needs its table even with one sector.
    if (ok && !m_singleUnit && m_table && m_sectorCount >= 1) {
        ok = WriteRaw(m_table, 0, (m_sectorCount + 2) * 4);
    }
    Complete();
    return ok;
}

bool SectorReadWriteHandler::CommitFileSize() {
    BlockEntry& block = m_owner->m_block;
    // A positive planned size decides alone whether the file is finished; without one the block's
    // file size does.
    if (m_bytesWritten != 0 && ((m_plannedSize > 0 && uint64_t(m_plannedSize) == m_bytesWritten) ||
                                (m_plannedSize <= 0 && block.m_fileSize == m_bytesWritten))) {
        return true;
    }
    if (m_bytesWritten == 0) {
        // Nothing written: an empty file, without sectors or a place.
        block.m_position = 0;
        block.m_fileSize = 0;
        block.m_flags &= ~(kBlockSingleUnit | kBlockSectorChecksums);
        m_singleUnit = false;
        m_sectorCount = 0;
        // Without a table, Complete records a stored size of 0.
        m_table = nullptr;
        Complete();
        return true;
    }
    // Must be lowered before the pending bytes are compressed, because WriteSectorLength measures
    // the last sector by it. If 5000 of 10000 bytes came in sectors of 4096, sector 1 is now 904
    // bytes long, just what is pending.
    block.m_fileSize = m_bytesWritten;
    const uint64_t count = System_Vessa::SectorCount(block.m_fileSize, m_sectorSize);
    if (m_baseOffset < 0 && count <= 1) {
        // Not a byte stored yet: the short file becomes one unit.
        m_singleUnit = false;
        StartWrite();
    } else {
        // Sectors already stored keep their offsets. If 10 sectors were planned, the first starts
        // at 48; closing after 4 writes a table of only 24 bytes, and entry 0 still points to 48.
        m_sectorCount = uint32_t(count);
    }
    bool ok = true;
    if (!m_pending.empty()) {
        ok = CompressAndWriteSector(m_pending.data(), m_nextSector, 1);
        m_pending.clear();
        ++m_nextSector;
    }
    if (!ok) {
        Complete();
        return false;
    }
    return FinishWrite();
}

// Whole files rewritten within their old stored bytes.

SectorInPlaceReadWriteHandler::SectorInPlaceReadWriteHandler(const IOHandlerPlacement& placement)
    : SectorReadWriteHandler(placement) {}

bool SectorInPlaceReadWriteHandler::WriteData(const void* buffer, uint64_t offset, uint32_t amount) {
    BlockEntry& block = m_owner->m_block;
    // A negative base is refused because this handler rewrites existing stored bytes and has no
    // old room to use otherwise.
    if (offset != 0 || amount > block.m_fileSize || m_baseOffset < 0) {
        return false;
    }
    block.m_fileSize = amount;
    // Cleared so that StartWrite chooses the layout afresh from the new size.
    m_singleUnit = false;
    StartWrite();
    // Everything is compressed and measured before the first byte goes out:
    // a rewrite that does not fit leaves the stored file as it was.
    std::vector<uint8_t> units;
    std::vector<uint8_t> sums;
    // The checksum table is compressed here just to learn its length; FinishWrite compresses it
    // again when it writes it.
    const bool fits =
        (m_sectorCount == 0 || (CompressSectors(static_cast<const uint8_t*>(buffer), 0, m_sectorCount, &units) &&
                                UnitsFit(m_sectorCount))) &&
        CompressChecksumTable(&sums) && (sums.empty() || ChecksumTableFits(sums.size()));
    m_bytesWritten = amount;
    if (!fits) {
        return false;
    }
    const bool ok = units.empty() || WriteRaw(units.data(), m_table[0], uint32_t(units.size()));
    return ok && FinishWrite();
}

bool SectorInPlaceReadWriteHandler::UnitsFit(uint32_t end) const {
    // Stored sizes from 4 GB on are not checked.
    const uint64_t stored = m_owner->m_block.m_storedSize;
    // m_storedSize still holds the old length, because only Complete replaces it. The entry at end
    // counts from the file's start and so includes the offset table: with 5000 old bytes an end of
    // 5000 fits and 5001 does not.
    return stored >= (uint64_t(1) << 32) || m_table[end] <= stored;
}

bool SectorInPlaceReadWriteHandler::ChecksumTableFits(size_t length) const {
    // The table must end before the stored bytes do: an exact fit fails.
    return uint64_t(m_table[m_sectorCount]) + length < m_owner->m_block.m_storedSize;
}

bool SectorInPlaceReadWriteHandler::CompressAndWriteSector(const uint8_t* data, uint32_t firstSector,
                                                           uint32_t sectorCount) {
    // Nothing is written unless the new units end within the old stored bytes.
    std::vector<uint8_t> out;
    if (!CompressSectors(data, firstSector, sectorCount, &out) || !UnitsFit(firstSector + sectorCount)) {
        return false;
    }
    return WriteRaw(out.data(), m_table[firstSector], uint32_t(out.size()));
}

bool SectorInPlaceReadWriteHandler::WriteChecksumTable() {
    if (m_singleUnit || !m_table) {
        return true;
    }
    std::vector<uint8_t> sums;
    // The length is checked before anything is written, so a table that is too long does not run
    // past the old stored bytes.
    if (!CompressChecksumTable(&sums) || (!sums.empty() && !ChecksumTableFits(sums.size()))) {
        return false;
    }
    if (!sums.empty() && !WriteRaw(sums.data(), m_table[m_sectorCount], uint32_t(sums.size()))) {
        return false;
    }
    m_table[m_sectorCount + 1] = m_table[m_sectorCount] + uint32_t(sums.size());
    return true;
}

bool SectorInPlaceReadWriteHandler::FinishWrite() {
    if (!WriteChecksumTable()) {
        return false;
    }
    // With fewer than two sectors StartWrite made the file one unit, which has no offset table to
    // write.
    if (!m_singleUnit && m_sectorCount >= 2 && !WriteRaw(m_table, 0, (m_sectorCount + 2) * 4)) {
        return false;
    }
    // Reached only after the tables are written, so a failure above leaves the entry in the
    // archive as it was last stored.
    Complete();
    return true;
}

}  // namespace System_Vessa
