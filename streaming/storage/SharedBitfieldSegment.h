// One POSIX shared-memory segment holding a file's bitfield for every
// process that streams it: a header (lock word, user count, 64 process-id
// slots) padded to a page, then the bitfield bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Korvanta::Storage {

constexpr int32_t kSegmentUserSlots = 64;

struct SharedSegmentHeader {
    int32_t m_lockWord;                  // process id of the lock holder, 0 when free
    int32_t m_userCount;                 // attachments not yet detached
    int32_t m_users[kSegmentUserSlots];  // process ids, 0 = free slot
};
static_assert(sizeof(SharedSegmentHeader) == 264);

enum class AttachResult : int32_t { kFailed = 0, kFirstUser = 1, kOtherUsers = 2 };

class SharedBitfieldSegment {
public:
    SharedBitfieldSegment() = default;
    ~SharedBitfieldSegment();
    SharedBitfieldSegment(const SharedBitfieldSegment&) = delete;
    SharedBitfieldSegment& operator=(const SharedBitfieldSegment&) = delete;

    // The header size: 264 rounded up to the page size.
    static size_t HeaderSize();
    // "/" and the hashed name of the path and length; false when the path is null.
    static bool MakeSegmentName(const char* path, int32_t dataLength, std::string* name);

    AttachResult Attach(const char* path, int32_t dataLength);
    // Drops this attachment; the last user of the segment removes its name.
    void Detach();

    uint8_t* Data() const { return m_data; }
    int32_t DataLength() const { return m_dataLength; }
    const std::string& Name() const { return m_name; }

private:
    bool OpenOrCreate(const std::string& name, int32_t dataLength);
    void Unmap();
    void Lock();
    void Unlock();

    std::string m_name;
    int32_t m_dataLength = 0;
    int m_descriptor = -1;
    SharedSegmentHeader* m_header = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_dataMapLength = 0;
};

}  // namespace Korvanta::Storage
