// The sources of a streamed file's missing bytes: HttpSource (the manifest's
// servers, or a local "file://" location under the configured root) and the
// placeholder CacheSource, and their attachment to a storage entry.
#pragma once

#include <cstdint>
#include <string>

#include "streaming/storage/StorageSource.h"
#include "streaming/transported/ReadHttpRange.h"

namespace Korvanta::Storage {

class StorageEntry;

class HttpSource : public StorageSource {
public:
    HttpSource(uint32_t pathId, int64_t fileSize)
        : StorageSource(SourceKind::kHttp), m_pathId(pathId), m_fileSize(fileSize) {}
    bool Read(void* buffer, int64_t offset, int64_t length) override;
    bool ReadMirrored(void* buffer, void* mirror, int64_t offset, int64_t length) override;
    bool SkipLocalPrefix(StorageRange&) override { return false; }
    bool GetMissingExtent(StorageRange&) override { return false; }
    void AlignRange(StorageRange&) override {}

    uint32_t PathId() const { return m_pathId; }

private:
    uint32_t m_pathId;
    int64_t m_fileSize;
};

class CacheSource : public StorageSource {
public:
    CacheSource() : StorageSource(SourceKind::kCache) {}
    bool Read(void*, int64_t, int64_t) override { return false; }
    bool SkipLocalPrefix(StorageRange&) override { return false; }
    bool GetMissingExtent(StorageRange&) override { return false; }
    void AlignRange(StorageRange&) override {}
};

struct StorageSourceAttach {
    static void AttachHttpSource(StorageEntry* entry, uint32_t pathId, int64_t fileSize);
    static void AttachCacheSource(StorageEntry* entry);
};

// The request of one HttpSource read; the URL also names the server chosen.
struct UrlRangeRequest {
    std::string m_url;
    Streaming::Transport::HttpRequestState m_http;
};

// False at once, reading nothing, while the range-read stop flag is set.
bool ReadUrlRange(const UrlRangeRequest& request, void* buffer, int64_t fileSize, int64_t offset,
                  int64_t length);
// The range-read stop flag, clear at start.
bool GetRangeReadStop();
void SetRangeReadStop();
void ClearRangeReadStop();
bool ReadFileUrlRange(const UrlRangeRequest& request, void* buffer, int64_t fileSize, int64_t offset,
                      int64_t length);

// "file://" sources read only below this folder; "" (the default) refuses
// them all.
void SetFileSourceRoot(const char* root);
std::string GetFileSourceRoot();

}  // namespace Korvanta::Storage
