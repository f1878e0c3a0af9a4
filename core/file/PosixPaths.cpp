// Path queries of the disk layer: working directory, free space, the root
// prefix, the in-use probe, absolute paths with their normaliser, and
// deleting a file.
#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/file/PosixLayer.h"
#include "core/path/Path.h"
#include "core/string/Compare.h"

namespace Korvanta::File::FileStack_Posix {

// Answers path queries for the disk layer and carries out the few path changes it needs, such as
// changing directory and deleting. Each operation reads its input from the request and answers
// through m_offset or m_outBuffer, with the return value telling success. Paths handed straight to
// a system call are converted copies, so the request's own path is never modified. GetAbsolutePath
// builds its answer in local strings through NormalizeAbsolute and, on request, ResolveLinks, and
// touches the caller's buffer only once the result is known to fit.
bool SetWorkingDirectory(FileStackCell*, FileStackRequest* request) {
    ConvertedPath path(request->m_path);
    if (!path.Valid()) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    if (chdir(path.Chars()) != 0) {
        ReportSystemFailure("SetWorkingDirectory", errno, path.Chars());
        return false;
    }
    return true;
}

bool GetWorkingDirectory(FileStackCell*, FileStackRequest* request) {
    if (!request->m_outBuffer || request->m_outSize <= 0) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    request->m_outBuffer[0] = '\0';
    // getcwd fails instead of cutting when the directory and its terminator do not fit in
    // m_outSize.
    return getcwd(request->m_outBuffer, static_cast<size_t>(request->m_outSize)) != nullptr;
}

// A path that does not exist yet answers for its nearest existing ancestor.
bool GetFreeSpace(FileStackCell*, FileStackRequest* request) {
    ConvertedPath path(request->m_path);
    if (!path.Valid() || !path.Chars()[0]) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    // The walk shortens the converted copy in place: "/data/new/file" is asked first, then
    // "/data/new", "/data" and "/". A relative path such as "new/file" ends at "new", which has no
    // separator left, and fails if that does not exist either.
    char* p = path.Chars();
    for (;;) {
        struct statvfs volume {};
        if (statvfs(p, &volume) == 0) {
            // f_bavail counts the blocks open to ordinary users in units of f_frsize, so 1000
            // blocks of 4096 give 4096000 bytes. Widening comes before the multiplication so that
            // a 32-bit block count cannot overflow it.
            request->m_offset =
                static_cast<int64_t>(static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize);
            return true;
        }
        size_t before = strlen(p);
        char* last = strrchr(p, '/');
        if (!last) {
            break;
        }
        // The root keeps its separator: "/data" becomes "/" and not an empty path, which statvfs
        // would refuse.
        if (last == p) {
            last[1] = '\0';
        } else {
            *last = '\0';
        }
        if (strlen(p) == before) {
            break;  // "/" itself failed: nothing shorter to ask
        }
    }
    SetLastError(kErrorFileOperation);
    return false;
}

// Gives 0 for a null or relative path and 1 for a plain absolute one. "/Volumes/Disk/a" gives 14,
// the separator after "Disk" included; "/Volumes/Disk" gives 14 too, one more than its length, as
// if that separator were there.
bool GetRootLength(FileStackCell*, FileStackRequest* request) {
    const char* path = request->m_path;
    if (!path || !Path::IsSeparator(path[0])) {
        request->m_offset = 0;
        return true;
    }
    request->m_offset = 1;
    // The name is compared first, because only a match shows that path[8] still lies within the
    // string.
    if (String::EqualNoCaseN(path + 1, "Volumes", 7) && Path::IsSeparator(path[8])) {
        const char* name = path + 9;
        const char* end = Path::FindFirstSeparator(name, Path::kNoLimit);
        request->m_offset = end ? (end - path) + 1 : static_cast<int64_t>(strlen(path)) + 1;
    }
    return true;
}

// A plain file counts as in use when it cannot be opened for writing.
bool IsInUse(FileStackCell*, FileStackRequest* request) {
    if (File::GetPathType(request->m_path) != kPathFile) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    FileStackCell below;
    File::GetFileStackBelowStreaming(&below);
    FileHandle* handle = nullptr;
    // Whatever makes the open fail counts as in use, missing write permission as much as a lock
    // held elsewhere.
    if (!File::Open(&below, request->m_path, kModeProbeWritable, &handle)) {
        return true;
    }
    // The handle goes back through the same cell that opened it.
    File::Close(&below, handle);
    SetLastError(kErrorFileOperation);
    return false;
}

// Between parts, out[0..o) ends in '/', so a part can be appended or dropped without looking at
// its neighbours. "/a/./b/../c" grows to "/a/", then "/a/b/", falls back to "/a/", becomes "/a/c/"
// and loses the last separator at the end. That temporary separator and the terminator are why out
// needs two bytes more than the path.
void NormalizeAbsolute(const char* path, char* out) {
    size_t o = 0;
    out[o++] = '/';
    bool endsAsDirectory = false;
    const char* p = path;
    for (;;) {
        while (*p == '/') {
            ++p;
        }
        if (!*p) {
            break;
        }
        const char* start = p;
        while (*p && *p != '/') {
            ++p;
        }
        size_t length = static_cast<size_t>(p - start);
        endsAsDirectory = *p == '/';
        if (length == 1 && start[0] == '.') {
            endsAsDirectory = true;
            continue;
        }
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            // Stepping back first passes the trailing '/', then runs to the one before it: "/a/b/"
            // with o at 5 ends with o at 3. The '/' in out[0] stops the scan, and at the root o is
            // 1, so nothing is taken.
            if (o > 1) {
                --o;
                while (out[o - 1] != '/') {
                    --o;
                }
            }
            endsAsDirectory = true;
            continue;
        }
        memcpy(out + o, start, length);
        o += length;
        out[o++] = '/';
    }
    if (o > 1 && !endsAsDirectory) {
        --o;
    }
    out[o] = '\0';
}

namespace {

// Each prefix that realpath can resolve is replaced by its resolution; the
// rest stays as written.
std::string ResolveLinks(const std::string& normalized) {
    // Expects a normalised path, since it skips the leading '/' and takes each later one as the
    // end of a part. With "/link" pointing to "/data", "/link/x" goes from "/link" to "/data" and
    // then to "/data/x".
    std::string result;
    size_t start = 1;
    while (start < normalized.size()) {
        size_t end = normalized.find('/', start);
        bool last = end == std::string::npos;
        result += '/';
        result.append(normalized, start, last ? std::string::npos : end - start);
        char resolved[PATH_MAX];
        if (realpath(result.c_str(), resolved)) {
            result = resolved;
        }
        if (last) {
            return result;
        }
        start = end + 1;
    }
    // The loop never runs for "/", which leaves result empty. Otherwise a trailing separator has
    // to be put back, as realpath drops it.
    if (result.empty() || normalized.back() == '/') {
        if (result.empty() || result.back() != '/') {
            result += '/';
        }
    }
    return result;
}

}  // namespace

bool GetAbsolutePath(FileStackCell*, FileStackRequest* request) {
    if (!request->m_outBuffer || request->m_outSize <= 0 || !request->m_path) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    std::string joined;
    if (!File::IsAbsolutePath(request->m_path)) {
        char cwd[PATH_MAX];
        if (!File::GetWorkingDirectory(cwd, sizeof(cwd))) {
            SetLastError(kErrorFileOperation);
            return false;
        }
        joined = cwd;
        if (joined.empty() || joined.back() != '/') {
            joined += '/';
        }
    }
    joined += request->m_path;
    // This must precede the normalising, which splits at '/' only.
    ConvertBackslashes(joined.data());
    std::string normalized(joined.size() + 2, '\0');
    NormalizeAbsolute(joined.c_str(), normalized.data());
    // Cuts off the zero padding; otherwise size() and back() would describe the buffer and not the
    // path.
    normalized.resize(strlen(normalized.c_str()));
    // ".." parts are already gone here, so "/link/../x" means "/x" wherever the link points.
    if (request->m_resolveLinks) {
        normalized = ResolveLinks(normalized);
    }
    // A path cut to the buffer would name another file: refuse instead.
    if (normalized.size() + 1 > static_cast<size_t>(request->m_outSize)) {
        Report(kErrorFileOperation, ENAMETOOLONG, "Posix GetAbsolutePath - Path too long - %s",
               request->m_path);
        return false;
    }
    memcpy(request->m_outBuffer, normalized.c_str(), normalized.size() + 1);
    return !normalized.empty();
}

bool Delete(FileStackCell*, FileStackRequest* request) {
    ConvertedPath path(request->m_path);
    if (!path.Valid()) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    // unlink removes a symbolic link itself, not its target, and a file still open elsewhere keeps
    // its data until the last descriptor closes.
    if (unlink(path.Chars()) != 0) {
        ReportSystemFailure("Delete", errno, path.Chars());
        return false;
    }
    return true;
}

}  // namespace Korvanta::File::FileStack_Posix
