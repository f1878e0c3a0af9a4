// HttpSource reads: the URL from the manifest's server choice, the range
// from a local "file://" copy under the configured root or over HTTP from
// the eligible servers, and deactivation of a server after a failed read.
#include "streaming/sources/StorageSources.h"

#include <strings.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/error/ErrorCodes.h"
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/file/FileInfo.h"
#include "streaming/manifests/ManifestInfo.h"
#include "streaming/queue/StorageEntry.h"

namespace Korvanta::Storage {

namespace {

// Fills a caller's buffer with a byte range of a streamed file, reached through a URL. Reads enter
// at HttpSource, which builds one request while it holds the manifest; ReadUrlRange then chooses
// the local or the HTTP reader by the URL's scheme. The root path is guarded by its mutex and the
// stop flag is atomic, so both can change while other threads read.
std::mutex g_rootMutex;
std::string g_fileRoot;
std::atomic<bool> g_rangeReadStop{false};

bool HasPrefix(const std::string& text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

// The real path of a file:// target when it lies below the root.
bool ResolveUnderRoot(const std::string& path, std::string* resolved) {
    const std::string root = GetFileSourceRoot();
    if (root.empty()) {
        return false;
    }
    char rootBuffer[PATH_MAX];
    char pathBuffer[PATH_MAX];
    // realpath resolves links and ".." and fails for a path that does not exist, so the comparison
    // below sees final locations: under the root /data, /data/../etc/x becomes /etc/x and is
    // refused.
    if (realpath(root.c_str(), rootBuffer) == nullptr || realpath(path.c_str(), pathBuffer) == nullptr) {
        return false;
    }
    std::string base = rootBuffer;
    // The closing slash makes the match end at a directory name: without it the root /data/a would
    // also admit /data/ab/f.
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    if (std::strncmp(pathBuffer, base.c_str(), base.size()) != 0) {
        return false;
    }
    *resolved = pathBuffer;
    return true;
}

}  // namespace

void SetFileSourceRoot(const char* root) {
    std::lock_guard<std::mutex> hold(g_rootMutex);
    g_fileRoot = root != nullptr ? root : "";
}

std::string GetFileSourceRoot() {
    std::lock_guard<std::mutex> hold(g_rootMutex);
    return g_fileRoot;
}

void StorageSourceAttach::AttachHttpSource(StorageEntry* entry, uint32_t pathId, int64_t fileSize) {
    entry->m_primarySource = std::make_unique<HttpSource>(pathId, fileSize);
}

void StorageSourceAttach::AttachCacheSource(StorageEntry* entry) {
    entry->m_secondSource = std::make_unique<CacheSource>();
}

bool HttpSource::Read(void* buffer, int64_t offset, int64_t length) {
    return ReadMirrored(buffer, nullptr, offset, length);
}

bool HttpSource::ReadMirrored(void* buffer, void* mirror, int64_t offset, int64_t length) {
    // Held through the read: the item and its transport stay, and shutdown
    // waits for the read before the store goes.
    ManifestInfo::Reading manifest;
    const ManifestInfo::FileItem* file = manifest.Get() != nullptr ? manifest->FindFile(m_pathId) : nullptr;
    if (file == nullptr || buffer == nullptr) {
        return false;
    }
    UrlRangeRequest request;
    // Picked once and reused below, since each pick draws at random and adds to the server's use
    // count. The result is empty when no server has weight.
    const std::string server = manifest->PickServer(file->validServers);
    request.m_url = server + file->path + file->fileName;
    request.m_http.serverUrl = request.m_url;
    request.m_http.path = file->path + file->fileName;
    request.m_http.transport = manifest->GetFileTransport(m_pathId);
    request.m_http.retries = manifest->GetServerMaxRetry(request.m_url, m_pathId);
    request.m_http.servers = manifest->EligibleServers(file->validServers, server);
    request.m_http.list = manifest->Servers();
    request.m_http.mirror = mirror;
    if (request.m_http.list != nullptr) {
        // This reference is held across the read and given back below on success and failure
        // alike; a return added in between would leak it.
        request.m_http.list->AddRef();
    }
    const bool ok = ReadUrlRange(request, buffer, m_fileSize, offset, length);
    // A read refused by the stop flag says nothing about the server.
    if (!ok && !GetRangeReadStop()) {
        manifest->DeactivateServer(request.m_url, m_pathId);
    }
    if (request.m_http.list != nullptr) {
        request.m_http.list->Release();
    }
    return ok;
}

bool GetRangeReadStop() {
    return g_rangeReadStop.load(std::memory_order_acquire);
}

void SetRangeReadStop() {
    g_rangeReadStop.store(true, std::memory_order_release);
}

void ClearRangeReadStop() {
    g_rangeReadStop.store(false, std::memory_order_release);
}

bool ReadUrlRange(const UrlRangeRequest& request, void* buffer, int64_t fileSize, int64_t offset,
                  int64_t length) {
    // Checked before either reader is entered, so a set flag refuses new reads of both schemes.
    if (GetRangeReadStop()) {
        return false;
    }
    if (HasPrefix(request.m_url, "file://")) {
        if (!ReadFileUrlRange(request, buffer, fileSize, offset, length)) {
            return false;
        }
        // The local reader fills only the buffer, so the mirror is copied here, and only after a
        // full read; the HTTP reader gets the mirror within the request.
        if (request.m_http.mirror != nullptr && length > 0) {
            std::memcpy(request.m_http.mirror, buffer, static_cast<size_t>(length));
        }
        return true;
    }
    if (HasPrefix(request.m_url, "http://")) {
        // The bound keeps the cast to 32 bits below lossless.
        if (length < 0 || length > INT32_MAX || request.m_http.list == nullptr) {
            return false;
        }
        return Streaming::Transport::ReadHttpRange(request.m_http, buffer, fileSize, offset,
                                                   static_cast<int32_t>(length));
    }
    return false;
}

bool ReadFileUrlRange(const UrlRangeRequest& request, void* buffer, int64_t, int64_t offset, int64_t length) {
    std::string path;
    if (offset < 0 || length < 0 || length > UINT32_MAX ||
        !ResolveUnderRoot(request.m_url.substr(7), &path)) {
        File::PushError(0, "ReadFileUrlRange - Location is outside the file source root",
                        File::kOriginStreaming);
        return false;
    }
    File::FileHandle* handle = nullptr;
    if (!File::Open(path.c_str(), File::kModeReadExisting, &handle)) {
        return false;
    }
    uint32_t count = static_cast<uint32_t>(length);
    // A short read is a failure: 60 bytes got of 100 asked returns false, though the buffer may
    // have been partly written.
    const bool ok = File::Read(handle, buffer, offset, &count, 0) && count == length;
    File::Close(handle);
    return ok;
}

}  // namespace Korvanta::Storage
