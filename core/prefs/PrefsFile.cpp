// Reading, parsing and atomically replacing preference files. Each value is
// two lines: a marker ('#' number, '$' string, '@' binary) with the full
// name, then the value. An entry that cannot be read is dropped, so the next
// flush writes the file without it; a line that cannot start an entry is
// consumed whole, so its rest is never read as one.
#include "core/prefs/PrefsFile.h"

#include "core/file/File.h"
#include "core/time/Time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/string/Compare.h"

namespace Korvanta::Registry {
namespace {

// Far above any real preference file; a larger one is not read.
constexpr size_t kMaxFileSize = 16u << 20;

// 0 read, ENOENT missing, else the error that kept it from being read.
int ReadWhole(const std::string& path, std::string* out) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > kMaxFileSize) {
        close(fd);
        return EINVAL;
    }
    out->clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || out->size() + static_cast<size_t>(n) > kMaxFileSize) {
            close(fd);
            return EIO;
        }
        if (n == 0)
            break;
        out->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

// The line starting at *at, without its "\n"; *at moves past it. False at the end.
bool NextLine(const std::string& text, size_t* at, const char** line, size_t* length) {
    if (*at >= text.size())
        return false;
    size_t end = text.find('\n', *at);
    if (end == std::string::npos)
        end = text.size();
    *line = text.data() + *at;
    *length = end - *at;
    *at = end < text.size() ? end + 1 : end;
    return true;
}

bool ParseNumber(const char* line, size_t length, int32_t* out) {
    std::string text(line, length);
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long value = strtol(text.c_str(), &end, 10);
    while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
    if (*end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

bool FolderOf(const std::string& path, std::string* folder, std::string* name) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    *folder = path.substr(0, slash);
    *name = path.substr(slash + 1);
    return true;
}

}  // namespace

ParsedFile ReadPrefsFile(const std::string& path,
                         const std::function<bool(const std::string&)>& belongsHere) {
    ParsedFile parsed;
    std::string text;
    int error = ReadWhole(path, &text);
    if (error == ENOENT)
        return parsed;
    if (error != 0) {
        parsed.m_corrupt = true;
        return parsed;
    }
    std::set<std::string, String::LessNoCase> seen;
    size_t at = 0;
    const char* line = nullptr;
    size_t length = 0;
    while (NextLine(text, &at, &line, &length)) {
        char marker = length > 0 ? line[0] : '\0';
        if (marker != '#' && marker != '$' && marker != '@')
            continue;
        std::string name(line + 1, length - 1);
        const char* valueLine = nullptr;
        size_t valueLength = 0;
        if (!NextLine(text, &at, &valueLine, &valueLength))
            break;
        // A name too long, read twice, or of another file is dropped with
        // its value line.
        if (name.size() > kMaxFullNameLength || !belongsHere(name) || !seen.insert(name).second)
            continue;
        Value value;
        if (marker == '#') {
            if (!ParseNumber(valueLine, valueLength, &value.m_number))
                continue;
            value.m_type = kTypeNumber;
        } else {
            ReadEscaped(valueLine, valueLength, &value.m_data);
            value.m_type = marker == '$' ? kTypeString : kTypeBinary;
        }
        parsed.m_entries.emplace_back(std::move(name), std::move(value));
    }
    return parsed;
}

std::string FormatEntries(const std::vector<std::pair<std::string, const Value*>>& entries) {
    std::string text;
    for (const auto& [name, value] : entries) {
        if (value->m_type == kTypeNumber) {
            text += '#' + name + '\n' + std::to_string(value->m_number) + '\n';
        } else if (value->m_type == kTypeString || value->m_type == kTypeBinary) {
            text += (value->m_type == kTypeString ? '$' : '@') + name + '\n';
            WriteEscaped(value->m_data.data(), value->m_data.size(), &text);
        }
    }
    return text;
}

bool ReplacePrefsFile(const std::string& path, const std::string& text, void (*beforeReplace)()) {
    std::string folder, name;
    if (!FolderOf(path, &folder, &name))
        return false;
    if (!File::IsDirectory(folder.c_str()))
        File::CreateDirectoryKeepUmask(folder.c_str(), true);
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Nobody but the owner may put files (or links) where we write.
    if (info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        chmod(folder.c_str(), info.st_mode & 0755 & ~(S_IWGRP | S_IWOTH));
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return false;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[16];
        snprintf(suffix, sizeof(suffix), ".%08X", Time::Random());
        temporary = "." + name + suffix;
        fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        close(dir);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && beforeReplace)
        beforeReplace();
    ok = ok && renameat(dir, temporary.c_str(), dir, name.c_str()) == 0;
    if (!ok)
        unlinkat(dir, temporary.c_str(), 0);
    if (ok)
        fsync(dir);
    close(dir);
    return ok;
}

bool RemovePrefsFile(const std::string& path) {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace Korvanta::Registry
