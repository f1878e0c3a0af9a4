// The file stack: the chain of operation layers that carries every
// Korvanta::File call, the request record that travels down it, the
// operation codes, and the chain operations (dispatch, push, find, remove,
// clone, replace, inherit).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/file/FileInfo.h"
#include "core/memory/RefCounted.h"

namespace Korvanta::File {
struct FileHandle;
}

class FileStackLayer;
struct FileStackRequest;

// A chain cell holds one counted reference to the top layer of a chain: the
// process head cell, a caller's local cell, or a layer's m_next.
using FileStackCell = Korvanta::Jobs::RefPtr<FileStackLayer>;

// The cursor holds the layer running the operation; a layer passes the
// request down with FileStack::PassDown(cursor, request).
using FileStackOperation = bool (*)(FileStackCell* cursor, FileStackRequest* request);

constexpr uint32_t kFileStackSlots = 32;

// An operation code is the byte offset of its slot: code = 4 x slot. A null
// slot means the layer does not take that operation.
struct FileStackOps {
    FileStackOperation m_slots[kFileStackSlots];
};
static_assert(sizeof(FileStackOps::m_slots) / sizeof(FileStackOperation) == 32);

// A table with every slot set to one operation, built at compile time so a
// table is usable by static initialisers.
constexpr FileStackOps MakeFileStackOps(FileStackOperation every) {
    FileStackOps table{};
    for (FileStackOperation& slot : table.m_slots) {
        slot = every;
    }
    return table;
}

namespace FileStackCode {
constexpr uint32_t kIsSparseSupported = 0;
constexpr uint32_t kSetWorkingDirectory = 4;
constexpr uint32_t kClose = 8;
constexpr uint32_t kUnused12 = 12;  // no call issues it
constexpr uint32_t kGetWorkingDirectory = 16;
constexpr uint32_t kProcessDirFast = 20;
constexpr uint32_t kGetPathType = 24;
constexpr uint32_t kFlush = 28;
constexpr uint32_t kGetFileInfo = 32;
constexpr uint32_t kGetFreeSpace = 36;
constexpr uint32_t kGetPosition = 40;
constexpr uint32_t kGetRootLength = 44;
constexpr uint32_t kIsAbsolutePath = 48;
constexpr uint32_t kIsInUse = 52;
constexpr uint32_t kGetAbsolutePath = 56;
constexpr uint32_t kCreateDirectory = 60;
constexpr uint32_t kMove = 64;
constexpr uint32_t kCopy = 68;
constexpr uint32_t kOpen = 72;
constexpr uint32_t kReadSequential = 76;
constexpr uint32_t kRead = 80;
constexpr uint32_t kRemoveDirectory = 84;
constexpr uint32_t kSetCacheMode = 88;
constexpr uint32_t kSetSize = 92;
constexpr uint32_t kSetFileInfo = 96;
constexpr uint32_t kSetPosition = 100;
constexpr uint32_t kSetSparse = 104;
constexpr uint32_t kSetZeroRange = 108;
constexpr uint32_t kDelete = 112;
constexpr uint32_t kWriteSequential = 116;
constexpr uint32_t kWrite = 120;
constexpr uint32_t kShutdown = 124;
}  // namespace FileStackCode

// A code names a slot only when it is a multiple of 4 within the table.
constexpr bool IsValidFileStackCode(uint32_t code) {
    return code % 4 == 0 && code / 4 < kFileStackSlots;
}
constexpr uint32_t FileStackSlot(uint32_t code) { return code / 4; }
constexpr uint32_t FileStackCodeOfSlot(uint32_t slot) { return slot * 4; }

// The record that travels down the stack, one per call on the caller's
// stack. A call sets the fields its operation uses; layers read no others.
struct FileStackRequest {
    explicit FileStackRequest(uint32_t code) : m_code(code) {}
    FileStackRequest(const FileStackRequest&) = delete;  // m_info may point into it
    FileStackRequest& operator=(const FileStackRequest&) = delete;

    uint32_t m_code;
    const char* m_path = nullptr;
    const char* m_path2 = nullptr;                // destination of Move and Copy
    Korvanta::File::FileHandle* m_handle = nullptr;  // Open: null asks for a new handle
    Korvanta::File::FileInfo* m_info = nullptr;   // answer of GetPathType/GetFileInfo, source of SetFileInfo
    Korvanta::File::FileInfo m_infoStorage{};
    uint32_t m_setMask = 0;       // SetFileInfo: kSetModificationTime, kSetReadOnly; cleared as applied
    uint32_t m_mode = 0;          // Open: mode flags; SetCacheMode: mode word; ProcessDirFast: nonzero = do not follow links
    void* m_buffer = nullptr;     // Read, ReadSequential, Write, WriteSequential
    uint32_t m_count = 0;         // in: bytes to transfer; out: bytes transferred
    int64_t m_offset = 0;         // file offset (negative = current position), distance, start; out for Get*
    int64_t m_length = 0;         // SetZeroRange
    int32_t m_origin = 0;         // SetPosition, SetSize
    char* m_outBuffer = nullptr;  // GetWorkingDirectory, GetAbsolutePath
    int32_t m_outSize = 0;
    uint8_t m_recursive = 0;      // CreateDirectory
    uint8_t m_resolveLinks = 0;   // GetAbsolutePath
    void* m_dirContext = nullptr;                     // ProcessDirFast
    Korvanta::File::DirCallback m_dirCallback = nullptr;  // ProcessDirFast
    uint8_t m_overwrite = 0;      // Copy
    uint8_t m_clearUmask = 0;     // CreateDirectory
    uint8_t m_sparse = 0;         // SetSparse
    uint8_t m_sparseSupported = 0;  // IsSparseSupported, out
    uint32_t m_flags = 0;         // Read and Write: passed down untouched
};

// One node of a chain, made from a table whose slots it copies. A new node's
// count is 0; its creator takes the first reference. Freeing a node releases
// its m_next. Slots and identity may be changed while other threads dispatch
// through the node, so they are atomic.
class FileStackLayer : public Korvanta::Lock::RefCounted {
public:
    explicit FileStackLayer(const FileStackOps* table);

    FileStackCell m_next;  // the layer beneath; written only before the node is published

    FileStackOperation GetOperation(uint32_t slot) const {
        return m_ops[slot].load(std::memory_order_acquire);
    }
    void SetOperation(uint32_t slot, FileStackOperation operation) {
        m_ops[slot].store(operation, std::memory_order_release);
    }
    const FileStackOps* GetIdentity() const { return m_identity.load(std::memory_order_acquire); }
    void SetIdentity(const FileStackOps* table) { m_identity.store(table, std::memory_order_release); }

    // Counted assignment of a layer (or null) to a cell.
    static void Assign(FileStackCell* cell, FileStackLayer* layer);
    // When the top's slot at the code is empty, every layer but the bottom
    // takes the slot of the layer beneath it and the bottom's slot empties.
    static void InheritOperation(FileStackCell* chain, uint32_t code);
    static void InheritOperations(FileStackCell* chain);

private:
    std::atomic<FileStackOperation> m_ops[kFileStackSlots];
    std::atomic<const FileStackOps*> m_identity;
};

// Chain operations on any chain cell. They are not guarded: a cell shared
// between threads (the process head) is changed only through the
// process-wide operations of core/file/File.h, which lock it.
namespace FileStack {

// Runs the request on the chain: the first layer from the top whose slot at
// the code is set carries it out. False, with no error code, when no layer
// takes it or the code does not name a slot.
bool Dispatch(const FileStackCell* chain, FileStackRequest* request);
// The same on a reference of the caller's own (a copy of the process head),
// which serves as the cursor: it is left on the layer that ran, or empty.
bool DispatchOwn(FileStackCell* chain, FileStackRequest* request);
// Passes the request to the layer beneath the running one.
bool PassDown(const FileStackCell* cursor, FileStackRequest* request);
void PushLayer(FileStackCell* chain, const FileStackOps* table);
// The first layer, from the top, made from the table; null when none is.
FileStackCell FindLayer(const FileStackCell* chain, const FileStackOps* table);
// When the top layer is made from the table, the cell takes its m_next.
bool RemoveTopLayer(FileStackCell* chain, const FileStackOps* table);
// Fresh nodes for the same tables in the same order.
FileStackCell* Clone(const FileStackCell* source, FileStackCell* destination);
void ReplaceOperation(FileStackCell* chain, const FileStackOps* a, const FileStackOps* b, uint32_t code);
void ReplaceOperations(FileStackCell* chain, const FileStackOps* a, const FileStackOps* b);
void ReplaceLayer(FileStackCell* chain, const FileStackOps* a, const FileStackOps* b);

}  // namespace FileStack

// The layer tables. Inside namespace Korvanta::File name them with a leading
// "::", since the layers' functions below live in namespaces of the same name.
extern const FileStackOps FileStack_Bootstrap;  // builds the working stack on first use
extern const FileStackOps FileStack_Terminal;   // refuses everything; Shutdown answers true
extern const FileStackOps FileStack_Posix;      // the disk layer
extern const FileStackOps FileStack_Throttle;   // paces reads; never pushed by the system

namespace Korvanta::File {

namespace FileStack_Bootstrap {
// The one operation of the bootstrap table.
bool Install(FileStackCell* cursor, FileStackRequest* request);
}  // namespace FileStack_Bootstrap

// The streaming layer's table belongs to streaming storage, which registers
// it here when it starts; until then there is no such layer.
namespace FileStack_Streaming {
void SetIdentity(const FileStackOps* table);
const FileStackOps* GetIdentity();
// Pushes the registered table on the process stack.
void Install();
// When the streaming layer is on top of the process stack: removes it and
// sends Shutdown to a standalone node of it. Otherwise nothing.
void Uninstall();
}  // namespace FileStack_Streaming

namespace FileStack_Throttle {
constexpr int32_t kDefaultFixedDelayMs = 0;
constexpr int64_t kDefaultBytesPerSecond = 56888;
// The pacing step after a timed read: sleeps off debt above 10 ms, keeps at
// most one second of credit.
void Delay(int64_t bytesRead, uint64_t elapsedNanoseconds);
void SetFixedDelay(int32_t milliseconds);
void SetRate(int64_t bytesPerSecond);
int64_t GetBalance();
}  // namespace FileStack_Throttle

}  // namespace Korvanta::File
