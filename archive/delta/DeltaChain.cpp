// Reading a patched file: its base found by name and MD5 in the archives
// that follow, the chain walked down to a whole file, every level patched in
// memory and each level's output checked against its target MD5.
#include <cstring>
#include <memory>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/delta/DeltaFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/patch/PatchChunks.h"
#include "archive/read/FileData.h"
#include "core/hash/MD5.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"

namespace System_Vessa {
namespace {

// Rebuilds a patched file's bytes from a whole base file and the stored patches above it.
// CheckChain comes first on a read: it loads the MD5s, opens the base and proves that the chain
// ends in a whole file. Read then patches straight into the caller's buffer for a full read, or
// serves a part from m_applied, which is built once and kept. PatchIntoBuffer gathers the levels
// through m_base, reads the lowest base and patches upward, each output becoming the next level's
// source.
constexpr int32_t kDeltaError = 131;

struct FreeBlock {
    void operator()(uint8_t* block) const { Korvanta::Memory::Free(block); }
};
using Block = std::unique_ptr<uint8_t, FreeBlock>;

// Every buffer of a level is one allocation, no larger than a file that
// can be loaded whole.
Block AllocateBlock(uint64_t size) {
    if (size > kMaxLoadSize) {
        return Block();
    }
    // The extra byte makes a size of 0 still ask for one byte, so a null block means refused or
    // failed, not empty.
    return Block(
        static_cast<uint8_t*>(Korvanta::Memory::Allocate(size_t(size) + 1, Korvanta::Memory::kZeroFill)));
}

bool IsZero(const uint8_t md5[16]) {
    for (int i = 0; i < 16; ++i) {
        if (md5[i] != 0) {
            return false;
        }
    }
    return true;
}

// The node of the delta layer in the record's stack: the lowest whose flags
// hold the delta flag. Its next node is the stack beneath the layer.
const IOLayer* DeltaNode(const FileRecord* record) {
    const IOLayer* node = record->m_stack;
    // Only delta nodes at the top of the stack count: if the first node lacks the flag, the result
    // is null even when one lies deeper.
    if (node == nullptr || (node->m_flags & kLayerDelta) == 0) {
        return nullptr;
    }
    while (node->m_next != nullptr && (node->m_next->m_flags & kLayerDelta) != 0) {
        node = node->m_next;
    }
    return node;
}

ArchiveHandle SearchHandle(const FileRecord* record) {
    if (record->m_foundInArchive != 0) {
        return record->m_foundInArchive;
    }
    return record->m_archive != nullptr ? record->m_archive->m_handle : 0;
}

// The record behind a base handle when it is itself patched.
DeltaFile* PatchedBase(const DeltaFile* delta) {
    // Null stands for a missing base as well as a whole one, so PatchIntoBuffer depends on
    // CheckChain having found a base at every level.
    if (delta->m_base == nullptr || delta->m_base->m_record == nullptr) {
        return nullptr;
    }
    return DeltaOf(delta->m_base->m_record);
}

// Runs the repair of the file that holds the level's bytes; the cell is
// only lent for it.
bool RepairRecord(FileRecord* record) {
    HArcFile* cell = HArcFile::Make(record);
    if (cell == nullptr) {
        return false;
    }
    const bool repaired = RepairOpenFile(cell);
    HArcFile::Release(cell);
    return repaired;
}

}  // namespace

bool DeltaFile::CompareMD5(const uint8_t* buffer, uint64_t length, int kind) const {
    const uint8_t* expected = kind == kBase     ? m_baseMD5
                              : kind == kTarget ? m_targetMD5
                              : kind == kPatch  ? m_patchMD5
                                                : nullptr;
    // A null buffer is accepted only with length 0; an unknown kind fails instead of matching.
    if (expected == nullptr || (buffer == nullptr && length != 0)) {
        return false;
    }
    uint8_t digest[16];
    Korvanta::Hash::MD5Digest(digest, buffer, size_t(length));
    return std::memcmp(digest, expected, sizeof digest) == 0;
}

bool DeltaFile::ReadStored(uint64_t offset, void* destination, uint32_t count) const {
    const IOLayer* node = DeltaNode(m_record);
    if (node == nullptr || offset > UINT32_MAX) {
        return false;
    }
    // The request starts beneath the delta layer, so it fetches patch bytes and does not come back
    // through DeltaRead. Offset 0 is the first byte behind the header, as AdjustHandleBlockEntry
    // has moved the record's position past it.
    IORequest request{};
    request.m_code = kIORead;
    request.m_record = m_record;
    request.m_buffer = destination;
    request.m_offset = int64_t(offset);
    request.m_count = count;
    // A request that succeeds with fewer bytes than asked still counts as a failure.
    return PassDown(node, &request) && request.m_count == count;
}

bool DeltaFile::LoadMD5s() {
    // A non-zero base MD5 doubles as the loaded mark. It is set only after the checks below pass,
    // so a failed load is tried again on the next call.
    if (!IsZero(m_baseMD5)) {
        return true;
    }
    const IOLayer* node = DeltaNode(m_record);
    Korvanta::Patch::PatchMD5s md5s;
    if (node == nullptr || !Korvanta::Patch::ReadPatchFileMD5s(node, m_record, m_deltaSize, &md5s)) {
        return false;
    }
    // A patch that changes nothing, or names no base, cannot be followed.
    if (std::memcmp(md5s.m_source, md5s.m_target, 16) == 0 || IsZero(md5s.m_source)) {
        return false;
    }
    std::memcpy(m_baseMD5, md5s.m_source, 16);
    std::memcpy(m_targetMD5, md5s.m_target, 16);
    return true;
}

bool DeltaFile::OpenSrcFile() {
    // An open base is reused by later reads; CheckChain clears m_base when the chain breaks, which
    // makes the next call search again.
    if (m_base != nullptr) {
        return true;
    }
    HArcFile* base = nullptr;
    if (ArcFileOpenFileEx(SearchHandle(m_record), m_record->m_name, m_baseMD5, kOpenFileSearchAfter, &base,
                          nullptr, -1) == kOpenedNothing ||
        base == nullptr) {
        HArcFile::Release(base);
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_INVALID, "%s - fail to open ", "OpenSrcFile");
        return false;
    }
    m_base = base;
    return true;
}

bool DeltaFile::CheckChain() {
    if (!LoadMD5s()) {
        return false;
    }
    if (!OpenSrcFile()) {
        m_record->m_chainComplete = 0;
        return false;
    }
    const DeltaFile* level = this;
    // Depth n looks at the base of the nth patched level. With the limit of 32, a chain of 32
    // patches over a whole file passes and a 33rd breaks it, the same bound PatchIntoBuffer
    // applies.
    for (size_t depth = 1;; ++depth) {
        FileRecord* base = level->m_base != nullptr ? level->m_base->m_record : nullptr;
        // The base's metadata makes its delta layer, which opens its own base.
        if (base == nullptr || depth > kMaxPatchChainDepth || !ReadAndInitializeMetadata(base)) {
            break;
        }
        const DeltaFile* next = DeltaOf(base);
        if (next == nullptr) {
            return true;  // a whole file ends the chain
        }
        if (next->m_base == nullptr) {
            break;
        }
        level = next;
    }
    // Only this file's own base handle is given back here; the handles further down belong to the
    // DeltaFiles of their records.
    HArcFile::Release(m_base);
    m_base = nullptr;
    m_record->m_chainComplete = 0;
    return false;
}

bool DeltaFile::ReadSource(uint8_t* buffer, uint32_t size) {
    // An attempt reads the whole base from offset 0 and counts only if the full size arrived and
    // its MD5 is m_baseMD5, so a retry overwrites whatever the first one left.
    auto attempt = [&] {
        uint32_t read = 0;
        return HArcFile::Read(m_base, buffer, 0, size, &read) && read == size &&
               CompareMD5(buffer, size, kBase);
    };
    if (attempt()) {
        return true;
    }
    Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - Read source error %u", "ReadSource", size);
    return RepairOpenFile(m_base) && attempt();
}

// The target must have room for m_targetSize bytes; on failure its contents are not to be used,
// since the patch may have been applied before the last check failed.
bool DeltaFile::PatchLevel(uint8_t* target, const uint8_t* source) {
    Block patch = AllocateBlock(m_deltaSize);
    if (patch == nullptr) {
        return false;
    }
    auto attempt = [&] {
        return ReadStored(0, patch.get(), m_deltaSize) && CompareMD5(patch.get(), m_deltaSize, kPatch);
    };
    if (!attempt()) {
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - Read delta error %lld %u", "PatchLevel",
                                   0LL, m_deltaSize);
        // The patch lies in this level's own record, so that is the file repaired, where
        // ReadSource repairs the base. There is one repair and one more attempt.
        if (!RepairRecord(m_record) || !attempt()) {
            return false;
        }
    }
    // The source size comes from the base handle, not from the caller, so the source buffer must
    // hold at least that many bytes.
    const int64_t sourceSize = HArcFile::GetSize(m_base);
    if (sourceSize < 0 ||
        !GetPatchApplyHook()(patch.get(), m_deltaSize, target, m_targetSize, source, uint64_t(sourceSize))) {
        return false;
    }
    return CompareMD5(target, m_targetSize, kTarget);
}

bool DeltaFile::PatchIntoBuffer(uint8_t* destination) {
    // CollectChain: from this file to the level whose base is whole.
    std::vector<DeltaFile*> chain{this};
    for (DeltaFile* next = PatchedBase(this); next != nullptr; next = PatchedBase(next)) {
        if (chain.size() == kMaxPatchChainDepth) {
            return false;
        }
        next->m_record->m_block.m_crc32 = 0;
        chain.push_back(next);
    }
    DeltaFile* last = chain.back();
    const int64_t baseSize = HArcFile::GetSize(last->m_base);
    if (baseSize < 0) {
        return false;
    }
    Block source = AllocateBlock(uint64_t(baseSize));
    if (source == nullptr || !last->ReadSource(source.get(), uint32_t(baseSize))) {
        return false;
    }
    // A single level patches straight into the destination, which saves an output block and a
    // copy; PatchLevel has then already checked the target MD5.
    if (chain.size() == 1) {
        if (!PatchLevel(destination, source.get())) {
            return false;
        }
    } else {
        // Runs from the lowest level up to this file, chain[0]. With three levels, chain[2]
        // patches the whole base, chain[1] patches that output and chain[0] yields the final
        // bytes.
        for (size_t i = chain.size(); i-- > 0;) {
            Block output = AllocateBlock(chain[i]->m_targetSize);
            if (output == nullptr || !chain[i]->PatchLevel(output.get(), source.get())) {
                Korvanta::Vessa::PushError(kDeltaError, "%s - PatchLevel error", "PatchIntoBuffer");
                return false;
            }
            // The move frees the previous source, so no more than a source, an output and a patch
            // are held at once, however long the chain.
            source = std::move(output);
        }
        if (m_targetSize != 0) {
            std::memcpy(destination, source.get(), size_t(m_targetSize));
        }
        if (!CompareMD5(destination, m_targetSize, kTarget)) {
            return false;
        }
    }
    // Reached by full reads and by the build of m_applied alike; partial reads served later from
    // m_applied do not give notice again.
    if (PatchedFileCallback notice = GetPatchedFileCallback()) {
        FileRecord::AddRef(m_record);
        notice(destination, m_targetSize, m_record, m_targetMD5);
        FileRecord::ReleaseRef(m_record);
    }
    return true;
}

bool DeltaFile::PatchIntoAppliedBuffer() {
    Block applied = AllocateBlock(m_targetSize);
    if (applied == nullptr || !PatchIntoBuffer(applied.get())) {
        return false;
    }
    // Ownership passes to the DeltaFile only after the whole file was patched and checked;
    // FreeDeltaData frees it.
    m_applied = applied.release();
    m_appliedSize = uint32_t(m_targetSize);
    return true;
}

bool DeltaFile::Read(int64_t offset, uint32_t* count, void* destination) {
    // An offset equal to the size is allowed and ends as a successful read of 0 bytes. For a
    // target of 100, offset 90 with count 20 is cut to 10, and offset 101 fails.
    if (offset < 0 || uint64_t(offset) > m_targetSize) {
        return false;
    }
    if (uint64_t(offset) + *count > m_targetSize) {
        *count = uint32_t(m_targetSize - uint64_t(offset));
    }
    if (*count == 0) {
        return true;
    }
    if (m_applied == nullptr) {
        // A full read keeps nothing, so while m_applied is null a second full read runs the whole
        // chain again.
        if (offset == 0 && *count == m_targetSize) {
            return PatchIntoBuffer(static_cast<uint8_t*>(destination));
        }
        if (!PatchIntoAppliedBuffer()) {
            Korvanta::Vessa::PushError(kDeltaError, "%s - PatchIntoAppliedBuffer error %lld %d %llu", "Read",
                                       static_cast<long long>(offset), static_cast<int>(*count),
                                       static_cast<unsigned long long>(m_targetSize));
            return false;
        }
    }
    // Bounds the copy by the bytes m_applied really holds, apart from the earlier cut against
    // m_targetSize.
    if (uint64_t(offset) + *count > m_appliedSize) {
        return false;
    }
    std::memcpy(destination, m_applied + offset, *count);
    return true;
}

}  // namespace System_Vessa
