// A storage entry's own use of its backing store and primary source: the
// range questions, reads and writes taken under the mutexes that keep the
// store from being replaced or closed meanwhile.
#include <mutex>

#include "streaming/queue/StorageEntry.h"

namespace Korvanta::Storage {

bool StorageEntry::Read(void* buffer, int64_t offset, int64_t length) {
    std::lock_guard<std::recursive_mutex> hold(StorageMutex());
    return m_backingStore != nullptr && m_backingStore->Read(buffer, offset, length);
}

// The storage mutex is recursive, so UpdateStatus can call this through IsRangeLocalNow while it
// already holds the mutex.
bool StorageEntry::IsRangeLocal(int64_t offset, int64_t length) {
    std::lock_guard<std::recursive_mutex> hold(StorageMutex());
    return m_backingStore != nullptr && m_backingStore->IsRangeLocal(offset, length);
}

bool StorageEntry::IsFullyLocal() {
    std::lock_guard<std::recursive_mutex> hold(StorageMutex());
    // The size is read under the same mutex that SetBackingStore holds when it changes size and
    // store, so the two belong together here.
    return m_backingStore != nullptr && m_backingStore->IsRangeLocal(0, m_dataSize);
}

int64_t StorageEntry::GetLocalBytesInRange(int64_t offset, int64_t length) {
    std::lock_guard<std::recursive_mutex> hold(StorageMutex());
    return m_backingStore != nullptr ? m_backingStore->GetLocalBytesInRange(offset, length) : 0;
}

bool StorageEntry::MarkRemote(int64_t offset, int64_t length) {
    std::lock_guard<std::recursive_mutex> hold(StorageMutex());
    return m_backingStore != nullptr && m_backingStore->MarkRemote(offset, length);
}

bool StorageEntry::Matches(const char* path, int64_t dataSize, int32_t fileVersion) {
    std::lock_guard<std::recursive_mutex> hold(StorageMutex());
    return m_backingStore != nullptr && m_backingStore->Matches(path, dataSize, fileVersion);
}

bool StorageEntry::MatchesVersion(int32_t fileVersion) {
    std::lock_guard<std::recursive_mutex> hold(StorageMutex());
    return m_backingStore != nullptr && m_backingStore->MatchesVersion(fileVersion);
}

bool StorageEntry::WriteBlocks(const void* buffer, int64_t offset, uint32_t length) {
    // The write mutex comes first, as in SetBackingStore; taking the two in opposite orders could
    // deadlock. It keeps out a drain, which writes store bytes without the storage mutex.
    std::lock_guard<std::mutex> writing(StoreWriteMutex());
    std::lock_guard<std::recursive_mutex> hold(StorageMutex());
    return m_backingStore != nullptr && m_backingStore->WriteBlocks(buffer, offset, length);
}

void StorageEntry::SetBackingStore(BackingStore* store, int64_t dataSize) {
    // Declared outside the block so that the replaced store outlives both locks.
    std::unique_ptr<BackingStore> old;
    {
        std::lock_guard<std::mutex> writing(StoreWriteMutex());
        std::lock_guard<std::recursive_mutex> hold(StorageMutex());
        // Set before the comparison below, so a call with the store already held still updates the
        // size.
        m_dataSize = dataSize;
        // Going on with the same pointer would put it in both owners, and old.reset() would then
        // destroy the store the entry still uses.
        if (store == m_backingStore.get()) {
            return;
        }
        old = std::move(m_backingStore);
        m_backingStore.reset(store);
    }
    // Closing writes the old store's bitfield; readers and the storage
    // thread go on meanwhile.
    old.reset();
}

bool StorageEntry::ReadFromSource(const StorageRange& range, void* buffer) {
    StorageSource* source = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(StorageMutex());
        // Only the pointer is fetched under the mutex, so a slow read does not hold up other users
        // of the storage. The plain pointer stays valid because the source lives as long as the
        // entry.
        source = m_primarySource.get();
    }
    return source != nullptr && source->Read(buffer, range.m_offset, range.m_length);
}

}  // namespace Korvanta::Storage
