// ManifestInfo: the process-wide store of the streaming manifest. It holds
// the manifest's items, the server list that serves the files and the base
// folder of their local paths; it reads manifests from files and URLs,
// links and writes them, and answers the streaming layer's questions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/hash/MD5.h"
#include "streaming/manifests/ManifestItems.h"
#include "streaming/servers/ServerList.h"
#include "streaming/transport/HttpCallback.h"

namespace Korvanta::Streaming {

class ManifestRandomNumberGenerator {
public:
    // Seeds the C library's generator with the current time in seconds.
    ManifestRandomNumberGenerator();
    virtual ~ManifestRandomNumberGenerator() = default;
    // rand() mod n; 0 for n of 0 or less.
    virtual int32_t Next(int32_t n);
};

}  // namespace Korvanta::Streaming

struct StreamedFileEntry {
    const char* localPath;
    const char* remotePath;
    int32_t flags;
    int64_t size;
};

// Bounds on what outside input can make the store do.
struct ManifestLimits {
    // Manifests read from files or downloaded are refused above this size.
    size_t maxTextBytes = 64u * 1024 * 1024;
    // How deep "manifest" and "manifest_partial" lines may nest.
    int32_t maxNesting = 8;
    // Download retries: the first delay, doubling after each failed attempt
    // but the last, and the cap of the doubling request time-out.
    uint32_t firstRetryDelayMs = 100;
    uint32_t maxTimeoutMs = 600000;
    // Refuse a manifest URL whose name carries no MD5 instead of only
    // warning about it.
    bool requireDigest = false;
};

class ManifestInfo {
public:
    using ManifestItem = Korvanta::Streaming::Manifests::ManifestItem;
    using FileItem = Korvanta::Streaming::Manifests::FileItem;
    using ServerItem = Korvanta::Streaming::Manifests::ServerItem;
    using ServerPathItem = Korvanta::Streaming::Manifests::ServerPathItem;
    using TimeslotItem = Korvanta::Streaming::Manifests::TimeslotItem;
    using TransportItem = Korvanta::Streaming::Manifests::TransportItem;
    using ParameterItem = Korvanta::Streaming::Manifests::ParameterItem;

    // The process-wide store, made on first use; Destroy deletes it once no
    // Reading holds it. Tests may also make stores of their own.
    static ManifestInfo* Instance();
    static void Destroy();

    // A use of the process-wide store by a thread that may run while its
    // files change or streaming shuts down: the store and its items stay as
    // they are until the use ends. Null when there is no store. A thread
    // holds one use at a time and calls no changer meanwhile.
    class Reading {
    public:
        Reading();
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
        ManifestInfo* Get() const { return m_store; }
        ManifestInfo* operator->() const { return m_store; }

    private:
        std::shared_lock<std::shared_mutex> m_hold;
        ManifestInfo* m_store;
    };
    // Taken shared by Reading, alone by Destroy and the changers of files
    // (the same for every store).
    static std::shared_mutex& StoreMutex();

    ManifestInfo();
    ~ManifestInfo();
    ManifestInfo(const ManifestInfo&) = delete;
    ManifestInfo& operator=(const ManifestInfo&) = delete;

    // Empties the items, digests and version and resets the download
    // callback; the server list, base folder, fallback flag and cancel flag stay.
    void Clear();
    // Sets this store's download cancel flag, which stays set for the
    // store's life; any thread may call it while a download runs.
    void AbortDownload();
    // The same on the process-wide store.
    static void CancelDownload();

    // ---- Loading ----
    bool Load(const char* reference, const char* baseDirectory, bool fromFallback);
    bool ReadManifest(const char* reference);
    bool ReadDirectFile(const char* path);
    bool ReadIndirectFileByUrl(const char* url);
    bool ReadIndirectFile(Korvanta::URL::ServerList* list, const char* path);
    bool ReadDirectFileFromBuffer(const char* text, size_t length);

    // ---- Parsing helpers ----
    // Splits the line at text: tag and value trimmed, consumed the length up
    // to the start of the next line. Works on a copy: the text is not changed.
    static bool GetItemTag(const char* text, std::string* value, std::string* tag, size_t* consumed);
    // Trims spaces, tabs, CR and LF at both ends.
    static std::string TrimWhitespace(const std::string& text);
    // The new current item, or null for a tag that opens no item (or a file
    // name that would leave the base folder).
    ManifestItem* AddItem(const char* tag, const char* name);

    // ---- Linking and writing ----
    bool LinkItems();
    void AddServersToList();
    bool Write(const char* path);

    // ---- Items added by code ----
    void AddServer(const char* name, const ServerItem& item);
    void AddTransport(const char* name, const TransportItem& item);
    void SetServerPath(const char* name, const char* path);
    // These change files while streaming threads read them (under Reading):
    // each waits until no use holds the store. Nothing when no item has the
    // path id.
    void AddFile(uint32_t pathId, const FileItem& item);
    void RemoveFile(uint32_t pathId);
    void SetFileActive(uint32_t pathId, bool active);
    // The "path" or "transportitem" value of the file item of the path's
    // id, as a manifest line would set it, linked again; nothing when no
    // item has the id.
    void SetFilePath(const char* path, const char* value);
    void SetFileTransportItem(const char* path, const char* name);
    // Every file item, in path-id order, becomes active or inactive by its
    // tags (FileItem::UpdateActive).
    void SelectFilesByTags(const std::vector<std::string>& tags);
    // A partial file on disk that no manifest names becomes a file item of
    // its own, from its trailer; false when it opens not or has no trailer.
    bool RegisterLocalPartialFile(const char* path, int32_t* blockSize, int64_t* size, int32_t* fileVersion);
    bool RegisterLocalPartialFile(const char* path);
    void SetParameter(const char* name, const char* value);
    void SetParameterInt(const char* name, int32_t n);
    std::string GetParameter(const char* name) const;

    // ---- Queries ----
    const FileItem* FindFileByName(const char* name) const;
    // Only active items; FindInactiveFile only inactive ones.
    const FileItem* FindFile(uint32_t pathId) const;
    const FileItem* FindInactiveFile(uint32_t pathId) const;
    // The transport item of exactly this name, or null.
    const TransportItem* FindTransport(const char* name) const;
    std::vector<StreamedFileEntry> ListFiles();
    bool ForEachFile(bool (*function)(void* context, const StreamedFileEntry& entry), void* context);
    std::vector<std::string> ListAllFiles() const;
    std::vector<std::string> ListFilesInDirectory(const char* directory) const;
    std::vector<std::string> ListSubdirectories(const char* directory) const;
    std::string GetServerStatusString() const;
    const std::string& GetManifestDigestList();
    // The base folder joined with the name, absolute, '/' separators; "" when
    // the name would leave the base folder or no absolute form can be made.
    std::string MakeFilePath(const char* name) const;

    // ---- Server choice of range fetches (under the choice's own mutex) ----
    // A server location by the schedules' weights; "" when none has weight.
    std::string PickServer(const std::vector<std::string>& validServers);
    // The HTTP servers with weight for the list, the picked one first.
    std::vector<std::string> EligibleServers(const std::vector<std::string>& validServers,
                                             const std::string& picked);
    // Picked server + file path + file name; "" for a file not in the manifest.
    std::string MakeFileUrl(uint32_t pathId);
    const TransportItem* GetFileTransport(uint32_t pathId) const;
    int32_t GetServerMaxRetry(const std::string& url, uint32_t pathId) const;
    // Marks the servers prefixing the URL that may be deactivated inactive
    // for the cool-down (ServerChoice.h).
    void DeactivateServer(const std::string& url, uint32_t pathId);

    // ---- Fields ----
    int32_t Version() const { return m_version; }
    bool FromFallback() const { return m_fromFallback; }
    Korvanta::URL::ServerList* Servers() const { return m_servers; }
    const std::string& BaseDirectory() const { return m_baseDirectory; }
    void SetBaseDirectory(const char* path) { m_baseDirectory = path != nullptr ? path : ""; }
    Korvanta::Streaming::ManifestRandomNumberGenerator& Random() { return *m_random; }
    System_Streaming::HttpCallback& DownloadCallback() { return *m_callback; }
    ManifestLimits& Limits() { return m_limits; }

    const std::map<std::string, std::unique_ptr<ServerItem>>& ServerItems() const { return m_serverItems; }
    const std::map<std::string, std::unique_ptr<TimeslotItem>>& Timeslots() const { return m_timeslots; }
    const std::map<std::string, std::unique_ptr<ServerPathItem>>& ServerPaths() const {
        return m_serverPaths;
    }
    const std::map<std::string, std::unique_ptr<ParameterItem>>& Parameters() const { return m_parameters; }
    const std::map<std::string, std::unique_ptr<TransportItem>>& Transports() const { return m_transports; }
    const std::map<uint32_t, std::unique_ptr<FileItem>>& Files() const { return m_files; }
    const std::vector<Korvanta::Hash::MD5Value>& Digests() const { return m_digests; }

private:
    void SetFileAttribute(const char* path, const char* tag, const char* value);
    // Reads a nested manifest once, within the nesting limit.
    bool ReadNested(const char* key, bool (ManifestInfo::*read)(const char*), const char* reference);
    bool LinkFile(FileItem* file);

    int32_t m_version = 0;
    std::map<std::string, std::unique_ptr<ServerItem>> m_serverItems;
    std::map<std::string, std::unique_ptr<TimeslotItem>> m_timeslots;
    std::map<std::string, std::unique_ptr<ServerPathItem>> m_serverPaths;
    std::map<std::string, std::unique_ptr<ParameterItem>> m_parameters;
    std::map<std::string, std::unique_ptr<TransportItem>> m_transports;
    std::map<uint32_t, std::unique_ptr<FileItem>> m_files;
    std::vector<Korvanta::Hash::MD5Value> m_digests;
    std::string m_digestText;
    bool m_fromFallback = false;
    Korvanta::URL::ServerList* m_servers;
    std::string m_baseDirectory;
    std::unique_ptr<Korvanta::Streaming::ManifestRandomNumberGenerator> m_random;
    std::unique_ptr<System_Streaming::HttpCallback> m_callback;
    ManifestLimits m_limits;
    // Nested manifests of the load in progress.
    std::set<std::string> m_nestedRead;
    int32_t m_nesting = 0;
};

// Wrappers on the process-wide store.
bool IsManifestFromFallback();
std::string GetStreamingManifestDigests();
std::string GetServerStatusString();
std::vector<StreamedFileEntry> ListStreamedFiles();
bool ForEachStreamedFile(bool (*function)(void* context, const StreamedFileEntry& entry), void* context);
std::vector<std::string> ListAllStreamedFiles();
std::vector<std::string> ListStreamedSubdirectories(const char* directory);
std::vector<std::string> ListStreamedFilesInDirectory(const char* directory);

// Reads a whole file into text (NUL-terminated, length without the NUL);
// refuses empty files and files above maxBytes.
bool LoadFileToMemory(const char* path, std::string* text, uint32_t mode, size_t maxBytes);

// Whether the data's MD5 is the one named in the URL's last component
// ("name-<32 hex digits>"). A name without one is accepted with a warning
// entry, or refused when required is set.
bool ValidateMD5(const char* url, const void* data, size_t length, bool required);
