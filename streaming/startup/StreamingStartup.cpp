// Start-up and shutdown of streaming: the manifest (and its fallback copy),
// the storage thread, the queue, the file-stack layer and the services the
// core and the archive library call.
#include "streaming/Streaming.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "archive/ArcFile.h"
#include "core/error/ErrorCodes.h"
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/file/FileStack.h"
#include "core/file/StreamingServices.h"
#include "streaming/layer/PathIdRegistry.h"
#include "streaming/layer/StreamingLayer.h"
#include "streaming/manifests/ManifestInfo.h"
#include "streaming/queue/BasicQueue.h"
#include "streaming/queue/StorageEntry.h"
#include "streaming/sources/ReadAhead.h"
#include "streaming/storage/PartialFileBase.h"
#include "streaming/storage/PartialFileTrailer.h"

namespace Korvanta::Streaming {

namespace {

// Set last in start-up with release order and read with acquire, so a thread that sees true also
// sees the queue, layer and services set up before it.
std::atomic<bool> g_initialized{false};
std::atomic<bool> g_flushOnClose{true};
// Null before start-up and from the beginning of shutdown. Users load it once into a local, so
// that the pointer they tested is the one they call.
std::atomic<IQueue*> g_queue{nullptr};

// The core's IsStreamingInitialized answers this through the services.
bool Running() {
    return g_initialized.load(std::memory_order_acquire);
}

void Fail(const char* message, int32_t origin) {
    File::PushError(0, message, origin);
}

// The folder the streamed files' local paths start from, made absolute so
// that nothing depends on the working folder.
std::string ResolveBase(const char* manifest, const char* baseDirectory) {
    char absolute[File::kFullPathSize];
    if (baseDirectory != nullptr && File::IsDirectory(baseDirectory) &&
        File::GetAbsolutePath(baseDirectory, absolute, sizeof absolute, true)) {
        return absolute;
    }
    if (manifest == nullptr || strncasecmp(manifest, "http://", 7) == 0) {
        return File::GetAbsolutePath(".", absolute, sizeof absolute, true) ? absolute : "";
    }
    if (!File::GetAbsolutePath(manifest, absolute, sizeof absolute, true)) {
        return "";
    }
    std::string path = absolute;
    const size_t slash = path.rfind('/');
    // "/data/app/manifest" gives "/data/app". "/manifest" has its slash at 0 and gives "/",
    // because cutting there would leave an empty string, which the caller takes as failure.
    return slash == std::string::npos ? "" : (slash == 0 ? "/" : path.substr(0, slash));
}

// The copy is written beside its target and renamed over it, so a cut
// write never replaces a good copy.
bool WriteFallback(ManifestInfo* manifest, const char* path) {
    // The temporary lies in the target's folder, so the rename stays within one file system and
    // can swap the file in one step.
    const std::string temporary = std::string(path) + ".tmp";
    if (!manifest->Write(temporary.c_str())) {
        std::remove(temporary.c_str());
        return false;
    }
    return std::rename(temporary.c_str(), path) == 0;
}

// Without a reference this succeeds and loads nothing, not even the fallback; streaming then
// starts with no manifest.
bool LoadManifests(const char* reference, const std::string& base, const char* fallback) {
    if (reference == nullptr) {
        return true;
    }
    ManifestInfo* manifest = ManifestInfo::Instance();
    if (manifest->Load(reference, base.c_str(), false)) {
        if (fallback != nullptr) {
            // The result is ignored on purpose of the flow: the manifest is loaded, and a copy
            // that could not be kept does not stop start-up.
            WriteFallback(manifest, fallback);
        }
        return true;
    }
    // Drops whatever the failed load left behind, so that the fallback is not mixed with it.
    manifest->Clear();
    return fallback != nullptr && manifest->Load(fallback, base.c_str(), true);
}

// A counted use of the entry of a streamed handle, for one call.
struct HandleUse {
    // Entry() is null when the handle has no streamed entry, so callers test it before use. The
    // use lasts as long as this object.
    explicit HandleUse(File::FileHandle* handle) { StreamingLayer::AcquireEntry(handle, &m_ref); }
    Storage::StorageEntry* Entry() const { return m_ref.Entry(); }
    Storage::StorageRef m_ref;
};

// With create false only an entry that already exists is taken; the flag is passed on inverted.
// For a null path, or while streaming is not running, nothing is acquired and Entry() gives null.
struct PathUse {
    PathUse(const char* path, bool create) {
        if (path != nullptr && Running()) {
            m_ref.Acquire(PathIdRegistry::GetId(path), !create);
        }
    }
    Storage::StorageEntry* Entry() const { return m_ref.Entry(); }
    Storage::StorageRef m_ref;
};

// 4 * 3,600,000 = 14,400,000 milliseconds, which is four hours.
std::atomic<uint64_t> g_waitLimitMs{4ull * 3600000};

// Adapts the services' unsigned offsets and lengths to the signed ones of the functions below,
// which do the work.
class Services : public Streaming::Services {
public:
    bool IsStreamingInitialized() override { return Running(); }
    bool IsRangeLocal(File::FileHandle* handle, uint64_t offset, uint64_t length) override {
        // The namespace must be named: within the class the bare name would find this member again
        // and call itself without end.
        return Streaming::IsRangeLocal(handle, static_cast<int64_t>(offset), static_cast<int64_t>(length));
    }
    uint64_t GetLocalBytesInRange(File::FileHandle* handle, uint64_t offset, uint64_t length) override {
        const int64_t bytes = Streaming::GetLocalBytesInRange(handle, static_cast<int64_t>(offset),
                                                              static_cast<int64_t>(length));
        // The function below answers -1 for a handle that is not streamed. A plain cast would turn
        // that into a huge byte count, so it is mapped to the services' own marker.
        return bytes < 0 ? kNotStreamed : static_cast<uint64_t>(bytes);
    }
    bool IsTailComplete(File::FileHandle* handle, uint64_t start, uint64_t end) override {
        // Values above INT64_MAX would turn negative in the casts, so they are answered as not
        // complete.
        if (start > INT64_MAX || end > INT64_MAX) {
            return false;
        }
        return Storage::IsTailComplete(handle, static_cast<int64_t>(start), static_cast<int64_t>(end));
    }
    bool MakeRangeLocalSync(File::FileHandle* handle, uint64_t offset, uint64_t length, RangeStatus* status,
                            int32_t priority) override {
        // Starts from the caller's value because MakeRangeLocalSync does not write the status on
        // every path, for instance without a queue. Writing it back then changes nothing.
        int32_t outcome = status != nullptr ? status->m_outcome : 0;
        const bool result = Streaming::MakeRangeLocalSync(handle, static_cast<int64_t>(offset),
                                                          static_cast<int64_t>(length), &outcome, priority);
        if (status != nullptr) {
            status->m_outcome = outcome;
        }
        return result;
    }
    bool MakeRangeLocalAsync(File::FileHandle* handle, uint64_t offset, uint64_t length,
                             CompletionCallback* callback, int32_t priority) override {
        return Streaming::MakeRangeLocalAsync(handle, static_cast<int64_t>(offset),
                                              static_cast<int64_t>(length), callback, priority);
    }
    bool MakeRangeRemote(File::FileHandle* handle, uint64_t offset, uint32_t length, uint32_t) override {
        return Streaming::MakeRangeRemote(handle, static_cast<int64_t>(offset), length);
    }
    bool MakeRangeRemoteByPath(const char* path, uint64_t offset, uint64_t length) override {
        return Streaming::MakeRangeRemoteByPath(path, static_cast<int64_t>(offset),
                                                static_cast<int64_t>(length));
    }
    bool IsBackingStoreWritable(File::FileHandle* handle) override {
        HandleUse use(handle);
        // The lock covers both the test of the store pointer and the call on it, since
        // DropStreamedFile moves the store out of the entry under the same mutex.
        std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
        return use.Entry() != nullptr && use.Entry()->m_backingStore != nullptr &&
               !use.Entry()->m_backingStore->IsLockMissing();
    }
};

// One object for the whole process: start-up registers its address and shutdown withdraws it.
Services g_services;

}  // namespace

void StreamingGlobals::SetBlockSize(int32_t blockSize) {
    Storage::SetDefaultBlockSize(blockSize);
}
int32_t StreamingGlobals::GetBlockSize() {
    return Storage::GetDefaultBlockSize();
}
void StreamingGlobals::SetFlushOnClose(bool flush) {
    g_flushOnClose.store(flush);
}
bool StreamingGlobals::GetFlushOnClose() {
    return g_flushOnClose.load();
}

// The limit is read as a wait begins, so a change reaches later requests but not a wait already
// under way.
void SetMakeLocalWaitLimitMs(uint64_t milliseconds) {
    g_waitLimitMs.store(milliseconds);
}
uint64_t GetMakeLocalWaitLimitMs() {
    return g_waitLimitMs.load();
}

bool InitializeStreaming(const char* manifest, const char* baseDirectory, IQueue* queue,
                         const char* fallbackManifest) {
    // A second start succeeds without looking at its arguments; another manifest or queue takes
    // effect only after ShutdownStreaming.
    if (Running()) {
        return true;
    }
    const std::string base = ResolveBase(manifest, baseDirectory);
    if (base.empty()) {
        Fail("InitializeStreaming - Failed to change working directory", File::kOriginCoreFile);
        return false;
    }
    if (!LoadManifests(manifest, base, fallbackManifest)) {
        Fail("InitializeStreaming - Could not load manifest", File::kOriginStreaming);
        return false;
    }
    if (!Storage::StartStorageThread()) {
        // The manifest was loaded just before, so it is given up again when the storage thread
        // cannot start.
        ManifestInfo::Destroy();
        Fail("InitializeStreaming - Could not initialize storage", File::kOriginStreaming);
        return false;
    }
    // Only the process-wide queue is started here. A queue handed in is used as it is, so its
    // owner must have it ready.
    if (queue == nullptr) {
        StartStreamingQueue();
        queue = GetProcessQueue();
    }
    g_queue.store(queue);
    Storage::ReadAhead::Start();
    // There may be no server list, for example when streaming was started without a manifest.
    if (URL::ServerList* servers = ManifestInfo::Instance()->Servers()) {
        servers->Shuffle();
    }
    // The identity is set before the layer goes in, so that the file stack does not run the layer
    // without its table.
    File::FileStack_Streaming::SetIdentity(&StreamingLayer::kTable);
    File::FileStack_Streaming::Install();
    Vessa::SetStreamingFlag(nullptr);  // the flag is the negation of the value
    RegisterServices(&g_services);
    // Must stay last: from here on the queries stop treating files as not streamed and rely on
    // everything above.
    g_initialized.store(true, std::memory_order_release);
    return true;
}

void ShutdownStreaming() {
    if (!Running()) {
        return;
    }
    // The exchange takes the queue from new callers first, so make-local requests arriving from
    // now on fail at once instead of joining a queue that is stopping. It is stopped while the
    // storage thread still runs.
    if (IQueue* queue = g_queue.exchange(nullptr)) {
        queue->Stop();
    }
    // From here path queries answer as if nothing were streamed, before the parts they rely on are
    // taken down.
    g_initialized.store(false, std::memory_order_release);
    RegisterServices(nullptr);
    Storage::ReadAhead::Stop();
    // Queued blocks are written and the stores closed before the thread stops.
    Storage::StopStorageThread();
    File::FileStack_Streaming::Uninstall();
    ManifestInfo::Destroy();
    // The flag is the negation of the value pointed to, so 1 turns it off, where the null pointer
    // at start-up turns it on.
    static const uint8_t kOff = 1;
    Vessa::SetStreamingFlag(&kOff);
    // Path ids are the keys for entries and manifest items alike, so they are cleared after both
    // are done with.
    ClearPathIdRegistry();
}

void PauseStreamingQueue() {
    if (IQueue* queue = g_queue.load()) {
        queue->Pause();
    }
}

void ResumeStreamingQueue() {
    if (IQueue* queue = g_queue.load()) {
        queue->Resume();
    }
}

void ProcessStreamingQueue() {
    if (IQueue* queue = g_queue.load()) {
        queue->ProcessAll();
    }
}

void ShutdownStreamingAndCloseFiles() {
    // Shutdown comes first, so that the queue and the storage thread no longer work on the handles
    // being closed. The handles are dealt with even if streaming was already down.
    ShutdownStreaming();
    StreamingLayer::CloseAllOpenFiles();
}

bool IsStreamedFile(const char* path) {
    if (!Running() || path == nullptr) {
        return false;
    }
    const uint32_t id = PathIdRegistry::GetId(path);
    // The reading stays in scope for the whole lookup, as the item found belongs to the manifest.
    // An id of 0 counts as no id and is not looked up.
    ManifestInfo::Reading manifest;
    return id != 0 && manifest.Get() != nullptr && manifest->FindFile(id) != nullptr;
}

bool GetStreamedFileSize(const char* path, int64_t* size) {
    // -1 stands for not found, so that a streamed file of size 0 still returns true. The size
    // given out is 0 in both cases, and only the result tells them apart.
    int64_t found = -1;
    if (Running() && path != nullptr) {
        const uint32_t id = PathIdRegistry::GetId(path);
        ManifestInfo::Reading manifest;
        const ManifestInfo::FileItem* file =
            id != 0 && manifest.Get() != nullptr ? manifest->FindFile(id) : nullptr;
        // The size is copied out while the reading is still in scope; the item pointer is not used
        // after it.
        found = file != nullptr ? file->size : -1;
    }
    if (size != nullptr) {
        *size = found >= 0 ? found : 0;
    }
    return found >= 0;
}

bool IsStreamedRangeLocalByPath(const char* path, int64_t offset, int64_t length) {
    if (!Running() || path == nullptr || length == 0) {
        return true;
    }
    PathUse use(path, false);
    if (use.Entry() == nullptr) {
        return true;
    }
    std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
    return use.Entry()->m_backingStore != nullptr &&
           use.Entry()->m_backingStore->IsRangeLocal(offset, length);
}

int64_t GetLocalBytesInRangeByPath(const char* path, int64_t offset, int64_t length) {
    // Asks for the entry to be created, so a streamed file that was never opened is measured too.
    // Without an entry the whole length counts as local; an entry without a store counts as 0.
    PathUse use(path, true);
    if (use.Entry() == nullptr) {
        return length;
    }
    std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
    return use.Entry()->m_backingStore != nullptr
               ? use.Entry()->m_backingStore->GetLocalBytesInRange(offset, length)
               : 0;
}

bool MakeRangeRemoteByPath(const char* path, int64_t offset, int64_t length) {
    PathUse use(path, true);
    std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
    return use.Entry() != nullptr && use.Entry()->m_backingStore != nullptr &&
           use.Entry()->m_backingStore->MarkRemote(offset, length);
}

bool DropStreamedFile(const char* path) {
    if (!IsStreamedFile(path)) {
        return false;
    }
    const ManifestInfo::FileItem* file = ManifestInfo::Instance()->FindFile(PathIdRegistry::GetId(path));
    if (file == nullptr) {
        return false;
    }
    // A copy, so that the deletes below do not depend on the manifest's item.
    const std::string local = file->localPath;
    {
        // An entry may outlive the file's last handle: its store goes now,
        // so that nothing of the old file is written or found again.
        PathUse use(path, false);
        // Declared outside the locked block: the store is only moved out under the two mutexes and
        // is closed after both are released, so file work does not hold up other users of them.
        std::unique_ptr<Storage::BackingStore> old;
        if (use.Entry() != nullptr) {
            std::lock_guard<std::mutex> writing(Storage::StoreWriteMutex());
            std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
            old = std::move(use.Entry()->m_backingStore);
        }
        old.reset();  // closes the store's files and lets its lock go
    }
    // The streaming layer keeps streamed files on a delete: the disk
    // beneath it is asked directly.
    FileStackCell disk;
    File::GetFileStackBelowStreaming(&disk);
    bool removed = true;
    for (const std::string& name : {local, local + ".meta"}) {
        // A file that is already gone counts as removed, so dropping a file that was never fetched
        // succeeds.
        if (File::GetPathType(&disk, name.c_str()) == File::kPathMissing) {
            continue;
        }
        FileStackRequest request(FileStackCode::kDelete);
        request.m_path = name.c_str();
        // The delete stands before the && so that it is carried out even when the earlier one
        // failed; the result still remembers that failure.
        removed = FileStack::Dispatch(&disk, &request) && removed;
    }
    return removed;
}

bool IsRangeLocal(File::FileHandle* handle, int64_t offset, int64_t length) {
    // Nothing to fetch counts as local: no streaming, no handle, an empty range or, below, no
    // entry. An entry without a store is the opposite case and answers false.
    if (!Running() || handle == nullptr || length == 0) {
        return true;
    }
    HandleUse use(handle);
    if (use.Entry() == nullptr) {
        return true;
    }
    std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
    return use.Entry()->m_backingStore != nullptr &&
           use.Entry()->m_backingStore->IsRangeLocal(offset, length);
}

int64_t GetLocalBytesInRange(File::FileHandle* handle, int64_t offset, int64_t length) {
    HandleUse use(handle);
    if (use.Entry() == nullptr) {
        // -1 says the handle is not streamed, which differs from 0, a streamed file with nothing
        // local in the range.
        return -1;
    }
    std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
    return use.Entry()->m_backingStore != nullptr
               ? use.Entry()->m_backingStore->GetLocalBytesInRange(offset, length)
               : 0;
}

int64_t GetLocalBytesOfFile(File::FileHandle* handle) {
    HandleUse use(handle);
    if (use.Entry() == nullptr) {
        return -1;
    }
    // The use taken here spans the nested call, which takes one of its own, so the entry that gave
    // the size stays held while its bytes are counted.
    return GetLocalBytesInRange(handle, 0, use.Entry()->m_dataSize);
}

bool MakeRangeRemote(File::FileHandle* handle, int64_t offset, int64_t length) {
    HandleUse use(handle);
    std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
    return use.Entry() != nullptr && use.Entry()->m_backingStore != nullptr &&
           use.Entry()->m_backingStore->MarkRemote(offset, length);
}

bool MakeRangeLocalSync(File::FileHandle* handle, int64_t offset, int64_t length, int32_t* status,
                        int32_t priority) {
    IQueue* queue = g_queue.load();
    // Without a queue every handle gets false, and the status is left untouched.
    if (queue == nullptr) {
        return false;
    }
    HandleUse use(handle);
    // The link is followed only when there is an entry. Other handles get id 0, and their request
    // ends in the default case below.
    const uint32_t id = use.Entry() != nullptr ? handle->m_streamLink->m_pathId : 0;
    StreamingRequest* request = StreamingRequest::Create(id, offset, length);
    request->SetPriority(priority);
    bool result = false;
    // The new request already knows whether its range is there: a complete one only has to be
    // reported, a missing one is queued and waited for, and the rest are turned down.
    switch (request->Status()) {
        case kRequestComplete:
            queue->Complete(request);
            result = true;
            break;
        case kRequestMissing: {
            queue->Enqueue(request);
            // The limit is counted in time: wake-ups without an end (a
            // failed round signals its waiter) do not use it up.
            if (!request->WaitFinished(GetMakeLocalWaitLimitMs())) {
                request->Abandon();
            }
            // Read after the wait and a possible Abandon, so that a request that ran out of time
            // is not judged by its earlier state.
            const int32_t final = request->Status();
            if (status != nullptr) {
                *status = final == kRequestComplete
                              ? 0
                              : (final == kRequestMissing || final == kRequestAbandoned ? 1 : 2);
            }
            result = final == kRequestComplete;
            break;
        }
        default:
            queue->Reject(request);
            if (use.Entry() == nullptr) {
                // A file that is not streamed is local.
                if (status != nullptr) {
                    *status = 0;
                }
                result = true;
            } else if (status != nullptr) {
                *status = 3;
            }
            break;
    }
    // All cases leave the switch and come here, so the creator's reference is dropped exactly
    // once, after the last look at the request.
    request->Release();
    return result;
}

bool MakeRangeLocalAsync(File::FileHandle* handle, int64_t offset, int64_t length,
                         CompletionCallback* callback, int32_t priority) {
    if (callback != nullptr) {
        // Held for the whole call: the request may let go of its own reference when it is
        // released, and m_success is still written after that.
        callback->AddRef();
    }
    bool result = false;
    IQueue* queue = g_queue.load();
    if (queue != nullptr) {
        HandleUse use(handle);
        const uint32_t id = use.Entry() != nullptr ? handle->m_streamLink->m_pathId : 0;
        StreamingRequest* request = StreamingRequest::Create(id, offset, length);
        request->SetCompletionCallback(callback);
        request->SetPriority(priority);
        switch (request->Status()) {
            case kRequestComplete:
                queue->Complete(request);
                result = true;
                break;
            case kRequestMissing:
                queue->Enqueue(request);
                // True means the request was accepted, not that the bytes are there; the outcome
                // comes through the callback.
                result = true;
                break;
            default:
                queue->Reject(request);
                // A rejected request still counts as success when the file is not streamed, since
                // its bytes are local anyway.
                result = use.Entry() == nullptr;
                break;
        }
        request->Release();
    }
    if (callback != nullptr) {
        if (!result) {
            // Covers the call without a queue too, where no request was made that could carry the
            // callback.
            callback->m_success.store(0);
        }
        callback->Release();
    }
    return result;
}

}  // namespace Korvanta::Streaming
