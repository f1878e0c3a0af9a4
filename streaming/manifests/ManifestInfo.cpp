// The store's lifetime, its items added by code, and its parameters.
#include "streaming/manifests/ManifestInfo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/file/File.h"
#include "core/path/JoinPaths.h"
#include "core/string/Printf.h"
#include "streaming/layer/PathIdRegistry.h"

namespace Korvanta::Streaming {

ManifestRandomNumberGenerator::ManifestRandomNumberGenerator() {
    // The C library keeps one generator for the whole process, so each new store restarts its
    // sequence, and two stores made within the same second restart it at the same point.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

int32_t ManifestRandomNumberGenerator::Next(int32_t n) {
    // The test also keeps n of 0 out of the division; Next(3) gives 0, 1 or 2.
    return n > 0 ? std::rand() % n : 0;
}

}  // namespace Korvanta::Streaming

namespace {

std::atomic<ManifestInfo*> g_instance{nullptr};

using Changing = std::unique_lock<std::shared_mutex>;

}  // namespace

std::shared_mutex& ManifestInfo::StoreMutex() {
    static std::shared_mutex* mutex = new std::shared_mutex();  // outlives every static user
    return *mutex;
}

ManifestInfo* ManifestInfo::Instance() {
    // The usual path takes no mutex: this acquire pairs with the release below, so a thread that
    // sees the pointer also sees the finished store.
    if (ManifestInfo* store = g_instance.load(std::memory_order_acquire)) {
        return store;
    }
    // Two threads may both find no store, so the pointer is tested again under the mutex and only
    // the first makes one. A thread whose Reading found no store must not come here, as it would
    // wait for its own shared hold.
    Changing hold(StoreMutex());
    if (g_instance.load(std::memory_order_relaxed) == nullptr) {
        g_instance.store(new ManifestInfo, std::memory_order_release);
    }
    return g_instance.load(std::memory_order_relaxed);
}

void ManifestInfo::Destroy() {
    // Waits for the uses in flight: streaming threads may still be reading.
    Changing hold(StoreMutex());
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

// The order of the members matters: m_hold is declared first, so the mutex is held before the
// pointer is loaded and Destroy cannot delete the store in between.
ManifestInfo::Reading::Reading()
    : m_hold(StoreMutex()), m_store(g_instance.load(std::memory_order_acquire)) {}

ManifestInfo::ManifestInfo()
    : m_servers(new Korvanta::URL::ServerList),
      m_random(std::make_unique<Korvanta::Streaming::ManifestRandomNumberGenerator>()),
      m_callback(std::make_unique<System_Streaming::HttpCallback>()) {
    // This store's own reference to the list, given back in the destructor.
    m_servers->AddRef();
}

ManifestInfo::~ManifestInfo() {
    m_servers->Release();
}

void ManifestInfo::Clear() {
    m_serverItems.clear();
    m_timeslots.clear();
    m_serverPaths.clear();
    m_parameters.clear();
    m_transports.clear();
    m_files.clear();
    m_digests.clear();
    m_version = 0;
    m_digestText.clear();
    m_nestedRead.clear();
    m_callback->Reset();
}

void ManifestInfo::AbortDownload() {
    m_callback->SetCancel(true);
}

void ManifestInfo::CancelDownload() {
    // With no store yet, Instance makes one and the flag is set on that.
    Instance()->AbortDownload();
}

std::string ManifestInfo::MakeFilePath(const char* name) const {
    // The join cuts at 1024 characters, which would name another file.
    if (name == nullptr || m_baseDirectory.size() + std::strlen(name) + 2 > Korvanta::File::kFullPathSize) {
        // The 2 counts a separator and the closing NUL: with a limit of 1024, a base of 1000
        // characters leaves 22 for the name.
        return "";
    }
    std::string joined = JoinPaths(m_baseDirectory, name != nullptr ? name : "");
    char canonical[Korvanta::File::kFullPathSize];
    if (!Korvanta::File::GetAbsolutePath(joined.c_str(), canonical, sizeof canonical, true)) {
        return "";
    }
    std::string local = canonical;
    // Both paths get the same separator, as the prefix test below compares them character by
    // character.
    for (char& c : local) {
        if (c == '\\') {
            c = '/';
        }
    }
    // Links inside the base folder may not lead out of it.
    char base[Korvanta::File::kFullPathSize];
    if (!Korvanta::File::GetAbsolutePath(m_baseDirectory.empty() ? "." : m_baseDirectory.c_str(), base,
                                         sizeof base, true)) {
        return "";
    }
    std::string prefix = base;
    for (char& c : prefix) {
        if (c == '\\') {
            c = '/';
        }
    }
    // Without the closing separator a base of /data/game would also accept /data/game2/x.
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    // With base /data/game, the name ../x becomes /data/x and fails the prefix test. The size test
    // refuses a path that is only the prefix, such as / under a base of /.
    if (local.compare(0, prefix.size(), prefix) != 0 || local.size() == prefix.size()) {
        return "";
    }
    return local;
}

// Takes no store mutex, unlike the changers of files below.
void ManifestInfo::AddServer(const char* name, const ServerItem& item) {
    auto copy = std::make_unique<ServerItem>(item);
    m_servers->AddServer(copy->location.c_str());
    m_serverItems[name] = std::move(copy);
}

void ManifestInfo::AddTransport(const char* name, const TransportItem& item) {
    // Only the name, md5size and splitsize are carried over from the caller's item.
    auto copy = std::make_unique<TransportItem>(item.name);
    copy->md5size = item.md5size;
    copy->splitsize = item.splitsize;
    m_transports[name] = std::move(copy);
}

void ManifestInfo::SetServerPath(const char* name, const char* path) {
    auto item = std::make_unique<ServerPathItem>(name);
    item->path = path;
    m_serverPaths[name] = std::move(item);
}

void ManifestInfo::AddFile(uint32_t pathId, const FileItem& item) {
    Changing hold(StoreMutex());
    auto copy = std::make_unique<FileItem>(item);
    // A transport or server path that bears the file's own name is taken for it, in place of what
    // the caller's item says; with no such match the copied values stay.
    if (m_transports.count(item.name) != 0) {
        copy->transportName = item.name;
    }
    if (m_serverPaths.count(item.name) != 0) {
        copy->path = item.name;
    }
    m_files[pathId] = std::move(copy);
}

void ManifestInfo::RemoveFile(uint32_t pathId) {
    Changing hold(StoreMutex());
    // This destroys the item, so a pointer from FindFile is good only as long as the Reading it
    // was found under.
    m_files.erase(pathId);
}

void ManifestInfo::SetFileActive(uint32_t pathId, bool active) {
    Changing hold(StoreMutex());
    auto found = m_files.find(pathId);
    if (found != m_files.end()) {
        // FindFile answers only for active items, so the next open of an inactive file's path goes
        // to the layer beneath.
        found->second->active = active;
    }
}

// Sets one attribute of the file item of the path's id and links it again.
void ManifestInfo::SetFileAttribute(const char* path, const char* tag, const char* value) {
    if (path == nullptr || value == nullptr) {
        return;
    }
    Changing hold(StoreMutex());
    auto found = m_files.find(Korvanta::Streaming::PathIdRegistry::GetId(path));
    if (found != m_files.end() && found->second->ReadAttribute(tag, value)) {
        LinkFile(found->second.get());
    }
}

void ManifestInfo::SetFilePath(const char* path, const char* value) {
    SetFileAttribute(path, "path", value);
}

void ManifestInfo::SetFileTransportItem(const char* path, const char* name) {
    SetFileAttribute(path, "transportitem", name);
}

void ManifestInfo::SelectFilesByTags(const std::vector<std::string>& tags) {
    // One hold covers the whole pass, so no Reading sees some files chosen by the new tags and
    // others by the old.
    Changing hold(StoreMutex());
    for (auto& [id, file] : m_files) {
        file->UpdateActive(tags);
    }
}

void ManifestInfo::SetParameter(const char* name, const char* value) {
    auto item = std::make_unique<ParameterItem>(name);
    item->value = value;
    m_parameters[name] = std::move(item);
}

void ManifestInfo::SetParameterInt(const char* name, int32_t n) {
    // The longest value, -2147483648, needs 12 bytes with its NUL.
    char text[16];
    Korvanta::String::SNPrintf(text, sizeof text, "%d", n);
    SetParameter(name, text);
}

std::string ManifestInfo::GetParameter(const char* name) const {
    auto found = m_parameters.find(name);
    // An unknown name and an empty value look the same to the caller. The result is a copy, which
    // a later SetParameter does not touch.
    return found != m_parameters.end() ? found->second->value : std::string();
}
