// Linking a loaded manifest (names to items, servers into the server list,
// time slots into schedules, sizes checked) and writing the store back.
#include <cstring>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/string/Printf.h"
#include "streaming/manifests/ManifestInfo.h"
#include "streaming/manifests/ServerSchedule.h"

using namespace Korvanta;
using namespace Korvanta::Streaming::Manifests;

namespace {

// Resolves the names read from a manifest into the items they stand for, and writes the store back
// as text. LinkItems adds the servers to the list, passes each file with a nonzero size to
// LinkFile, then builds every server's schedule from its time slots. A failure is pushed as an
// error and remembered, but the work goes on, so one pass reports all the bad items. Write depends
// on each item's WriteText and stops output at the first failed write.
void LinkFailed(const char* format, const char* name) __attribute__((format(printf, 1, 0)));
// The format must hold exactly one %s, which takes the name; the compiler does not check this,
// since the attribute's 0 turns argument checks off.
void LinkFailed(const char* format, const char* name) {
    char message[String::kPrintf1024Size];
    String::SPrintf1024(message, format, name);
    File::PushError(0, message, File::kOriginStreaming);
}

// The block arithmetic of transported files divides by md5size, and each
// part must hold whole blocks.
bool IsUsableTransport(const TransportItem& transport) {
    // The test of md5size comes first and guards the remainder against division by zero. With
    // md5size 65536, a splitsize of 1048576 passes, while 100000 leaves 34464 and fails.
    return transport.md5size > 0 && transport.splitsize > 0 && transport.splitsize % transport.md5size == 0;
}

}  // namespace

void ManifestInfo::AddServersToList() {
    for (const auto& [name, server] : m_serverItems) {
        m_servers->AddServer(server->location.c_str());
    }
}

bool ManifestInfo::LinkFile(FileItem* file) {
    bool linked = true;
    if (file->size < 0) {
        LinkFailed("ManifestInfo::LinkItems - bad size of %s", file->name.c_str());
        linked = false;
    }
    // The item's name is kept, so linking again finds the same item.
    if (file->pathItemName.empty()) {
        file->pathItemName = file->path;
    }
    if (!file->pathItemName.empty()) {
        auto found = m_serverPaths.find(file->pathItemName);
        if (found != m_serverPaths.end()) {
            file->path = found->second->path;
        } else {
            LinkFailed("ManifestInfo::LinkItems - no server path for %s", file->name.c_str());
            linked = false;
        }
    }
    // Cleared first, so that linking again cannot keep a pointer from an earlier link when the
    // transport is now absent or unusable.
    file->transport = nullptr;
    if (!file->transportName.empty()) {
        auto found = m_transports.find(file->transportName);
        if (found == m_transports.end()) {
            // Below version 2 an unknown transport name is tolerated and the file simply has no
            // transport. An unusable transport fails the link in any version.
            if (m_version >= 2) {
                LinkFailed("ManifestInfo::LinkItems - no transport for %s", file->name.c_str());
                linked = false;
            }
        } else if (!IsUsableTransport(*found->second)) {
            LinkFailed("ManifestInfo::LinkItems - bad block or split size of %s", found->first.c_str());
            linked = false;
        } else {
            // Borrowed from m_transports, so the pointer is good only as long as that map keeps
            // the item.
            file->transport = found->second.get();
        }
    }
    return linked;
}

bool ManifestInfo::LinkItems() {
    bool linked = true;
    AddServersToList();
    for (auto& [id, file] : m_files) {
        // Directory entries (size 0) are not linked; their path stays as it was read.
        if (file->size != 0 && !LinkFile(file.get())) {
            linked = false;
        }
    }
    for (auto& [name, server] : m_serverItems) {
        // Built afresh, so a second link gives the same schedule.
        server->schedule = {{0, 100}};
        for (const std::string& slotName : server->timeslotIds) {
            auto found = m_timeslots.find(slotName);
            if (found == m_timeslots.end()) {
                LinkFailed("ManifestInfo::LinkItems - no time slot %s", slotName.c_str());
                linked = false;
                // Only the unknown slot is skipped; the server's other slots still enter its
                // schedule.
                continue;
            }
            ServerSchedule::AddTimeslot(server.get(), *found->second);
        }
    }
    return linked;
}

bool ManifestInfo::Write(const char* path) {
    File::FileHandle* handle = nullptr;
    if (!File::Open(path, 1027, &handle)) {
        return false;
    }
    std::string text;
    bool written = true;
    auto write = [&](const ManifestItem& item) {
        text.clear();
        item.WriteText(&text);
        // After a failed write the remaining items are still formatted but no longer written.
        // Empty text, as from a directory entry, is skipped.
        if (written && !text.empty()) {
            written = File::WriteSequentialBytes(handle, text.data(), static_cast<uint32_t>(text.size()));
        }
    };
    char version[32];
    String::SNPrintf(version, sizeof version, "version=%d\r\n", m_version);
    written = File::WriteSequentialBytes(handle, version, static_cast<uint32_t>(std::strlen(version)));
    for (const auto& [name, item] : m_transports) {
        write(*item);
    }
    // Time slots before the servers that name them.
    for (const auto& [name, item] : m_timeslots) {
        write(*item);
    }
    for (const auto& [name, item] : m_serverItems) {
        write(*item);
    }
    for (const auto& [name, item] : m_serverPaths) {
        write(*item);
    }
    for (const auto& [id, item] : m_files) {
        write(*item);
    }
    // Reached after success and failure alike, so the handle is closed once. A false result can
    // leave a partly written file behind.
    File::Close(handle);
    return written;
}
