// The streaming layer's operations. A streamed path's handle is made here:
// descriptor -1, the streamed file's information from the manifest, and a
// link holding its storage entry; operations on it never reach the disk
// layer with that handle.
#include "streaming/layer/StreamingLayer.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/error/ErrorCodes.h"
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/memory/Memory.h"
#include "streaming/layer/PathIdRegistry.h"
#include "streaming/manifests/ManifestInfo.h"
#include "streaming/queue/StorageEntry.h"
#include "streaming/sources/FetchData.h"
#include "streaming/sources/StorageSources.h"
#include "streaming/storage/PartialFile.h"
#include "streaming/storage/SplitPartialFile.h"

namespace Korvanta::Streaming::StreamingLayer {

namespace {

using File::FileHandle;
using File::StreamLink;

constexpr uint32_t kSplitMode = 0x8000;
constexpr uint32_t kStreamedAttributes = 32;

// The one shared handle of each open streamed file, by path id.
struct StreamingOpenRecords {
    std::recursive_mutex mutex;
    std::map<uint32_t, FileHandle*> handles;
};

StreamingOpenRecords& GetOpenRecords() {
    static StreamingOpenRecords* records = new StreamingOpenRecords();  // outlives every static user
    return *records;
}

// Serialises the slow part of opens (the partial file), which runs without
// the open-records mutex.
std::mutex g_openMutex;

Storage::StorageEntry* LinkEntry(const StreamLink* link) {
    return reinterpret_cast<Storage::StorageEntry*>(link->m_ref.m_entry);
}

// What the layer takes of a streamed file's item: a copy, as the item may
// change or go once the store is no longer held.
struct StreamedFile {
    uint32_t id = 0;
    std::string localPath;
    int64_t size = 0;
    int32_t fileVersion = 0;
};

std::optional<StreamedFile> FindStreamed(uint32_t id) {
    ManifestInfo::Reading manifest;
    const ManifestInfo::FileItem* file =
        id != 0 && manifest.Get() != nullptr ? manifest->FindFile(id) : nullptr;
    if (file == nullptr) {
        return std::nullopt;
    }
    return StreamedFile{id, file->localPath, file->size, file->fileVersion};
}

std::optional<StreamedFile> StreamedItem(const char* path) {
    if (path == nullptr) {
        return std::nullopt;
    }
    return FindStreamed(PathIdRegistry::GetId(path));
}

void FillInfo(File::FileInfo* info, const char* name, int64_t size) {
    *info = File::FileInfo{};
    info->m_name = name;
    info->m_size = static_cast<uint64_t>(size > 0 ? size : 0);
    info->m_attributes = kStreamedAttributes;
    info->m_type = size <= 0 ? File::kPathDirectory : File::kPathFile;
    info->m_regularFile = 1;
}

FileHandle* NewLayerHandle(const char* path, uint32_t mode) {
    const size_t length = std::strlen(path);
    const size_t size = sizeof(FileHandle) + sizeof(StreamLink) + length + 1;
    auto* handle = static_cast<FileHandle*>(
        Memory::Allocate(size, Memory::kZeroFill, __FILE__, __LINE__, "StreamingHandle"));
    if (handle == nullptr) {
        return nullptr;
    }
    auto* link = reinterpret_cast<StreamLink*>(handle + 1);
    char* characters = reinterpret_cast<char*>(link + 1);
    std::memcpy(characters, path, length + 1);
    // Never descriptor 0, which a layer beneath would take for standard input.
    handle->m_descriptor = -1;
    handle->m_mode = mode;
    handle->m_name = characters;
    handle->m_streamLink = link;
    return handle;
}

void FreeLayerHandle(FileHandle* handle) {
    StreamLink* link = handle->m_streamLink;
    if (Storage::StorageEntry* entry = LinkEntry(link)) {
        link->m_ref.m_entry = nullptr;
        Storage::StorageEntry::Release(entry);
    }
    Memory::Free(handle);
}

// The store already behind the entry, or a new one opened beneath this
// layer once the old one is gone (and its lock with it).
bool EnsureBackingStore(FileStackCell* cursor, Storage::StorageEntry* entry, const StreamedFile* file,
                        uint32_t mode) {
    const char* local = file->localPath.c_str();
    std::unique_ptr<Storage::BackingStore> old;
    {
        std::lock_guard<std::mutex> writing(Storage::StoreWriteMutex());
        std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
        if (entry->m_backingStore != nullptr &&
            entry->m_backingStore->Matches(local, file->size, file->fileVersion)) {
            return true;
        }
        old = std::move(entry->m_backingStore);
    }
    old.reset();
    const FileStackCell* beneath = &(*cursor)->m_next;
    Storage::BackingStore* store = nullptr;
    if ((mode & kSplitMode) != 0) {
        store = Storage::SplitPartialFile::Open(beneath, local, file->size, file->fileVersion, nullptr);
    } else {
        store = Storage::PartialFile::Open(beneath, local, file->size, file->fileVersion, nullptr);
    }
    if (store == nullptr) {
        File::PushError(0, "FileStack_Streaming::StreamingOpen - Unable to open the storage file",
                        File::kOriginStreaming);
        return false;
    }
    entry->SetBackingStore(store, file->size);
    std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
    Storage::StorageSourceAttach::AttachCacheSource(entry);
    return true;
}

bool StreamingOpen(FileStackCell* cursor, FileStackRequest* request) {
    const std::optional<StreamedFile> streamed = StreamedItem(request->m_path);
    if (!streamed) {
        return FileStack::PassDown(cursor, request);
    }
    const StreamedFile* file = &*streamed;
    const uint32_t id = file->id;
    StreamingOpenRecords& records = GetOpenRecords();
    auto shareOpen = [&records, request, id]() {
        std::lock_guard<std::recursive_mutex> hold(records.mutex);
        auto found = records.handles.find(id);
        if (found == records.handles.end()) {
            return false;
        }
        ++found->second->m_streamLink->m_openCount;
        request->m_handle = found->second;
        return true;
    };
    if (shareOpen()) {
        return true;
    }
    std::lock_guard<std::mutex> opening(g_openMutex);
    if (shareOpen()) {
        return true;
    }
    FileHandle* handle = NewLayerHandle(request->m_path, request->m_mode);
    if (handle == nullptr) {
        return false;
    }
    Storage::StorageRef ref;
    ref.Acquire(id, false);
    Storage::StorageEntry* entry = ref.Entry();
    if (entry == nullptr || !EnsureBackingStore(cursor, entry, file, request->m_mode)) {
        Memory::Free(handle);
        return false;
    }
    {
        // An entry that outlived its last handle keeps its source: a fetch
        // on another thread may be reading through it.
        std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
        if (entry->m_primarySource == nullptr) {
            Storage::StorageSourceAttach::AttachHttpSource(entry, id, file->size);
        }
    }
    StreamLink* link = handle->m_streamLink;
    link->m_pathId = id;
    link->m_ref.m_pathId = id;
    link->m_ref.m_entry = reinterpret_cast<::StorageEntry*>(ref.Detach());
    FillInfo(&link->m_info, handle->m_name, file->size);
    FillInfo(&handle->m_info, handle->m_name, file->size);
    handle->m_infoValid = 1;
    std::lock_guard<std::recursive_mutex> hold(records.mutex);
    link->m_openCount = 1;
    records.handles[id] = handle;
    request->m_handle = handle;
    return true;
}

bool StreamingClose(FileStackCell* cursor, FileStackRequest* request) {
    FileHandle* handle = request->m_handle;
    if (!IsLayerHandle(handle)) {
        return FileStack::PassDown(cursor, request);
    }
    StreamingOpenRecords& records = GetOpenRecords();
    std::unique_lock<std::recursive_mutex> hold(records.mutex);
    if (LinkEntry(handle->m_streamLink) == nullptr) {
        // Orphaned by shutdown: in no table any more, freed by this close.
        hold.unlock();
        FreeLayerHandle(handle);
        return true;
    }
    if (--handle->m_streamLink->m_openCount > 0) {
        return true;
    }
    // Only its own record: after the records were forgotten, the id may
    // name a newer open of the same file.
    auto found = records.handles.find(handle->m_streamLink->m_pathId);
    if (found != records.handles.end() && found->second == handle) {
        records.handles.erase(found);
    }
    hold.unlock();
    // Read-ahead may still hold the entry, so that releasing it closes
    // nothing: what was downloaded and its bits are stored now, or a kill
    // after the close would lose them.
    Storage::StorageEntry::FlushAll(LinkEntry(handle->m_streamLink));
    FreeLayerHandle(handle);
    return true;
}

bool StreamingRead(FileStackCell* cursor, FileStackRequest* request) {
    FileHandle* handle = request->m_handle;
    if (!IsLayerHandle(handle)) {
        return FileStack::PassDown(cursor, request);
    }
    Storage::StorageRef ref;
    AcquireEntry(handle, &ref);
    if (ref.Entry() == nullptr) {
        return false;
    }
    int64_t count = request->m_count;
    if (!Storage::FetchData(ref.Entry(), request->m_offset < 0 ? 0 : request->m_offset, &count,
                            request->m_buffer)) {
        return false;
    }
    request->m_count = static_cast<uint32_t>(count);
    return true;
}

bool StreamingReadSequential(FileStackCell* cursor, FileStackRequest* request) {
    if (IsLayerHandle(request->m_handle)) {
        return false;
    }
    return FileStack::PassDown(cursor, request);
}

bool StreamingWrite(FileStackCell* cursor, FileStackRequest* request) {
    if (IsLayerHandle(request->m_handle)) {
        return false;  // streamed files are not written through the stack
    }
    return FileStack::PassDown(cursor, request);
}

bool StreamingFlush(FileStackCell* cursor, FileStackRequest* request) {
    if (request->m_handle == nullptr || IsLayerHandle(request->m_handle)) {
        return true;
    }
    return FileStack::PassDown(cursor, request);
}

bool StreamingGetFileInfo(FileStackCell* cursor, FileStackRequest* request) {
    if (request->m_path != nullptr) {
        const std::optional<StreamedFile> file = StreamedItem(request->m_path);
        if (!file) {
            return FileStack::PassDown(cursor, request);
        }
        // The manifest's size and type win over the partial file on disk.
        File::FileInfo* out = request->m_info != nullptr ? request->m_info : &request->m_infoStorage;
        FillInfo(out, request->m_path, file->size);
        return true;
    }
    FileHandle* handle = request->m_handle;
    if (handle == nullptr) {
        return true;
    }
    if (!IsLayerHandle(handle)) {
        return FileStack::PassDown(cursor, request);
    }
    if (const std::optional<StreamedFile> file = FindStreamed(handle->m_streamLink->m_pathId)) {
        handle->m_streamLink->m_info.m_size = static_cast<uint64_t>(file->size > 0 ? file->size : 0);
    }
    request->m_info = &handle->m_streamLink->m_info;
    return true;
}

bool StreamingGetPathType(FileStackCell* cursor, FileStackRequest* request) {
    if (request->m_path == nullptr) {
        if (request->m_info != nullptr) {
            request->m_info->m_type = File::kPathMissing;
        }
        request->m_infoStorage.m_type = File::kPathMissing;
        return true;
    }
    const std::optional<StreamedFile> file = StreamedItem(request->m_path);
    if (!file) {
        return FileStack::PassDown(cursor, request);
    }
    File::FileInfo* out = request->m_info != nullptr ? request->m_info : &request->m_infoStorage;
    out->m_type = file->size != 0 ? File::kPathFile : File::kPathDirectory;
    return true;
}

bool StreamingDelete(FileStackCell* cursor, FileStackRequest* request) {
    if (StreamedItem(request->m_path)) {
        return true;  // the streamed file stays
    }
    return FileStack::PassDown(cursor, request);
}

// Operations on a handle that this layer answers for its own handles: the
// layer beneath has no descriptor for them.
bool HandleOperation(FileStackCell* cursor, FileStackRequest* request) {
    if (IsLayerHandle(request->m_handle)) {
        File::SetLastError(File::kErrorFileOperation);
        return false;
    }
    return FileStack::PassDown(cursor, request);
}

bool StreamingGetPosition(FileStackCell* cursor, FileStackRequest* request) {
    if (IsLayerHandle(request->m_handle)) {
        request->m_offset = 0;
        return true;
    }
    return FileStack::PassDown(cursor, request);
}

bool CollectDirectoryEntry(const File::DirEntry* entry) {
    auto* names = static_cast<std::map<std::string, uint8_t>*>(entry->m_context);
    names->emplace(entry->m_name, entry->m_isDirectory);
    return true;
}

// The listing beneath, joined with the manifest's streamed files and
// folders; a name both know keeps the kind the layer beneath gave it.
bool StreamingProcessDirFast(FileStackCell* cursor, FileStackRequest* request) {
    if (request->m_path == nullptr || request->m_dirCallback == nullptr) {
        return FileStack::PassDown(cursor, request);
    }
    std::map<std::string, uint8_t> names;
    FileStackRequest copy(FileStackCode::kProcessDirFast);
    copy.m_path = request->m_path;
    copy.m_mode = request->m_mode;
    copy.m_dirContext = &names;
    copy.m_dirCallback = &CollectDirectoryEntry;
    FileStack::PassDown(cursor, &copy);  // a folder only the manifest knows lists nothing there
    {
        ManifestInfo::Reading manifest;
        if (manifest.Get() != nullptr) {
            for (const std::string& name : manifest->ListFilesInDirectory(request->m_path)) {
                names.emplace(name, 0);
            }
            for (std::string folder : manifest->ListSubdirectories(request->m_path)) {
                if (!folder.empty()) {
                    folder.pop_back();  // its trailing separator
                }
                names.emplace(folder, 1);
            }
        }
    }
    for (const auto& [name, isDirectory] : names) {
        char buffer[File::kFullPathSize];
        std::snprintf(buffer, sizeof buffer, "%s", name.c_str());
        const File::DirEntry entry{request->m_path, buffer, request->m_dirContext, isDirectory};
        if (!request->m_dirCallback(&entry)) {
            return false;
        }
    }
    return true;
}

bool StreamingShutdown(FileStackCell* cursor, FileStackRequest* request) {
    CloseAllOpenFiles();
    return FileStack::PassDown(cursor, request);
}

bool Pass(FileStackCell* cursor, FileStackRequest* request) {
    return FileStack::PassDown(cursor, request);
}

constexpr FileStackOps MakeTable() {
    FileStackOps table = MakeFileStackOps(&Pass);
    using namespace FileStackCode;
    table.m_slots[FileStackSlot(kClose)] = &StreamingClose;
    table.m_slots[FileStackSlot(kProcessDirFast)] = &StreamingProcessDirFast;
    table.m_slots[FileStackSlot(kGetPathType)] = &StreamingGetPathType;
    table.m_slots[FileStackSlot(kFlush)] = &StreamingFlush;
    table.m_slots[FileStackSlot(kGetFileInfo)] = &StreamingGetFileInfo;
    table.m_slots[FileStackSlot(kGetPosition)] = &StreamingGetPosition;
    table.m_slots[FileStackSlot(kOpen)] = &StreamingOpen;
    table.m_slots[FileStackSlot(kReadSequential)] = &StreamingReadSequential;
    table.m_slots[FileStackSlot(kRead)] = &StreamingRead;
    table.m_slots[FileStackSlot(kSetCacheMode)] = &HandleOperation;
    table.m_slots[FileStackSlot(kSetSize)] = &HandleOperation;
    table.m_slots[FileStackSlot(kSetFileInfo)] = &HandleOperation;
    table.m_slots[FileStackSlot(kSetPosition)] = &HandleOperation;
    table.m_slots[FileStackSlot(kSetSparse)] = &HandleOperation;
    table.m_slots[FileStackSlot(kSetZeroRange)] = &HandleOperation;
    table.m_slots[FileStackSlot(kWriteSequential)] = &StreamingWrite;
    table.m_slots[FileStackSlot(kDelete)] = &StreamingDelete;
    table.m_slots[FileStackSlot(kWrite)] = &StreamingWrite;
    table.m_slots[FileStackSlot(kShutdown)] = &StreamingShutdown;
    return table;
}

}  // namespace

const FileStackOps kTable = MakeTable();

bool IsLayerHandle(const File::FileHandle* handle) {
    return handle != nullptr && handle->m_descriptor == -1 && handle->m_streamLink != nullptr &&
           handle->m_streamLink == reinterpret_cast<const StreamLink*>(handle + 1);
}

Storage::StorageEntry* EntryOf(const File::FileHandle* handle) {
    return IsLayerHandle(handle) ? LinkEntry(handle->m_streamLink) : nullptr;
}

void AcquireEntry(const File::FileHandle* handle, Storage::StorageRef* ref) {
    if (EntryOf(handle) != nullptr) {
        ref->Acquire(handle->m_streamLink->m_pathId, true);
    } else {
        ref->Reset();
    }
}

bool IsStreamedHandleRef(File::FileHandle* const* cell) {
    return cell != nullptr && File::HasActiveStreamLink(*cell);
}

bool HasNoBackingStore(const File::FileHandle* handle) {
    Storage::StorageRef ref;
    AcquireEntry(handle, &ref);
    std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
    return ref.Entry() == nullptr || ref.Entry()->m_backingStore == nullptr;
}

void CloseAllOpenFiles() {
    StreamingOpenRecords& records = GetOpenRecords();
    std::lock_guard<std::recursive_mutex> hold(records.mutex);
    for (const auto& [id, handle] : records.handles) {
        StreamLink* link = handle->m_streamLink;
        link->m_openCount = 0;
        if (Storage::StorageEntry* entry = LinkEntry(link)) {
            link->m_ref.m_entry = nullptr;
            Storage::StorageEntry::Release(entry);  // the storage mutex after the records' mutex
        }
    }
    records.handles.clear();
}

void DestroyOpenRecords() {
    // The record itself stays: another thread may be about to take its
    // mutex. Its map is emptied; the handles are not freed.
    StreamingOpenRecords& records = GetOpenRecords();
    std::lock_guard<std::recursive_mutex> hold(records.mutex);
    records.handles.clear();
}

size_t OpenRecordCount() {
    std::lock_guard<std::recursive_mutex> hold(GetOpenRecords().mutex);
    return GetOpenRecords().handles.size();
}

}  // namespace Korvanta::Streaming::StreamingLayer
