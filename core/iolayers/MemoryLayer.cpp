// System_Vessa::MemoryLayer: a file held in a HeapBuffer. Every byte of the
// buffer that was not written reads as zero, also after the buffer grows.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/iolayers/CoreLayers.h"
#include "core/iostack/FileRecord.h"
#include "core/memory/Buffers.h"

namespace System_Vessa {
namespace {

using Korvanta::Util::HeapBuffer;

// Keeps a file's bytes in a HeapBuffer that Open attaches to the record through m_memory. The
// operations that need the bytes fetch the buffer from there and refuse when it is missing, so
// Open must succeed first. No operation passes its request down, so this layer answers for the
// file alone. Write and SetSize change the size through Resize, and both refuse a size of 2^32 or
// more.
constexpr uint64_t kSizeLimit = uint64_t{1} << 32;  // sizes stay below 2^32

HeapBuffer* BufferOf(IORequest* request) {
    MemoryFile* file = request->m_record->m_memory;
    return file ? file->m_buffer : nullptr;
}

// Grows or shrinks the buffer; grown bytes are zero.
bool Resize(HeapBuffer* buffer, size_t size) {
    size_t old = buffer->Size();
    if (!buffer->SetSize(size)) {
        return false;
    }
    // The buffer may have shrunk earlier, so the bytes past the old size are cleared on each
    // growth instead of being assumed zero.
    if (size > old) {
        std::memset(buffer->Data() + old, 0, size - old);
    }
    return true;
}

bool Open(const IOLayer*, IORequest* request) {
    auto* file = new (std::nothrow) MemoryFile{static_cast<HeapBuffer*>(request->m_buffer), false};
    if (!file) {
        return false;
    }
    // Without a caller's buffer the layer makes its own and marks it owned, which is what tells
    // Close to delete it. A caller's buffer keeps its size and contents here and outlives the
    // file.
    if (!file->m_buffer) {
        file->m_buffer = new (std::nothrow) HeapBuffer;
        file->m_owned = true;
        if (!file->m_buffer || !Resize(file->m_buffer, MemoryLayer::kOwnBufferSize)) {
            delete file->m_buffer;
            delete file;
            return false;
        }
    }
    // The record gets the file only once nothing can fail any more, so a failed Open leaves
    // m_memory as it was.
    request->m_record->m_memory = file;
    request->m_record->m_position = 0;
    return true;
}

bool Close(const IOLayer*, IORequest* request) {
    MemoryFile* file = request->m_record->m_memory;
    if (file) {
        if (file->m_owned) {
            delete file->m_buffer;
        }
        delete file;
        request->m_record->m_memory = nullptr;
    }
    return true;
}

bool Read(const IOLayer*, IORequest* request) {
    HeapBuffer* buffer = BufferOf(request);
    // An offset equal to the size is accepted and reads 0 bytes; only one beyond it fails.
    if (!buffer || request->m_offset < 0 || static_cast<uint64_t>(request->m_offset) > buffer->Size()) {
        return false;
    }
    size_t offset = static_cast<size_t>(request->m_offset);
    // A read across the end is cut short and still succeeds: with 100 bytes held, 20 asked at
    // offset 90 give a count of 10.
    size_t count = std::min<size_t>(request->m_count, buffer->Size() - offset);
    if (count > 0) {
        std::memcpy(request->m_buffer, buffer->Data() + offset, count);
    }
    request->m_count = static_cast<uint32_t>(count);
    return true;
}

bool Write(const IOLayer*, IORequest* request) {
    HeapBuffer* buffer = BufferOf(request);
    if (!buffer || request->m_offset < 0) {
        return false;
    }
    uint64_t end = static_cast<uint64_t>(request->m_offset) + request->m_count;
    if (end >= kSizeLimit) {
        return false;
    }
    // A write past the end grows the buffer first, so a failed growth writes nothing. With 100
    // bytes held, 10 bytes at offset 150 grow it to 160, and bytes 100 to 149 read as zero.
    if (end > buffer->Size() && !Resize(buffer, static_cast<size_t>(end))) {
        return false;
    }
    if (request->m_count > 0) {
        std::memcpy(buffer->Data() + request->m_offset, request->m_buffer, request->m_count);
    }
    return true;
}

bool Flush(const IOLayer*, IORequest*) {
    return true;
}

bool GetSize(const IOLayer*, IORequest* request) {
    HeapBuffer* buffer = BufferOf(request);
    if (!buffer) {
        return false;
    }
    request->m_offset = static_cast<int64_t>(buffer->Size());
    return true;
}

bool SetSize(const IOLayer*, IORequest* request) {
    HeapBuffer* buffer = BufferOf(request);
    if (!buffer || request->m_offset < 0 || static_cast<uint64_t>(request->m_offset) >= kSizeLimit) {
        return false;
    }
    return Resize(buffer, static_cast<size_t>(request->m_offset));
}

}  // namespace

// clang-format off
constinit const IOLayer MemoryLayer::kTemplate = MakeIOLayer(kLayerMemory, {
    {kIOOpen, Open},
    {kIOClose, Close},
    {kIORead, Read},
    {kIOWrite, Write},
    {kIOFlush, Flush},
    {kIOGetSize, GetSize},
    {kIOSetSize, SetSize},
});
// clang-format on

}  // namespace System_Vessa
