// Attaching to and detaching from a shared bitfield segment. The header is
// guarded by its lock word, a process id taken by compare-and-swap and taken
// over from a holder that no longer exists.
#include "streaming/storage/SharedBitfieldSegment.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/string/HashedName.h"
#include "core/time/Time.h"
#include "platform/SharedMemory.h"

namespace Korvanta::Storage {
namespace {

// The header fields are plain integers in memory that several processes map, so each access goes
// through an atomic_ref. That makes it atomic across processes and leaves the 264-byte layout as
// it is.
std::atomic_ref<int32_t> Word(int32_t& word) {
    return std::atomic_ref<int32_t>(word);
}

// The expected value is passed by copy, so a failed swap does not tell the caller what was found;
// Lock loads the word again for that.
bool CompareAndSwap(int32_t& word, int32_t expected, int32_t desired) {
    return Word(word).compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
}

// This process's attachments per segment name: its id leaves the slots only
// with its last attachment, whatever other processes still hold.
std::mutex g_localMutex;
int32_t g_localOwner = 0;  // the process the counts belong to; a forked child starts afresh

// Callers hold g_localMutex. A forked child inherits its parent's counts but has a different
// process id, so the first call in the child clears them. The map is never destroyed, which keeps
// it usable for detaches during static destruction.
std::map<std::string, int32_t>& LocalAttachments() {
    static auto* const counts = new std::map<std::string, int32_t>;
    if (g_localOwner != Platform::CurrentProcessId()) {
        counts->clear();
        g_localOwner = Platform::CurrentProcessId();
    }
    return *counts;
}

void AddLocalAttachment(const std::string& name) {
    std::lock_guard<std::mutex> hold(g_localMutex);
    ++LocalAttachments()[name];
}

// True when this was the process's last attachment of the segment.
bool DropLocalAttachment(const std::string& name) {
    std::lock_guard<std::mutex> hold(g_localMutex);
    auto found = LocalAttachments().find(name);
    // A count of 2 drops to 1 and gives false; a count of 1 drops to 0, is erased and gives true.
    // A name without an entry, as after a fork, also counts as the last attachment.
    if (found == LocalAttachments().end() || --found->second <= 0) {
        if (found != LocalAttachments().end()) {
            LocalAttachments().erase(found);
        }
        return true;
    }
    return false;
}

}  // namespace

// Only the mappings and the descriptor are released here. The user count, the process slot and the
// segment name are given up in Detach, which has to run first.
SharedBitfieldSegment::~SharedBitfieldSegment() {
    Unmap();
}

size_t SharedBitfieldSegment::HeaderSize() {
    const size_t page = Platform::PageSize();
    // With 4096-byte pages, (4096 + 263) & ~4095 gives 4096. The bitfield is mapped from this
    // offset, and a mapping offset must be a multiple of the page size.
    return (page + sizeof(SharedSegmentHeader) - 1) & ~(page - 1);
}

bool SharedBitfieldSegment::MakeSegmentName(const char* path, int32_t dataLength, std::string* name) {
    char hashed[String::kHashedNameSize];
    if (path == nullptr || !String::MakeHashedName(path, dataLength, hashed)) {
        return false;
    }
    *name = std::string("/") + hashed;
    return true;
}

// The mapping is rounded up to whole pages but the segment is not: for 5000 bytes and 4096-byte
// pages, 8192 bytes are mapped over a segment sized 4096 + 5000 = 9096. Each failure goes through
// Unmap, so the object is left as if never opened.
bool SharedBitfieldSegment::OpenOrCreate(const std::string& name, int32_t dataLength) {
    const size_t header = HeaderSize();
    const size_t page = Platform::PageSize();
    const size_t dataMap = (static_cast<size_t>(dataLength) + page - 1) & ~(page - 1);
    m_descriptor = Platform::OpenSharedMemory(name.c_str());
    if (m_descriptor < 0) {
        return false;
    }
    if (!Platform::SizeSharedMemory(m_descriptor, header + static_cast<uint64_t>(dataLength))) {
        Unmap();
        return false;
    }
    m_data = static_cast<uint8_t*>(Platform::MapSharedMemory(m_descriptor, header, dataMap));
    m_dataMapLength = dataMap;
    m_header = static_cast<SharedSegmentHeader*>(Platform::MapSharedMemory(m_descriptor, 0, header));
    // Both pointers are already in the members, so Unmap also releases the one mapping that
    // succeeded when the other failed.
    if (m_data == nullptr || m_header == nullptr) {
        Unmap();
        return false;
    }
    return true;
}

// Clearing m_header is what marks the object as unattached for Attach and Detach. m_name and
// m_dataLength keep their values.
void SharedBitfieldSegment::Unmap() {
    Platform::UnmapSharedMemory(m_data, m_dataMapLength);
    Platform::UnmapSharedMemory(m_header, HeaderSize());
    Platform::CloseSharedMemory(m_descriptor);
    m_data = nullptr;
    m_header = nullptr;
    m_descriptor = -1;
    m_dataMapLength = 0;
}

// Threads of one process store the same id, so they exclude each other too, and the lock is not
// recursive: a second Lock by the thread holding it would wait forever.
void SharedBitfieldSegment::Lock() {
    const int32_t self = Platform::CurrentProcessId();
    while (!CompareAndSwap(m_header->m_lockWord, 0, self)) {
        const int32_t holder = Word(m_header->m_lockWord).load(std::memory_order_acquire);
        // The swap expects the dead holder's id, so when several waiters notice the same dead
        // process only one of them takes the lock over.
        if (holder != 0 && holder != self && !Platform::ProcessExists(holder) &&
            CompareAndSwap(m_header->m_lockWord, holder, self)) {
            return;
        }
        Time::Sleep(0);
    }
}

void SharedBitfieldSegment::Unlock() {
    // The word is cleared only while it still holds this process's id; a lock that belongs to
    // another process stays untouched.
    CompareAndSwap(m_header->m_lockWord, Platform::CurrentProcessId(), 0);
}

AttachResult SharedBitfieldSegment::Attach(const char* path, int32_t dataLength) {
    std::string name;
    if (m_header != nullptr || dataLength <= 0 || !MakeSegmentName(path, dataLength, &name) ||
        !OpenOrCreate(name, dataLength)) {
        return AttachResult::kFailed;
    }
    // A negative lock word marks a segment that cannot be used. Its name is removed and a fresh
    // segment is tried once; if that one is negative too, the attach fails.
    if (Word(m_header->m_lockWord).load(std::memory_order_acquire) < 0) {
        Unmap();
        Platform::RemoveSharedMemory(name.c_str());
        if (!OpenOrCreate(name, dataLength) ||
            Word(m_header->m_lockWord).load(std::memory_order_acquire) < 0) {
            Unmap();
            return AttachResult::kFailed;
        }
    }
    // Slots and user count change only under this lock, whose swaps order the memory accesses;
    // that is why relaxed operations suffice below.
    Lock();
    const int32_t self = Platform::CurrentProcessId();
    int32_t freeSlot = -1;
    int32_t live = 0;
    bool present = false;
    // One pass finds this process, counts live users and empties the slots of dead ones. With
    // several free slots the last one found is used.
    for (int32_t i = 0; i < kSegmentUserSlots; ++i) {
        const int32_t pid = Word(m_header->m_users[i]).load(std::memory_order_relaxed);
        if (pid == self) {
            present = true;
            ++live;
        } else if (pid == 0 || !Platform::ProcessExists(pid)) {
            Word(m_header->m_users[i]).store(0, std::memory_order_relaxed);
            freeSlot = i;
        } else {
            ++live;
        }
    }
    const bool added = !present;
    if (added) {
        if (freeSlot < 0) {
            // Every slot belongs to a live process: no room for this one.
            Unlock();
            Unmap();
            return AttachResult::kFailed;
        }
        Word(m_header->m_users[freeSlot]).store(self, std::memory_order_relaxed);
        ++live;
    }
    AttachResult result = AttachResult::kOtherUsers;
    // Being the only live process is not enough to be the first user. If a crashed process left a
    // count of 3, its slot was cleared above, the count is reset to 0 and the result is
    // kFirstUser. A second attach from the same process finds its own slot and a count of 1, so it
    // gets kOtherUsers and the caller does not seed the bits again.
    if (live == 1) {
        if (added) {
            Word(m_header->m_userCount).store(0, std::memory_order_relaxed);
        }
        if (Word(m_header->m_userCount).load(std::memory_order_relaxed) == 0) {
            result = AttachResult::kFirstUser;
        }
    }
    Word(m_header->m_userCount).fetch_add(1, std::memory_order_relaxed);
    // The local mutex is taken inside the segment lock, here and in Detach; keeping that order
    // avoids a deadlock between the two.
    AddLocalAttachment(name);
    Unlock();
    m_name = name;
    m_dataLength = dataLength;
    return result;
}

void SharedBitfieldSegment::Detach() {
    if (m_header == nullptr) {
        return;
    }
    Lock();
    const int32_t self = Platform::CurrentProcessId();
    Word(m_header->m_userCount).fetch_sub(1, std::memory_order_relaxed);
    // While this process has other attachments of the segment, its slot must stay, or other
    // processes would take it for gone and could remove the name.
    if (DropLocalAttachment(m_name)) {
        bool anyLeft = false;
        for (int32_t& slot : m_header->m_users) {
            const int32_t pid = Word(slot).load(std::memory_order_relaxed);
            if (pid == self || (pid != 0 && !Platform::ProcessExists(pid))) {
                Word(slot).store(0, std::memory_order_relaxed);
            } else if (pid != 0) {
                anyLeft = true;
            }
        }
        if (!anyLeft) {
            // Removing the name leaves existing mappings valid, so the header can still be used
            // for the Unlock that follows.
            Platform::RemoveSharedMemory(m_name.c_str());
        }
    }
    // The lock word lies inside the mapping, so it has to be released before Unmap.
    Unlock();
    Unmap();
}

}  // namespace Korvanta::Storage
