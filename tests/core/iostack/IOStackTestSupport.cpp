// The recording layers, the vector-backed bottom layer and the stacked record.
#include "tests/core/iostack/IOStackTestSupport.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace KvTest {

using namespace System_Vessa;

// Shared by all recording layers and not locked, so stacks with such layers must be run from one
// thread at a time.
std::vector<RecordedCall>& RecordedCalls() {
    static std::vector<RecordedCall> calls;
    return calls;
}

namespace {

// An operation is a bare function pointer with no room for data, so the id is built in as a
// template argument. Recording before passing down puts the upper layers first in the list.
template <int Id>
bool Recorded(const IOLayer* node, IORequest* request) {
    RecordedCalls().push_back({Id, request->m_code, node});
    return PassDown(node, request);
}

template <int... Ids>
constexpr IOOperation kRecorders[] = {Recorded<Ids>...};

// Turns a run-time id into the matching instantiation. The sequence argument serves only to deduce
// Ids, and the index is not checked here.
template <int... Ids>
IOOperation RecorderOf(int id, std::integer_sequence<int, Ids...>) {
    return kRecorders<Ids...>[id];
}

IOLayer MakeRecording(int id, uint32_t flags, const uint32_t* codes, size_t count) {
    // The bound must match the 16 in the sequence below, as a larger id would index past the
    // table.
    if (id < 0 || id > 15) {
        throw std::out_of_range("recording layer id");
    }
    // Value-initialised, so the slots of codes that are not listed stay null, which is how a layer
    // leaves an operation undefined.
    IOLayer layer{};
    layer.m_flags = flags;
    for (size_t i = 0; i < count; ++i) {
        layer.m_operations[IOSlot(codes[i])] = RecorderOf(id, std::make_integer_sequence<int, 16>{});
    }
    return layer;
}

}  // namespace

IOLayer RecordingLayer(int id, uint32_t flags, std::initializer_list<uint32_t> codes) {
    return MakeRecording(id, flags, codes.begin(), codes.size());
}

IOLayer RecordingLayer(int id, uint32_t flags, const std::vector<uint32_t>& codes) {
    return MakeRecording(id, flags, codes.data(), codes.size());
}

// Stopping at the first empty slot loses nothing, because pushing keeps each column packed from
// the top.
std::vector<IOOperation> Column(const IOLayer* top, uint32_t code) {
    std::vector<IOOperation> column;
    for (const IOLayer* node = top; node && node->At(code); node = node->m_next) {
        column.push_back(node->At(code));
    }
    return column;
}

std::vector<uint32_t> FlagsBottomUp(const IOLayer* top) {
    std::vector<uint32_t> flags;
    for (const IOLayer* node = top; node; node = node->m_next) {
        flags.insert(flags.begin(), node->m_flags);
    }
    return flags;
}

// ---- The vector file ------------------------------------------------------------

namespace {

// Borrowed, not owned: it must be set before any request reaches the vector layer and must outlive
// the stacks that use it.
VectorFile* g_file = nullptr;

// Called before a handler changes the request, so the log holds the count asked for and not the
// count delivered.
bool Note(IORequest* request) {
    g_file->m_calls.push_back({request->m_code, request->m_offset, request->m_count});
    return true;
}

bool VectorOpen(const IOLayer*, IORequest* request) {
    Note(request);
    ++g_file->m_opens;
    return !g_file->m_failOpen;
}

bool VectorClose(const IOLayer*, IORequest* request) {
    Note(request);
    ++g_file->m_closes;
    return true;
}

bool VectorRead(const IOLayer*, IORequest* request) {
    Note(request);
    if (g_file->m_failReads || request->m_offset < 0) {
        return false;
    }
    uint64_t size = g_file->m_data.size();
    uint64_t offset = static_cast<uint64_t>(request->m_offset);
    // A read at or past the end succeeds with 0 bytes, and one that crosses it is cut short. With
    // 10 bytes held, asking for 8 at offset 6 gives 4, or 2 when reads are halved.
    uint32_t count =
        offset >= size ? 0 : static_cast<uint32_t>(std::min<uint64_t>(request->m_count, size - offset));
    if (g_file->m_halfReads) {
        count /= 2;
    }
    if (count > 0) {
        std::memcpy(request->m_buffer, g_file->m_data.data() + offset, count);
    }
    // The caller learns how much arrived from the same field that held the size it asked for.
    request->m_count = count;
    return true;
}

bool VectorWrite(const IOLayer*, IORequest* request) {
    Note(request);
    if (g_file->m_failWrites || request->m_offset < 0) {
        return false;
    }
    // Writing past the end grows the data and fills the gap with zeros: with 4 bytes held, writing
    // 2 at offset 6 makes 8, and bytes 4 and 5 are zero.
    size_t end = static_cast<size_t>(request->m_offset) + request->m_count;
    if (end > g_file->m_data.size()) {
        g_file->m_data.resize(end, 0);
    }
    if (request->m_count > 0) {
        std::memcpy(g_file->m_data.data() + request->m_offset, request->m_buffer, request->m_count);
    }
    return true;
}

bool VectorFlush(const IOLayer*, IORequest* request) {
    return Note(request);
}

// The size is returned in m_offset. This is the one handler that does not log its call.
bool VectorGetSize(const IOLayer*, IORequest* request) {
    if (g_file->m_failGetSize) {
        return false;
    }
    request->m_offset = static_cast<int64_t>(g_file->m_data.size());
    return true;
}

bool VectorSetSize(const IOLayer*, IORequest* request) {
    Note(request);
    if (request->m_offset < 0) {
        return false;
    }
    g_file->m_data.resize(static_cast<size_t>(request->m_offset), 0);
    return true;
}

bool VectorOther(const IOLayer*, IORequest* request) {
    return Note(request);
}

}  // namespace

// Returns copies, so the result stays valid after ClearCalls.
std::vector<VectorCall> VectorFile::CallsOf(uint32_t code) const {
    std::vector<VectorCall> calls;
    for (const VectorCall& call : m_calls) {
        if (call.m_code == code) {
            calls.push_back(call);
        }
    }
    return calls;
}

void UseVectorFile(VectorFile* file) {
    g_file = file;
}

// clang-format off
const IOLayer kVectorLayer = MakeIOLayer(kLayerFile, {
    {kIOOpen, VectorOpen},
    {kIOClose, VectorClose},
    {kIORead, VectorRead},
    {kIOWrite, VectorWrite},
    {kIOFlush, VectorFlush},
    {kIOGetSize, VectorGetSize},
    {kIOSetSize, VectorSetSize},
    {kIOSetPosition, VectorOther},
    {kIOReopen, VectorOther},
    {kIOReleaseBuffers, VectorOther},
});
// clang-format on

// ---- The stacked record ---------------------------------------------------------

namespace {

IORequest OpenRequest(const char* name, uint32_t mode) {
    IORequest request{};
    request.m_name = name;
    request.m_mode = mode;
    return request;
}

}  // namespace

StackedRecord::StackedRecord(std::initializer_list<const IOLayer*> templates, const char* name, uint32_t mode)
    : StackedRecord(templates, OpenRequest(name, mode)) {}

StackedRecord::StackedRecord(std::initializer_list<const IOLayer*> templates, IORequest open)
    : m_stack(BuildStack(0, templates.begin(), templates.size())), m_record(FileRecord::New()) {
    if (!m_stack || !m_record) {
        throw std::bad_alloc();
    }
    // The record points into the stack without owning it, so the stack has to outlive the record.
    m_record->m_stack = &m_stack->m_top;
    m_opened = Run(kIOOpen, &open);
    // A refused Open counts as closed, so the destructor sends no Close for it.
    m_closed = !m_opened;
}

StackedRecord::~StackedRecord() {
    if (!m_closed) {
        Close();
    }
    // The record goes first because it still points at the stack's top node.
    FileRecord::Free(m_record);
    FreeStack(m_stack);
}

// Fills in the code and the record for every request, so the callers set only the fields their
// operation uses.
bool StackedRecord::Run(uint32_t code, IORequest* request) {
    request->m_code = code;
    request->m_record = m_record;
    return FileRecord::Run(m_record, request);
}

bool StackedRecord::Read(int64_t offset, uint32_t count, std::vector<uint8_t>* out) {
    // The 0xEE fill exposes bytes that a layer reports as read but never wrote, which zeros could
    // hide.
    out->assign(count, 0xEE);
    IORequest request{};
    request.m_buffer = out->data();
    request.m_offset = offset;
    request.m_count = count;
    bool done = Run(kIORead, &request);
    // Trims to what was delivered: asking for 8 and getting 4 leaves 4 bytes, and a failed read
    // leaves none.
    out->resize(done ? request.m_count : 0);
    return done;
}

bool StackedRecord::Write(int64_t offset, const void* data, uint32_t count) {
    IORequest request{};
    // Reads and writes share one non-const buffer field, so the const has to be cast away here.
    request.m_buffer = const_cast<void*>(data);
    request.m_offset = offset;
    request.m_count = count;
    return Run(kIOWrite, &request);
}

bool StackedRecord::Write(int64_t offset, const std::vector<uint8_t>& data) {
    return Write(offset, data.data(), static_cast<uint32_t>(data.size()));
}

bool StackedRecord::SetSize(int64_t size) {
    IORequest request{};
    request.m_offset = size;
    return Run(kIOSetSize, &request);
}

// Gives -1 on failure, which keeps it apart from an empty file's 0.
int64_t StackedRecord::GetSize() {
    IORequest request{};
    return Run(kIOGetSize, &request) ? request.m_offset : -1;
}

bool StackedRecord::Flush() {
    IORequest request{};
    return Run(kIOFlush, &request);
}

bool StackedRecord::ReleaseBuffers() {
    IORequest request{};
    return Run(kIOReleaseBuffers, &request);
}

bool StackedRecord::Close() {
    // Set before the request runs, so a Close that fails is not sent again by the destructor.
    m_closed = true;
    IORequest request{};
    return Run(kIOClose, &request);
}

}  // namespace KvTest
