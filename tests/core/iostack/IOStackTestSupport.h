// Test layers for I/O stacks: recording layers that note where each
// operation ran, a bottom layer over a byte vector that counts its calls and
// can be told to fail, and a small holder of a record opened on a stack.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/iostack/FileRecord.h"
#include "core/iostack/IOLayer.h"
#include "core/iostack/IOStack.h"

namespace KvTest {

// ---- Recording layers ---------------------------------------------------------

struct RecordedCall {
    int m_layer;
    uint32_t m_code;
    const System_Vessa::IOLayer* m_node;
};

// The calls recorded since the last clear, oldest first.
std::vector<RecordedCall>& RecordedCalls();

// A template whose operations for the given codes record (layer id, code,
// node) and pass the request down. Ids 0 to 15.
System_Vessa::IOLayer RecordingLayer(int id, uint32_t flags, std::initializer_list<uint32_t> codes);
System_Vessa::IOLayer RecordingLayer(int id, uint32_t flags, const std::vector<uint32_t>& codes);

// The operations down one column: each node's slot for the code, from the
// top, up to the first empty slot.
std::vector<System_Vessa::IOOperation> Column(const System_Vessa::IOLayer* top, uint32_t code);
// The nodes' flags from the bottom up.
std::vector<uint32_t> FlagsBottomUp(const System_Vessa::IOLayer* top);

// ---- A bottom layer over a byte vector ------------------------------------------

struct VectorCall {
    uint32_t m_code;
    int64_t m_offset;
    uint32_t m_count;
};

struct VectorFile {
    std::vector<uint8_t> m_data;
    std::vector<VectorCall> m_calls;  // every call but GetSize, in order
    int m_opens = 0;
    int m_closes = 0;
    bool m_failOpen = false;
    bool m_failGetSize = false;
    bool m_failWrites = false;
    bool m_failReads = false;
    bool m_halfReads = false;  // reads deliver half of what is asked (rounded down)

    std::vector<VectorCall> CallsOf(uint32_t code) const;
    void ClearCalls() { m_calls.clear(); }
};

// The layer works on the vector file set here (one at a time).
void UseVectorFile(VectorFile* file);
extern const System_Vessa::IOLayer kVectorLayer;  // flag 0x1, every operation but the span

// ---- A record opened on a stack built from templates -------------------------------

class StackedRecord {
public:
    // Builds [default, templates...] (first lowest) and sends Open with the name and mode.
    StackedRecord(std::initializer_list<const System_Vessa::IOLayer*> templates, const char* name = nullptr,
                  uint32_t mode = 0);
    // The same with an Open request of the caller's (code and record are filled in).
    StackedRecord(std::initializer_list<const System_Vessa::IOLayer*> templates,
                  System_Vessa::IORequest open);
    ~StackedRecord();
    StackedRecord(const StackedRecord&) = delete;
    StackedRecord& operator=(const StackedRecord&) = delete;

    bool Opened() const { return m_opened; }
    FileRecord* Record() { return m_record; }
    const System_Vessa::IOLayer* Top() const { return &m_stack->m_top; }

    bool Read(int64_t offset, uint32_t count, std::vector<uint8_t>* out);
    bool Write(int64_t offset, const std::vector<uint8_t>& data);
    bool Write(int64_t offset, const void* data, uint32_t count);
    bool SetSize(int64_t size);
    int64_t GetSize();
    bool Flush();
    bool ReleaseBuffers();
    // Sends Close; the record is freed by the destructor.
    bool Close();
    bool Run(uint32_t code, System_Vessa::IORequest* request);

private:
    System_Vessa::IOStack* m_stack;
    FileRecord* m_record;
    bool m_opened = false;
    bool m_closed = false;
};

}  // namespace KvTest
