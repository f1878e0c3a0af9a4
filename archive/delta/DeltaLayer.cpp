// The delta layer (0x400) of a patched file's I/O stack: its Open takes the
// 28-byte header and opens the base, its Read runs the chain check and
// serves the patched bytes, its Write and Close put a new patch behind its
// header, and its state lives on the record until Close.
#include <atomic>
#include <cstring>
#include <new>

#include "archive/ArcFile.h"
#include "archive/delta/DeltaFile.h"
#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/patch/Patch.h"
#include "archive/sectors/IOHandler.h"
#include "archive/tables/BlockFlags.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/IOStackManager.h"
#include "core/iostack/PushTable.h"
#include "core/memory/Memory.h"

namespace System_Vessa {
namespace {

constexpr int32_t kDeltaError = 131;
// Nothing reads a level of more than this in one piece.
constexpr uint64_t kMaxDeltaSize = 0x7FFFFFFFu;

std::atomic<PatchedFileCallback> g_patchedFileCallback{nullptr};

uint32_t Word(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

bool IsRawArchive(const FileRecord* record) {
    return record->m_archive != nullptr && (record->m_archive->m_flags & kOpenPatchMetadata) != 0;
}

// The stored patch must lie in the file's stored bytes; a compressed patch
// is bounded by what a level may hold.
bool FitsStoredSize(const FileRecord* record, uint32_t deltaSize) {
    const BlockEntry& block = record->m_block;
    if (block.m_storedSize < kDeltaHeaderSize) {
        return false;
    }
    if ((block.m_flags & kBlockStorageMask) == 0) {
        return deltaSize <= block.m_storedSize - kDeltaHeaderSize;
    }
    return deltaSize <= kMaxDeltaSize;
}

// Step 5 of a failed open: the stack is closed (which gives back what the
// layers beneath took) and the record keeps an empty stack.
bool FailOpen(FileRecord* record) {
    Korvanta::Vessa::PushError(kDeltaError, "%s - error and close", "delta_open");
    IORequest close{};
    close.m_code = kIOClose;
    close.m_record = record;
    FileRecord::Run(record, &close);
    FreeDeltaData(record);
    record->m_stack = IOStackManager::GetStack(0);
    return false;
}

bool DeltaOpen(const IOLayer* node, IORequest* request) {
    FileRecord* record = request->m_record;
    const auto* header = static_cast<const uint8_t*>(request->m_buffer);
    if (header == nullptr) {
        if (!PassDown(node, request) || !InitializeDeltaData(record, nullptr)) {
            Korvanta::Vessa::PushError(kDeltaError, "%s - stack open error", "delta_open");
            return FailOpen(record);
        }
        return true;
    }
    if (request->m_count < kDeltaHeaderSize || !InitializeDeltaData(record, header)) {
        Korvanta::Vessa::PushError(kDeltaError, "%s - InitializeDeltaData error", "delta_open");
        return FailOpen(record);
    }
    DeltaFile* delta = DeltaOf(record);
    const bool rawOpen = (request->m_mode & kOpenFileRawPatch) != 0;
    delta->m_raw = rawOpen || IsRawArchive(record);
    const uint32_t sectorSize = record->m_archive != nullptr ? record->m_archive->m_sectorSize : 0;
    const uint64_t target = delta->m_targetSize;
    if (sectorSize != 0 && target < (uint64_t(1) << 32) && delta->m_deltaSize > target &&
        delta->m_deltaSize >= sectorSize && delta->m_deltaSize / sectorSize > target / sectorSize) {
        request->m_mode |= kOpenFileNoTableArea;
    }
    if (!PassDown(node, request)) {
        return FailOpen(record);
    }
    if (rawOpen) {
        return delta->LoadMD5s() || FailOpen(record);
    }
    if (delta->m_raw) {
        return true;
    }
    if (!delta->LoadMD5s() || !delta->OpenSrcFile()) {
        return FailOpen(record);
    }
    return true;
}

// A patch being written is one opened without a header.
bool IsBeingWritten(const DeltaFile* delta) {
    return delta != nullptr && delta->m_deltaSize == 0 && !delta->m_raw;
}

bool DeltaClose(const IOLayer* node, IORequest* request) {
    FileRecord* record = request->m_record;
    ArchiveRecord* archive = record->m_archive;
    if (archive != nullptr) {
        AddArchiveRef(archive);
    }
    DeltaFile* delta = DeltaOf(record);
    bool finished = true;
    if (IsBeingWritten(delta) && delta->m_headerParsed && archive != nullptr && archive->m_file != nullptr) {
        finished = delta->FinishWrittenPatch();
    }
    FreeDeltaData(record);
    // Even after a failed header write the layers beneath give back the
    // handlers and the archive references their open took.
    const bool closed = PassDown(node, request);
    if (archive != nullptr) {
        ReleaseArchivePtr(archive);
    }
    return finished && closed;
}

bool DeltaRead(const IOLayer* node, IORequest* request) {
    DeltaFile* delta = DeltaOf(request->m_record);
    if (delta == nullptr) {
        return PassDown(node, request);
    }
    if (delta->m_raw) {
        return PassDown(node, request);
    }
    if (!delta->CheckChain()) {
        return false;
    }
    return delta->Read(request->m_offset, &request->m_count, request->m_buffer);
}

// The whole patch comes with the first write, which must carry its
// "PTCH" and "MD5_" chunks; later writes go straight on.
bool DeltaWrite(const IOLayer* node, IORequest* request) {
    DeltaFile* delta = DeltaOf(request->m_record);
    if (!IsBeingWritten(delta)) {
        return PassDown(node, request);
    }
    const auto* bytes = static_cast<const uint8_t*>(request->m_buffer);
    const uint32_t count = request->m_count;
    if (!delta->m_headerParsed && !delta->TakeWrittenHeader(bytes, count)) {
        return false;
    }
    const bool written = PassDown(node, request);
    // The handler counts a failed write too; so does the header's length.
    delta->NoteWritten(bytes, count);
    if (!delta->m_headerParsed) {
        delta->m_headerParsed = written ? 1 : 0;
    }
    return written;
}

bool DeltaGetSize(const IOLayer* node, IORequest* request) {
    const DeltaFile* delta = DeltaOf(request->m_record);
    if (delta == nullptr) {
        return PassDown(node, request);
    }
    request->m_offset = int64_t(delta->m_raw ? delta->m_deltaSize : delta->m_targetSize);
    return true;
}

constinit const IOLayer kTemplate = MakeIOLayer(kLayerDelta, {
                                                                 {kIOOpen, DeltaOpen},
                                                                 {kIOClose, DeltaClose},
                                                                 {kIORead, DeltaRead},
                                                                 {kIOWrite, DeltaWrite},
                                                                 {kIOGetSize, DeltaGetSize},
                                                             });

bool PatchBaseOf(const FileRecord* record, const FileRecord** base) {
    const DeltaFile* delta = DeltaOf(record);
    if (delta == nullptr) {
        return false;
    }
    *base = delta->m_base != nullptr ? delta->m_base->m_record : nullptr;
    return true;
}

// Constant-initialised atomics, so this may run before or after any other
// initialiser.
[[maybe_unused]] const bool g_registered = [] {
    RegisterDeltaLayer();
    return true;
}();

}  // namespace

DeltaFile* DeltaOf(const FileRecord* record) {
    return record != nullptr ? static_cast<DeltaFile*>(record->m_deltaState) : nullptr;
}

bool InitializeDeltaData(FileRecord* record, const uint8_t* header) {
    if (record == nullptr) {
        return false;
    }
    FreeDeltaData(record);
    auto* delta = new (std::nothrow) DeltaFile();
    if (delta == nullptr) {
        return false;
    }
    delta->m_record = record;
    delta->m_targetSize = record->m_block.m_fileSize;
    delta->m_storedPosition = int64_t(record->m_block.m_position);
    if (header != nullptr) {
        delta->m_deltaSize = Word(header + 8);
        std::memcpy(delta->m_patchMD5, header + 12, 16);
    }
    record->m_deltaState = delta;
    if (header == nullptr) {
        return true;
    }
    if (delta->m_deltaSize != 0 && !FitsStoredSize(record, delta->m_deltaSize)) {
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_INVALID, "%s - patch length %u beyond stored size %llu",
                                   "InitializeDeltaData", delta->m_deltaSize,
                                   static_cast<unsigned long long>(record->m_block.m_storedSize));
        FreeDeltaData(record);
        return false;
    }
    if (!AdjustHandleBlockEntry(delta)) {
        FreeDeltaData(record);
        return false;
    }
    return true;
}

bool AdjustHandleBlockEntry(DeltaFile* delta) {
    if (delta->m_deltaSize == 0) {
        Korvanta::Vessa::PushError(ARCFILE_ERROR_INVALID_PARAMETER, "%s - m_deltaSize is 0",
                                   "AdjustHandleBlockEntry");
        return false;
    }
    FileRecord* record = delta->m_record;
    record->m_block.m_position = uint64_t(delta->m_storedPosition) + kDeltaHeaderSize;
    if (record->m_ioHandler != nullptr) {
        record->m_ioHandler->ResetBaseOffset();
    }
    record->m_block.m_storedSize -= kDeltaHeaderSize;
    record->m_block.m_fileSize = delta->m_deltaSize;
    return true;
}

void FreeDeltaData(FileRecord* record) {
    DeltaFile* delta = DeltaOf(record);
    if (delta == nullptr) {
        return;
    }
    record->m_deltaState = nullptr;
    HArcFile::Release(delta->m_base);
    Korvanta::Memory::Free(delta->m_applied);
    delete delta;
}

bool GetPatchMD5s(HArcFile* file, uint8_t baseMD5[16], uint8_t targetMD5[16]) {
    const DeltaFile* delta = file != nullptr ? DeltaOf(file->m_record) : nullptr;
    if (delta == nullptr) {
        return false;
    }
    std::memcpy(baseMD5, delta->m_baseMD5, 16);
    std::memcpy(targetMD5, delta->m_targetMD5, 16);
    return true;
}

PatchApplyHook GetPatchApplyHook() {
    return Korvanta::Patch::ApplyPatchToBuffer;
}

void SetPatchedFileCallback(PatchedFileCallback callback) {
    g_patchedFileCallback.store(callback, std::memory_order_release);
}

PatchedFileCallback GetPatchedFileCallback() {
    return g_patchedFileCallback.load(std::memory_order_acquire);
}

void RegisterDeltaLayer() {
    RegisterArchiveLayer(ArchiveLayer::kDelta, &kTemplate);
    RegisterPatchBaseLookup(PatchBaseOf);
}

}  // namespace System_Vessa
