// System_Vessa::VerifiedWriteLayer: writes whole units (or the file's tail),
// reads every written unit back through the layers beneath and compares the
// Adler-32 of what was read with that of what was written.
#include <algorithm>
#include <cstdint>
#include <new>

#include "core/file/File.h"
#include "core/hash/Checksums.h"
#include "core/iolayers/CoreLayers.h"
#include "core/iolayers/VerificationTable.h"
#include "core/iostack/FileRecord.h"
#include "core/memory/Memory.h"

namespace System_Vessa {
namespace {

// Checks each write by reading it back. Open lets the layers beneath open the file, then hangs a
// VerificationState on the record with the file's size. Write accepts only unit-aligned requests,
// updates the tracked size, passes the data down and has VerifyUnits read it back and record its
// checksums. GetSize answers from the tracked size without asking the layers beneath, so SetSize
// has to keep that size and the table in step.
constexpr uint32_t kUnitSize = 1048576;
// Must be a power of two, because VerifyUnits uses it less one as a bit mask.
constexpr uintptr_t kReadBackAlignment = 4096;

void CloseBeneath(const IOLayer* node, FileRecord* record) {
    IORequest close{};
    close.m_code = kIOClose;
    close.m_record = record;
    PassDown(node, &close);
}

bool Open(const IOLayer* node, IORequest* request) {
    if (!PassDown(node, request)) {
        return false;
    }
    FileRecord* record = request->m_record;
    uint64_t size = Korvanta::File::GetFileInfoPtr(record->m_fileHandle)->m_size;
    // The tracked size is signed, so a file size above INT64_MAX is refused like a failed
    // allocation.
    auto* state = size == UINT64_MAX || size > static_cast<uint64_t>(INT64_MAX)
                      ? nullptr
                      : new (std::nothrow) VerificationState{0, kUnitSize, static_cast<int64_t>(size), {}};
    if (!state) {
        // The layers beneath are already open at this point and would stay open after a failed
        // Open.
        CloseBeneath(node, record);
        return false;
    }
    record->m_verification = state;
    return true;
}

bool Close(const IOLayer* node, IORequest* request) {
    delete request->m_record->m_verification;
    request->m_record->m_verification = nullptr;
    return PassDown(node, request);
}

// Reads the unit back through this node's own Read slot, which leads to the
// first layer beneath that reads.
bool VerifyUnits(const IOLayer* node, FileRecord* record, VerificationState* state, const uint8_t* source,
                 int64_t offset, uint32_t count) {
    // The extra 4096 bytes leave room for a full unit after rounding up: a block at 0x10010 gives
    // a buffer at 0x11000, which skips 4080 bytes.
    size_t blockSize = state->m_unitSize + kReadBackAlignment;
    void* block = Korvanta::Memory::Allocate(blockSize, 0, __FILE__, __LINE__, "VerifiedWriteLayer");
    if (!block) {
        return false;
    }
    auto* readBack = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(block) + kReadBackAlignment - 1) & ~(kReadBackAlignment - 1));
    bool verified = true;
    for (uint32_t done = 0; verified && done < count;) {
        int64_t unitStart = offset + done;
        uint32_t length = std::min<uint32_t>(state->m_unitSize, count - done);
        uint32_t written = Korvanta::Hash::Adler32(source + done, length);
        IORequest read{};
        read.m_code = kIORead;
        read.m_record = record;
        read.m_buffer = readBack;
        read.m_offset = unitStart;
        // Asks for no more than the tracked size holds. For 2621440 bytes written at offset 0 of
        // an empty file, the reads ask for 1048576, 1048576 and 524288 bytes.
        read.m_count = static_cast<uint32_t>(
            std::min<int64_t>(state->m_unitSize, std::max<int64_t>(0, state->m_trackedSize - unitStart)));
        // Record comes last, so a unit whose read or comparison fails is not recorded. Units that
        // passed earlier in the same write keep their entries.
        verified = RunAt(node, &read) && Korvanta::Hash::Adler32(readBack, read.m_count) == written &&
                   state->m_table.Record(
                       static_cast<uint64_t>(unitStart - state->m_start) / state->m_unitSize, written);
        done += length;
    }
    // The block itself is freed, not the aligned pointer inside it.
    Korvanta::Memory::Free(block);
    return verified;
}

bool Write(const IOLayer* node, IORequest* request) {
    FileRecord* record = request->m_record;
    VerificationState* state = record->m_verification;
    if (!state) {
        return false;
    }
    // The layers beneath may shift the request's offset: keep what was asked.
    const int64_t offset = request->m_offset;
    const uint32_t count = request->m_count;
    const auto* source = static_cast<const uint8_t*>(request->m_buffer);
    int64_t end = 0;
    // A write must start on a unit boundary counted from m_start: with a start of 0, offset
    // 2097152 passes and 2097153 is refused.
    if (offset < state->m_start || (offset - state->m_start) % state->m_unitSize != 0 ||
        __builtin_add_overflow(offset, int64_t{count}, &end)) {
        return false;
    }
    // A partial last unit is allowed only when the write reaches the tracked end. With 2621440
    // bytes tracked, 1572864 bytes at offset 1048576 pass, but 524288 bytes at offset 0 would
    // cover only part of a unit and are refused. The size is raised before the write because
    // VerifyUnits limits its reads by it.
    if (end >= state->m_trackedSize) {
        state->m_trackedSize = end;
    } else if (count % state->m_unitSize != 0) {
        return false;
    }
    if (!PassDown(node, request)) {
        return false;
    }
    return VerifyUnits(node, record, state, source, offset, count);
}

bool Flush(const IOLayer* node, IORequest* request) {
    return PassDown(node, request);
}

bool GetSize(const IOLayer*, IORequest* request) {
    VerificationState* state = request->m_record->m_verification;
    if (!state) {
        return false;
    }
    request->m_offset = state->m_trackedSize;
    return true;
}

bool SetSize(const IOLayer* node, IORequest* request) {
    VerificationState* state = request->m_record->m_verification;
    if (!state) {
        return false;
    }
    int64_t size = request->m_offset;
    if (size == state->m_trackedSize) {
        return true;
    }
    uint64_t kept = size > state->m_start ? static_cast<uint64_t>(size - state->m_start) : 0;
    // Rounds up, so a unit that is partly kept stays in the table: a size of 2621440 with start 0
    // drops unit 3 and later, and a size of 0 drops them all.
    state->m_table.DropFrom((kept + state->m_unitSize - 1) / state->m_unitSize);
    state->m_trackedSize = size;
    return PassDown(node, request);
}

}  // namespace

// clang-format off
constinit const IOLayer VerifiedWriteLayer::kTemplate = MakeIOLayer(kLayerVerifiedWrite, {
    {kIOOpen, Open},
    {kIOClose, Close},
    {kIOWrite, Write},
    {kIOFlush, Flush},
    {kIOGetSize, GetSize},
    {kIOSetSize, SetSize},
});
// clang-format on

}  // namespace System_Vessa
