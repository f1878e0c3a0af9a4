// The per-handle I/O stack's building blocks: the operation codes and their
// slots, the layer record that serves both as a layer kind's template and as a
// node of a built stack, the request that travels down a stack, and the layer
// flags that choose a stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

struct FileRecord;
struct BlockEntry;

namespace System_Vessa {

struct IOLayer;
struct IORequest;

// Runs one operation at a node. The node only serves to find the layers
// beneath it (m_next); everything else comes with the request.
using IOOperation = bool (*)(const IOLayer* node, IORequest* request);

// A request's code is the byte offset of its slot in the original layer
// record (flags and next come first): code = 4 x (slot + 2).
enum IOCode : uint32_t {
    kIOOpen = 8,
    kIOClose = 12,
    kIORead = 16,
    kIOWrite = 20,
    kIOFlush = 24,
    kIOGetSize = 28,
    kIOSetSize = 32,
    kIOSetPosition = 36,
    kIOReopen = 40,
    kIOReleaseBuffers = 44,
    kIOGetPhysicalAddressSpan = 48,
};

constexpr size_t kIOOperationCount = 11;

// The codes in slot order.
constexpr uint32_t kIOCodes[kIOOperationCount] = {
    kIOOpen,
    kIOClose,
    kIORead,
    kIOWrite,
    kIOFlush,
    kIOGetSize,
    kIOSetSize,
    kIOSetPosition,
    kIOReopen,
    kIOReleaseBuffers,
    kIOGetPhysicalAddressSpan,
};

constexpr bool IsIOCode(uint32_t code) {
    return code >= kIOOpen && code <= kIOGetPhysicalAddressSpan && code % 4 == 0;
}
constexpr size_t IOSlot(uint32_t code) {
    return code / 4 - 2;
}

constexpr bool CodesFollowSlots() {
    for (size_t slot = 0; slot < kIOOperationCount; ++slot) {
        if (kIOCodes[slot] != 4 * (slot + 2) || IOSlot(kIOCodes[slot]) != slot || !IsIOCode(kIOCodes[slot])) {
            return false;
        }
    }
    return true;
}
static_assert(CodesFollowSlots(), "operation codes are 4 x slot, Open first");
static_assert(IOSlot(kIOGetPhysicalAddressSpan) == kIOOperationCount - 1);

struct IOLayer {
    // Template: the layer's own flag. Node: its flag ORed with every node beneath.
    uint32_t m_flags;
    IOLayer* m_next;  // null at the bottom
    IOOperation m_operations[kIOOperationCount];

    IOOperation At(uint32_t code) const { return IsIOCode(code) ? m_operations[IOSlot(code)] : nullptr; }
};

struct IOLayerEntry {
    uint32_t m_code;
    IOOperation m_operation;
};

// A template at compile time, so that templates are constant-initialised.
constexpr IOLayer MakeIOLayer(uint32_t flags, std::initializer_list<IOLayerEntry> entries) {
    IOLayer layer{};
    layer.m_flags = flags;
    for (const IOLayerEntry& entry : entries) {
        layer.m_operations[IOSlot(entry.m_code)] = entry.m_operation;
    }
    return layer;
}

// One operation in flight; lives on the caller's stack, zeroed before use.
struct IORequest {
    uint32_t m_code;
    FileRecord* m_record;
    const char* m_name;      // Open: the file's name; Reopen: the record's name
    const char* m_openPath;  // Open of a plain file: the path to open when set
    uint32_t m_mode;         // Open: open-mode flags (plain) or archive open flags
    FileRecord* m_parent;    // Open of a chunk-validation record: the record it reads from
    // Archive layers: the found block entry and its index, request flags
    // (GetPhysicalAddressSpan: the local check; Read: bit 0 raw) and the
    // archive's own open data.
    const BlockEntry* m_blockEntry;
    int32_t m_blockIndex;
    uint32_t m_flags;
    void* m_openData;
    void* m_buffer;    // Read, Write: the data; Open of a memory file: the caller's buffer
    int64_t m_offset;  // see the operation
    uint32_t m_count;  // Read, Write: bytes in, bytes done out; span: in/out amount
};

// Runs the request's operation at the node; false when the node or its slot
// is empty.
inline bool RunAt(const IOLayer* node, IORequest* request) {
    if (node == nullptr) {
        return false;
    }
    IOOperation operation = node->At(request->m_code);
    return operation != nullptr && operation(node, request);
}

// Hands the request to the layers beneath the node; false when there are none
// or the slot beneath is empty.
inline bool PassDown(const IOLayer* node, IORequest* request) {
    return RunAt(node->m_next, request);
}

// Layer flags: which layers a stack holds (see the push table).
constexpr uint32_t kLayerFile = 0x1;
constexpr uint32_t kLayerArchiveFile = 0x2;
constexpr uint32_t kLayerMemory = 0x4;
constexpr uint32_t kLayerAttribute = 0x8;
constexpr uint32_t kLayerLocking = 0x10;
constexpr uint32_t kLayerEmpty = 0x40;
constexpr uint32_t kLayerAlignment = 0x80;  // selects nothing by itself: comes with kLayerVerifiedWrite
constexpr uint32_t kLayerVerifiedWrite = 0x100;
constexpr uint32_t kLayerPatchMetadata = 0x200;
constexpr uint32_t kLayerDelta = 0x400;
constexpr uint32_t kLayerChunkValidation = 0x4000;
constexpr uint32_t kLayerNoBaseOffset = 0x8000;

}  // namespace System_Vessa
