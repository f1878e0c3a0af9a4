// The store is small and read rarely (at start-up), so every call reads the
// whole file; writes go through a private temporary file and a rename.
#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/SpecialFolders.h"

namespace Korvanta::Platform {
namespace {

// Keeps no copy in memory: each get or set reads the file into a string and walks its lines with
// ForEachLine. SetUserDefault builds the complete new text, writes it to a temporary file beside
// the store and renames that over it, so a reader sees either the old store or the new one. No
// lock spans the read and the rename, so of two overlapping sets the later rename decides the
// whole content.
constexpr const char kStoreName[] = "com.korvanta.defaults";
constexpr size_t kMaxStoreSize = 1 << 20;

bool ReadStore(std::string* text) {
    char path[4096];
    text->clear();
    if (!UserDefaultsPath(path, sizeof(path))) {
        return false;
    }
    // O_NOFOLLOW makes the open fail when the store's own name is a symbolic link.
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        // A missing file counts as an empty store. Other errors must fail, or SetUserDefault would
        // replace an unreadable store with one holding only the new key.
        return errno == ENOENT;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(descriptor, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || text->size() + size_t(n) > kMaxStoreSize) {
            break;
        }
        text->append(chunk, size_t(n));
    }
    close(descriptor);
    return true;
}

// Calls visit(key, keyLength, value, valueLength) for every "key=value" line.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const size_t equals = text.find('=', at);
        // The search for '=' can run into a later line: in "abc\nk=v" it finds position 5 while
        // the first line ends at 3, so that line is skipped. An empty key is skipped too. Only the
        // first '=' splits, so "a=b=c" is key "a" with value "b=c".
        if (equals != std::string::npos && equals < end && equals > at) {
            visit(text.substr(at, equals - at), text.substr(equals + 1, end - equals - 1));
        }
        at = end + 1;
    }
}

bool WriteAll(int descriptor, const std::string& text) {
    size_t done = 0;
    // write may take only part of the text, so each round goes on from what is done.
    while (done < text.size()) {
        const ssize_t n = write(descriptor, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool UserDefaultsPath(char* buffer, size_t size) {
    char folder[4096];
    if (!FindSpecialFolder(SpecialFolder::Preferences, false, folder, sizeof(folder))) {
        return false;
    }
    const std::string path = std::string(folder) + "/" + kStoreName;
    if (buffer == nullptr || path.size() + 1 > size) {
        return false;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

bool GetUserDefault(const char* key, char* buffer, size_t size) {
    std::string text;
    if (key == nullptr || !ReadStore(&text)) {
        return false;
    }
    bool found = false;
    std::string value;
    ForEachLine(text, [&](const std::string& name, const std::string& stored) {
        if (name == key) {
            // The walk does not stop at a match, so the last of several lines with the same key
            // wins.
            found = true;
            value = stored;
        }
    });
    if (found && buffer != nullptr && size > 0) {
        // A long value is cut to fit and still counts as found: "hello" in a buffer of 4 becomes
        // "hel". With a null buffer or size 0 the call only tells whether the key exists.
        const size_t kept = value.size() < size - 1 ? value.size() : size - 1;
        std::memcpy(buffer, value.data(), kept);
        buffer[kept] = '\0';
    }
    return found;
}

bool GetUserDefaultBool(const char* key) {
    char value[64];
    if (!GetUserDefault(key, value, sizeof(value))) {
        return false;
    }
    if (strcasecmp(value, "YES") == 0 || strcasecmp(value, "true") == 0) {
        return true;
    }
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    // The whole value must be a number: "12" is true, "0" and "3x" are false, and an empty value
    // is false because strtol consumes nothing.
    return end != value && *end == '\0' && number != 0;
}

bool SetUserDefault(const char* key, const char* value) {
    // These characters would break the line format: a line end would start another entry, and '='
    // in a key would move the split.
    if (key == nullptr || *key == '\0' || std::strpbrk(key, "=\r\n") != nullptr ||
        (value != nullptr && std::strpbrk(value, "\r\n") != nullptr)) {
        return false;
    }
    char folder[4096];
    char path[4096];
    std::string text;
    // The folder is created first because the temporary file needs it.
    if (!FindSpecialFolder(SpecialFolder::Preferences, true, folder, sizeof(folder)) ||
        !UserDefaultsPath(path, sizeof(path)) || !ReadStore(&text)) {
        return false;
    }
    std::string kept;
    ForEachLine(text, [&](const std::string& name, const std::string& stored) {
        // Drops every line with this key, so earlier duplicates disappear; the new value goes to
        // the end. Lines that ForEachLine does not visit are not carried over.
        if (name != key) {
            kept += name + "=" + stored + "\n";
        }
    });
    if (value != nullptr) {
        kept += std::string(key) + "=" + value + "\n";
    }
    // The temporary file lies in the store's own folder because rename works only within one file
    // system. mkostemp replaces the X characters in place, so the string then holds the real name.
    std::string temporary = std::string(path) + ".XXXXXX";
    const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    // fsync comes before the rename so that the store's name is not given to content that has not
    // reached the disk.
    bool ok = fchmod(descriptor, 0600) == 0 && WriteAll(descriptor, kept) && fsync(descriptor) == 0;
    // close stands first so that it runs even after a failure, and its own error counts as well.
    ok = close(descriptor) == 0 && ok;
    if (ok) {
        ok = rename(temporary.c_str(), path) == 0;
    }
    if (!ok) {
        unlink(temporary.c_str());
    }
    return ok;
}

}  // namespace Korvanta::Platform
