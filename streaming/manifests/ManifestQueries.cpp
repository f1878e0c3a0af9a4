// What the streaming layer asks of the store: files by name or id, file
// listings by folder, transports by name, the server status text and the
// digest list.
#include <algorithm>

#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/string/Compare.h"
#include "core/string/Numbers.h"
#include "streaming/manifests/ManifestInfo.h"
#include "streaming/transport/TransportSettings.h"

using namespace Korvanta;

namespace {

// The folder made absolute, ending in one '/', with '/' separators.
std::string CanonicalDirectory(const char* directory) {
    char buffer[File::kFullPathSize];
    // A null or unresolvable directory gives an empty string, which the listing methods take as
    // nothing to list.
    if (directory == nullptr || !File::GetAbsolutePath(directory, buffer, sizeof buffer, true)) {
        return "";
    }
    // The separator is added before the replacement, so it ends up as '/' whichever kind was
    // appended.
    Path::AddTrailingSeparator(buffer, sizeof buffer);
    std::string text = buffer;
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

// Walks all files, since the map is keyed by id and not by name. The first match decides: if it is
// inactive, the result is null and the search does not go on.
const ManifestInfo::FileItem* ManifestInfo::FindFileByName(const char* name) const {
    for (const auto& [id, file] : m_files) {
        if (String::EqualNoCase(file->name.c_str(), name)) {
            return file->active ? file.get() : nullptr;
        }
    }
    return nullptr;
}

// An inactive file is reported as not found. FindInactiveFile is the counterpart, so for one id at
// most one of the two returns an item.
const ManifestInfo::FileItem* ManifestInfo::FindFile(uint32_t pathId) const {
    auto found = m_files.find(pathId);
    return found != m_files.end() && found->second->active ? found->second.get() : nullptr;
}

const ManifestInfo::FileItem* ManifestInfo::FindInactiveFile(uint32_t pathId) const {
    auto found = m_files.find(pathId);
    return found != m_files.end() && !found->second->active ? found->second.get() : nullptr;
}

const ManifestInfo::TransportItem* ManifestInfo::FindTransport(const char* name) const {
    // A null name finds nothing; the map lookup needs a real string.
    if (name == nullptr) {
        return nullptr;
    }
    auto found = m_transports.find(name);
    return found != m_transports.end() ? found->second.get() : nullptr;
}

std::vector<StreamedFileEntry> ManifestInfo::ListFiles() {
    std::vector<StreamedFileEntry> entries;
    // A lambda without captures converts to the plain function pointer that ForEachFile takes, so
    // the vector travels through the context. Returning true keeps the walk going to the end.
    ForEachFile(
        [](void* context, const StreamedFileEntry& entry) {
            static_cast<std::vector<StreamedFileEntry>*>(context)->push_back(entry);
            return true;
        },
        &entries);
    return entries;
}

bool ManifestInfo::ForEachFile(bool (*function)(void* context, const StreamedFileEntry& entry),
                               void* context) {
    for (auto& [id, file] : m_files) {
        if (!file->active || file->size == 0) {
            continue;
        }
        // Rebuilt on each walk, because linking may have changed path. Storing it in the item
        // keeps the pointer given to the entry from referring to a temporary. No separator is
        // added: "data/" and "a.bin" give "data/a.bin".
        file->remotePath = file->path + file->fileName;
        StreamedFileEntry entry{file->localPath.c_str(), file->remotePath.c_str(), file->flags, file->size};
        // A false from the callback ends the walk and becomes the result; the files after it are
        // not visited.
        if (!function(context, entry)) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> ManifestInfo::ListAllFiles() const {
    std::vector<std::string> paths;
    for (const auto& [id, file] : m_files) {
        if (file->active && file->size > 0) {
            paths.push_back(file->localPath);
        }
    }
    return paths;
}

std::vector<std::string> ManifestInfo::ListFilesInDirectory(const char* directory) const {
    std::vector<std::string> names;
    std::string canonical = CanonicalDirectory(directory);
    if (canonical.empty()) {
        return names;
    }
    for (const auto& [id, file] : m_files) {
        if (!file->active || file->size <= 0) {
            continue;
        }
        char folder[File::kFullPathSize];
        char name[File::kFullPathSize];
        Path::Split(file->localPath.c_str(), folder, sizeof folder, name, sizeof name);
        // The whole folder part must match, so files in deeper folders are not listed.
        if (String::EqualNoCase(folder, canonical.c_str())) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::vector<std::string> ManifestInfo::ListSubdirectories(const char* directory) const {
    std::vector<std::string> folders;
    std::string canonical = CanonicalDirectory(directory);
    if (canonical.empty()) {
        return folders;
    }
    for (const auto& [id, file] : m_files) {
        // The compared prefix includes the closing '/', so a search in "data/" does not pick up
        // files under "database/".
        if (!file->active || file->size == 0 ||
            !String::EqualNoCaseN(file->localPath.c_str(), canonical.c_str(), canonical.size())) {
            continue;
        }
        char folder[File::kFullPathSize];
        // Splits only what follows the directory. For "sub/deep/x.bin" the folder part covers both
        // levels, so nested folders are listed by their relative path, not by their first level
        // alone.
        Path::Split(file->localPath.c_str() + canonical.size(), folder, sizeof folder, nullptr, 0);
        // A file directly in the directory leaves an empty folder and adds nothing. Repeats are
        // dropped by exact comparison, so spellings that differ in case count as separate folders.
        if (folder[0] != '\0' && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.emplace_back(folder);
        }
    }
    return folders;
}

std::string ManifestInfo::GetServerStatusString() const {
    std::string text = Streaming::Transport::FormatDownloadRate();
    for (const auto& [name, server] : m_serverItems) {
        // Servers not in use are left out. Each other one adds its name, use count and active
        // flag: "s1", used 3 times and active, adds ",s1,3,1".
        if (server->useCount > 0) {
            text += "," + name + "," + String::Int64ToString(server->useCount) + "," +
                    (server->active ? "1" : "0");
        }
    }
    return text;
}

const std::string& ManifestInfo::GetManifestDigestList() {
    // The text is built once and then reused, with an empty string meaning not yet built. Code
    // that adds digests after that must clear m_digestText for them to appear.
    if (!m_digestText.empty()) {
        return m_digestText;
    }
    for (const Hash::MD5Value& digest : m_digests) {
        // The separator goes before each digest except the first, so the list neither starts nor
        // ends with ';'.
        if (!m_digestText.empty()) {
            m_digestText += ';';
        }
        for (uint8_t byte : digest) {
            // The high four bits come first, so the byte 0x47 is written as 47.
            m_digestText += String::HexDigit(byte >> 4);
            m_digestText += String::HexDigit(byte);
        }
    }
    return m_digestText;
}

// This and the functions below forward to the single ManifestInfo instance, so callers need not
// know the class.
bool IsManifestFromFallback() {
    return ManifestInfo::Instance()->FromFallback();
}

// Returns a copy, so the caller holds no reference to the text cached in the store.
std::string GetStreamingManifestDigests() {
    return ManifestInfo::Instance()->GetManifestDigestList();
}

std::string GetServerStatusString() {
    return ManifestInfo::Instance()->GetServerStatusString();
}

std::vector<StreamedFileEntry> ListStreamedFiles() {
    return ManifestInfo::Instance()->ListFiles();
}

// Returns false if the callback stopped the walk, true if it ran to the end. The walk also
// refreshes each listed file's remotePath in the store.
bool ForEachStreamedFile(bool (*function)(void* context, const StreamedFileEntry& entry), void* context) {
    return ManifestInfo::Instance()->ForEachFile(function, context);
}

std::vector<std::string> ListAllStreamedFiles() {
    return ManifestInfo::Instance()->ListAllFiles();
}

std::vector<std::string> ListStreamedSubdirectories(const char* directory) {
    return ManifestInfo::Instance()->ListSubdirectories(directory);
}

// An empty list does not tell a directory that could not be resolved from one without active
// files.
std::vector<std::string> ListStreamedFilesInDirectory(const char* directory) {
    return ManifestInfo::Instance()->ListFilesInDirectory(directory);
}
