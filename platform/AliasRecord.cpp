// Writing and reading alias records, and finding a renamed target by its
// device and inode among the entries of its old folder.
#include "platform/AliasRecord.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace Korvanta::Platform {
namespace {

constexpr char kMagic[4] = {'K', 'V', 'A', 'L'};
constexpr uint32_t kVersion = 1;
// Magic, version, device, inode and path length: 4 + 4 + 8 + 8 + 4 = 28 bytes, which is also the
// offset where the path starts.
constexpr size_t kHeaderSize = 4 + 4 + 8 + 8 + 4;
constexpr size_t kMaxPath = 4095;

// Shifts out the lowest byte first whatever the host's byte order: 28 in four bytes becomes 1C 00
// 00 00. GetLE with the same byte count reverses it.
void PutLE(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetLE(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

std::string FindByIdentity(const std::string& folder, uint64_t device, uint64_t inode) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return "";
    std::string found;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        std::string candidate = folder + "/" + entry->d_name;
        struct stat info {};
        // Inode numbers are unique only within one device, so both must match. lstat compares a
        // symbolic link by its own identity, not its target's.
        if (lstat(candidate.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) {
            found = candidate;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

bool MakeAliasRecord(const char* path, std::vector<uint8_t>* out) {
    char absolute[PATH_MAX];
    struct stat info {};
    // realpath follows symbolic links, so the record describes the target and not the link. On
    // failure *out is left untouched.
    if (!path || !realpath(path, absolute) || stat(absolute, &info) != 0)
        return false;
    size_t length = strlen(absolute);
    if (length > kMaxPath)
        return false;
    out->assign(kMagic, kMagic + 4);
    PutLE(out, kVersion, 4);
    PutLE(out, info.st_dev, 8);
    PutLE(out, info.st_ino, 8);
    PutLE(out, length, 4);
    out->insert(out->end(), absolute, absolute + length);
    return true;
}

bool ResolveAliasRecord(const uint8_t* bytes, size_t length, std::string* outPath) {
    if (!bytes || length < kHeaderSize || memcmp(bytes, kMagic, 4) != 0 || GetLE(bytes + 4, 4) != kVersion)
        return false;
    uint64_t device = GetLE(bytes + 8, 8);
    uint64_t inode = GetLE(bytes + 16, 8);
    uint64_t pathLength = GetLE(bytes + 24, 4);
    // The length must match exactly: a stored path length of 5 needs a record of 33 bytes. This
    // also keeps the string built below inside the caller's buffer.
    if (pathLength == 0 || pathLength > kMaxPath || pathLength != length - kHeaderSize)
        return false;
    std::string path(reinterpret_cast<const char*>(bytes + kHeaderSize), pathLength);
    // An embedded NUL would make lstat see a shorter path than the one stored.
    if (path[0] != '/' || path.find('\0') != std::string::npos)
        return false;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        *outPath = path;
        return true;
    }
    size_t slash = path.find_last_of('/');
    // "/data/a" searches "/data"; "/a" has its slash at 0 and searches "/". Candidates found there
    // begin with "//", so one slash is dropped afterwards.
    std::string moved = FindByIdentity(slash == 0 ? "/" : path.substr(0, slash), device, inode);
    if (moved.empty())
        return false;
    *outPath = moved.compare(0, 2, "//") == 0 ? moved.substr(1) : moved;
    return true;
}

}  // namespace Korvanta::Platform
