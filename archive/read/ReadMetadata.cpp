// The patch metadata probe: a patch file's first bytes tell whether it
// carries the patch header; when it does, the record moves to the stack with
// the delta layer, whose Open takes the header.
#include <cstring>

#include "archive/ArcFile.h"
#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/read/FileData.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "archive/records/RecordAreas.h"
#include "archive/records/SectorSizing.h"
#include "archive/sectors/IOHandler.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/IOStackManager.h"

namespace System_Vessa {
namespace {

constexpr uint32_t kProbeBytes = 256;
constexpr uint32_t kProbeMinimum = 8;
constexpr uint32_t kPatchHeaderFlags = 0x80000000;
constexpr uint32_t kOpenRecordFilled = 0x10000;
constexpr int32_t kMetadataCorrupted = 131;

uint32_t Get32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The layer set to build for a record whose stack is this node: the same
// layers with the delta layer in place of the patch metadata layer. The
// base-offset layer marks its presence with the flag that otherwise keeps
// it out, so that flag turns over.
uint32_t DeltaStackFlags(uint32_t nodeFlags) {
    return ((nodeFlags ^ kLayerNoBaseOffset) & ~kLayerPatchMetadata) | kLayerDelta;
}

// Reads the probe's bytes: through the record's read entry when it has one,
// else straight from the archive's file at the data position.
bool ReadProbe(FileRecord* record, uint8_t* bytes, uint32_t* count) {
    // The read entry reads the file's bytes, the archive's file its stored bytes.
    const uint64_t available =
        record->m_readEntry ? record->m_block.m_fileSize : record->m_block.m_storedSize;
    uint32_t amount = available < kProbeBytes ? uint32_t(available) : kProbeBytes;
    if (record->m_readEntry) {
        if (!record->m_readEntry(record->m_ioHandler, bytes, 0, &amount)) {
            Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - fail in readFunc ",
                                       "ReadAndInitializeMetadata");
            return false;
        }
    } else {
        HArcFile* file = record->m_archive ? record->m_archive->m_file : nullptr;
        if (!HArcFile::Read(file, bytes, record->m_block.m_position, amount, &amount)) {
            Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - fail in Read",
                                       "ReadAndInitializeMetadata");
            return false;
        }
    }
    *count = amount;
    return true;
}

bool Probe(FileRecord* record, uint32_t passedFlags) {
    uint8_t bytes[kProbeBytes] = {};
    uint32_t count = 0;
    if (!ReadProbe(record, bytes, &count)) {
        return false;
    }
    if (count < kProbeMinimum) {
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - read incomplete %d",
                                   "ReadAndInitializeMetadata", static_cast<int>(count));
        return false;
    }
    const uint32_t flags = Get32(bytes + 4);
    if (bytes[2] != 0 || flags != kPatchHeaderFlags) {
        Korvanta::Vessa::PushError(kMetadataCorrupted, "%s - meta corrupted %u %d",
                                   "ReadAndInitializeMetadata", unsigned(bytes[2]), static_cast<int>(flags));
        return false;
    }
    const uint32_t layers = DeltaStackFlags(record->m_stack->m_flags);
    const IOLayer* stack = IOStackManager::GetStack(layers);
    if (!stack) {
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - no stack for layers 0x%x",
                                   "ReadAndInitializeMetadata", layers);
        return false;
    }
    record->m_stack = stack;
    IORequest request{};
    request.m_code = kIOOpen;
    request.m_record = record;
    request.m_name = record->m_name;
    request.m_mode = kOpenRecordFilled | passedFlags;
    request.m_buffer = bytes;
    request.m_count = count;
    return RunAt(stack, &request);
}

}  // namespace

bool ReadAndInitializeMetadata(FileRecord* record) {
    return ReadAndInitializeMetadata(record, 0);
}

bool ReadAndInitializeMetadata(FileRecord* record, uint32_t passedFlags) {
    if (!record || !record->m_stack || (record->m_stack->m_flags & kLayerPatchMetadata) == 0) {
        return true;
    }
    const uint32_t chunkSize = ArchiveRawChunkSize(record->m_archive);
    const bool hadHandler = record->m_ioHandler != nullptr;
    bool opened = true;
    if (chunkSize > 0) {
        // The probe's bytes are checked against the raw-chunk digests; the
        // window handler that reads through the validation record holds it.
        FileRecord* validation = nullptr;
        opened = OpenSubRangeHandleWithRepair(record, chunkSize, 0, &validation);
    }
    const bool result = opened && Probe(record, passedFlags);
    // Once the record is on the delta stack, the delta layer's Open has
    // replaced the window with the file's own handler, which stays.
    const bool moved = record->m_stack == nullptr || (record->m_stack->m_flags & kLayerPatchMetadata) == 0;
    if (!hadHandler && record->m_ioHandler && !moved) {
        // The window made for the probe goes again, and the validation
        // record with its reference.
        DeleteIOHandler(record);
        record->m_readEntry = nullptr;
        record->m_writeEntry = nullptr;
    }
    return result;
}

bool ReadAndInitializeMetadataChain(FileRecord* record) {
    // A chain is only as long as the files it was built from; one that loops
    // is cut off.
    constexpr int kMaxChain = 1024;
    for (int depth = 0; record && depth < kMaxChain; ++depth) {
        if (!ReadAndInitializeMetadata(record)) {
            return false;
        }
        const FileRecord* base = nullptr;
        if (!FindPatchBase(record, &base)) {
            return true;
        }
        // The bases are the chain's own records, probed like the first.
        record = const_cast<FileRecord*>(base);
    }
    return true;
}

}  // namespace System_Vessa
