// The one-level walk with a function, and recursive deletion.
#include "core/path/DirectoryWalk.h"

#include <string>
#include <vector>

#include "core/file/File.h"
#include "core/path/Path.h"

namespace Korvanta::File {
namespace {

// Both walks run on ProcessDirFast, which calls a function per entry and carries the walk's own
// state in the entry's context. ForEachDirectoryEntry passes files on during the listing and holds
// folder names back in EntryWalk until it has ended. Deletion recurses between DeleteEntry and
// EmptyFolder with one DeleteWalk for the whole tree, so a failure at any depth shows at the top.
struct EntryWalk {
    std::vector<std::string> folders;
    std::string directory;
    void* userData;
    DirCallback function;
};

bool HandEntry(const DirEntry* entry) {
    auto* walk = static_cast<EntryWalk*>(entry->m_context);
    // Kept for the folder records, which are built after the listing has ended.
    walk->directory = entry->m_directory;
    if (entry->m_isDirectory) {
        walk->folders.emplace_back(entry->m_name);
        return true;
    }
    // A fresh record is needed because the entry's context is the EntryWalk, while the caller's
    // function expects its own userData.
    DirEntry record{entry->m_directory, entry->m_name, walk->userData, 0};
    return walk->function(&record);
}

struct DeleteWalk {
    bool success;
    bool force;
};

bool DeleteEntry(const DirEntry* entry);

bool EmptyFolder(const std::string& folder, DeleteWalk* walk) {
    return ProcessDirFast(folder.c_str(), walk, DeleteEntry, true);
}

// The listed folder always ends in a separator, so folder + name is the path.
bool DeleteEntry(const DirEntry* entry) {
    auto* walk = static_cast<DeleteWalk*>(entry->m_context);
    std::string path = std::string(entry->m_directory) + entry->m_name;
    if (entry->m_isDirectory) {
        path += '/';
        // The contents go first, since only an empty folder can be removed.
        if (!EmptyFolder(path, walk) || !RemoveDirectory(path.c_str())) {
            walk->success = false;
        }
        // True even after a failure, because false would end the listing and leave the siblings
        // undeleted; the failure is remembered in success.
        return true;
    }
    if (walk->force) {
        SetReadOnly(path.c_str(), 0);
    }
    if (!Delete(path.c_str())) {
        walk->success = false;
    }
    return true;
}

}  // namespace

bool ForEachDirectoryEntry(const char* directory, void* userData, DirCallback function,
                           bool doNotFollowLinks) {
    if (!function) {
        return false;
    }
    EntryWalk walk{{}, directory ? directory : "", userData, function};
    if (!ProcessDirFast(directory, &walk, HandEntry, doNotFollowLinks)) {
        return false;
    }
    for (const std::string& name : walk.folders) {
        DirEntry record{walk.directory.c_str(), name.c_str(), userData, 1};
        if (!function(&record)) {
            return false;
        }
    }
    return true;
}

bool DeleteDirectoryContents(const char* directory, bool force) {
    if (GetPathType(directory) != kPathDirectory) {
        return false;
    }
    // The whole path, never a cut one: deleting below a shortened path would
    // empty another folder.
    std::string folder = directory;
    if (!Path::IsSeparator(folder.back())) {
        folder += '/';
    }
    DeleteWalk walk{true, force};
    // Two separate answers: EmptyFolder tells whether the listing went through, success whether
    // each entry met was deleted. The walk must run before success is read.
    return EmptyFolder(folder, &walk) && walk.success;
}

bool DeleteDirectoryTree(const char* directory, bool force) {
    return DeleteDirectoryContents(directory, force) && RemoveDirectory(directory);
}

}  // namespace Korvanta::File
