// The process-wide value cache of the registry: full names map (without
// regard to case) to values; a preference file is read at the first miss
// for one of its values and written back whole at Flush. One mutex guards
// the cache, the loaded files and the corrupt ones.
#include "core/prefs/Registry.h"

#include "core/CoreTesting.h"
#include "core/file/File.h"
#include "core/path/Places.h"
#include "core/prefs/PrefsFile.h"
#include "core/string/Compare.h"
#include "core/string/Copy.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace Korvanta::Registry {
namespace {

struct Root {
    const char* m_name;
    const char* m_subFolder;  // below the shared folder; null: the user's preferences folder
};

// RootFor picks these by position, so their order must match its indexes. The names are the first
// part of every full name and are written to the files, so changing one orphans the values saved
// under it.
constexpr Root kRoots[] = {
    {"Current User", nullptr}, {"Local Machine", "/Korvanta"}, {"Tovrisk", "/Tovrisk"}};

// With both flags set kTovrisk wins, since it is tested first; with neither, the root is the
// current user's.
const Root& RootFor(uint32_t flags) {
    if (flags & kTovrisk)
        return kRoots[2];
    if (flags & kLocalMachine)
        return kRoots[1];
    return kRoots[0];
}

// The folder that holds a root's files; "" when it is unknown.
std::string RootFolder(const Root& root) {
    if (!root.m_subFolder)
        return File::GetUserPreferencesFolder();
    char shared[File::kPlacePathSize];
    // The empty result makes FileForFullName refuse the name, so no path is ever built relative to
    // "/".
    if (!File::GetSharedDataFolder(shared, sizeof(shared)))
        return "";
    return std::string(shared) + root.m_subFolder;
}

// A name takes exactly one line in the file; a break inside it would split the marker line and
// shift what is read as the value.
bool HasLineBreak(const char* text) {
    return strpbrk(text, "\r\n") != nullptr;
}

// m_loaded holds the files whose reading has been tried since the last Flush, readable or not.
// m_corrupt outlives a Flush, while m_cache and m_loaded are emptied together. All sets and the
// map ignore case, as key matching does.
struct State {
    std::mutex m_mutex;
    std::map<std::string, Value, String::LessNoCase> m_cache;
    std::set<std::string, String::LessNoCase> m_loaded;
    std::set<std::string, String::LessNoCase> m_corrupt;
    void (*m_beforeReplace)() = nullptr;
};

State& GetState() {
    static State state;
    return state;
}

// Keys match without regard to case, and so must the files named after
// them: an existing file whose name differs only in case is the key's file.
std::string ExistingFileNoCase(const std::string& folder, const std::string& name) {
    std::string exact = folder + "/" + name;
    struct stat info {};
    // Only a plain "not there" leads to the folder scan. lstat does not follow links, so even a
    // dangling link counts as the existing file.
    if (lstat(exact.c_str(), &info) == 0 || errno != ENOENT)
        return exact;
    DIR* dir = opendir(folder.c_str());
    // Without a readable folder there is nothing to match, and the exact name is the one a later
    // write creates.
    if (!dir)
        return exact;
    std::string found = exact;
    while (dirent* entry = readdir(dir)) {
        if (String::EqualNoCase(entry->d_name, name.c_str())) {
            found = folder + "/" + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// The file a full name belongs to: root name and top-level key pick it.
bool FileForFullName(const std::string& fullName, std::string* filePath) {
    // "Current User\App\View\Size" has its first two separators at 12 and 16, so the top-level key
    // is "App" and the file com.korvanta.App.prefs. Deeper keys such as View share that file and
    // live only in the full name.
    size_t first = fullName.find('\\');
    size_t second = first == std::string::npos ? first : fullName.find('\\', first + 1);
    if (second == std::string::npos)
        return false;
    std::string rootName = fullName.substr(0, first);
    const Root* root = nullptr;
    for (const Root& candidate : kRoots)
        if (String::EqualNoCase(candidate.m_name, rootName.c_str()))
            root = &candidate;
    std::string top = fullName.substr(first + 1, second - first - 1);
    // The top-level key becomes part of a file name, so a slash in it would lead into another
    // folder.
    if (!root || top.find('/') != std::string::npos || top == "." || top == "..")
        return false;
    std::string folder = RootFolder(*root);
    if (folder.empty())
        return false;
    *filePath = ExistingFileNoCase(folder, "com.korvanta." + top + ".prefs");
    return true;
}

// Looks the value up, reading its file at the first miss. Null when it is
// not there. Call with the lock held.
Value* FindValue(State& state, const std::string& fullName, const std::string& filePath) {
    // A reset entry is a hit too; the getters then fail on its type. The pointer returned leads
    // into the map and holds only until the cache is cleared, so it must not leave the lock.
    auto hit = state.m_cache.find(fullName);
    if (hit != state.m_cache.end())
        return &hit->second;
    // The file is marked before it is read, so a missing or unreadable one is not tried again on
    // every miss; the next try comes after a Flush.
    if (!state.m_loaded.insert(filePath).second)
        return nullptr;
    // Flush groups values by the file their own name leads to. An entry for "Current User\Other\X"
    // found in the App file would therefore move to another file, so it is left out here.
    ParsedFile parsed = ReadPrefsFile(filePath, [&](const std::string& name) {
        std::string owner;
        return FileForFullName(name, &owner) && String::EqualNoCase(owner.c_str(), filePath.c_str());
    });
    // Each new read settles the mark afresh: a file that has become readable again is saved again
    // from then on.
    if (parsed.m_corrupt)
        state.m_corrupt.insert(filePath);
    else
        state.m_corrupt.erase(filePath);
    for (auto& [name, value] : parsed.m_entries) state.m_cache.emplace(name, std::move(value));
    hit = state.m_cache.find(fullName);
    return hit == state.m_cache.end() ? nullptr : &hit->second;
}

Value* FindOrAddValue(State& state, const std::string& fullName, const std::string& filePath) {
    // The lookup comes first even though the old value is discarded: it loads the file's other
    // values. Flush replaces the file whole from the cache, so adding a value without them would
    // wipe them from disk.
    Value* value = FindValue(state, fullName, filePath);
    if (!value)
        value = &state.m_cache[fullName];
    *value = Value{};
    return value;
}

// Runs the action on the value under the lock; false when the names are
// refused or (for readers) the value is missing.
template <typename Action>
bool WithValue(const char* key, const char* name, uint32_t flags, bool create, Action action) {
    // The paths are worked out before the lock is taken, as this touches the file system but none
    // of the shared state.
    std::string fullName, filePath;
    if (!MakePaths(key, name, flags, &fullName, &filePath))
        return false;
    State& state = GetState();
    // The mutex is not recursive, so an action that calls back into a function taking this lock
    // would deadlock.
    std::lock_guard<std::mutex> hold(state.m_mutex);
    // With create set, the action receives a blank value and must set its type, or Flush will not
    // save it.
    Value* value = create ? FindOrAddValue(state, fullName, filePath) : FindValue(state, fullName, filePath);
    return value && action(*value);
}

}  // namespace

bool MakePaths(const char* key, const char* name, uint32_t flags, std::string* fullName,
               std::string* filePath) {
    // Both outputs stay untouched on every refusal, since they are assigned only at the end.
    if (!key || !*key || !name || !*name || HasLineBreak(key) || HasLineBreak(name))
        return false;
    std::string full = std::string(RootFor(flags).m_name) + "\\" + key + "\\" + name;
    // ReadPrefsFile drops names above the same limit, so a longer one would be written and then
    // lost at the next read.
    if (full.size() > kMaxFullNameLength)
        return false;
    std::string path;
    if (!FileForFullName(full, &path))
        return false;
    *fullName = std::move(full);
    *filePath = std::move(path);
    return true;
}

bool GetNumber(const char* key, const char* name, uint32_t flags, int32_t* out) {
    return WithValue(key, name, flags, false, [&](Value& value) {
        // Nothing is converted between types: a number stored as a string is not found here. A
        // null out only asks whether the number exists.
        if (value.m_type != kTypeNumber)
            return false;
        if (out)
            *out = value.m_number;
        return true;
    });
}

bool GetString(const char* key, const char* name, uint32_t flags, char* buffer, size_t size) {
    return WithValue(key, name, flags, false, [&](Value& value) {
        if (value.m_type != kTypeString)
            return false;
        // The stored bytes carry no terminator, so they pass through a string that adds one; text
        // after an embedded zero byte is cut off.
        std::string text(value.m_data.begin(), value.m_data.end());
        String::Copy(buffer, text.c_str(), size);
        return true;
    });
}

bool GetBinary(const char* key, const char* name, uint32_t flags, void* buffer, uint32_t size,
               uint32_t* outLength) {
    return WithValue(key, name, flags, false, [&](Value& value) {
        if (value.m_type != kTypeBinary)
            return false;
        uint32_t length = static_cast<uint32_t>(value.m_data.size());
        // A null buffer or zero size asks for the full length. Otherwise a short buffer gets what
        // fits and the call still succeeds: for a 10-byte value and size 4, 4 bytes are copied and
        // the length reported is 4, not 10.
        if (buffer && size != 0) {
            length = std::min(length, size);
            if (length)
                memcpy(buffer, value.m_data.data(), length);
        }
        if (outLength)
            *outLength = length;
        return true;
    });
}

// The setters change only the cache; the disk sees the value at the next Flush.
bool SetNumber(const char* key, const char* name, uint32_t flags, int32_t number) {
    return WithValue(key, name, flags, true, [&](Value& value) {
        value.m_type = kTypeNumber;
        value.m_number = number;
        return true;
    });
}

bool SetString(const char* key, const char* name, uint32_t flags, const char* text) {
    if (!text)
        return false;
    return WithValue(key, name, flags, true, [&](Value& value) {
        value.m_type = kTypeString;
        value.m_data.assign(text, text + strlen(text));
        return true;
    });
}

bool SetBinary(const char* key, const char* name, uint32_t flags, const void* bytes, uint32_t length) {
    // Null bytes with length 0 are accepted and store an empty value, which is still a value and
    // is saved.
    if (!bytes && length)
        return false;
    return WithValue(key, name, flags, true, [&](Value& value) {
        value.m_type = kTypeBinary;
        const auto* at = static_cast<const uint8_t*>(bytes);
        value.m_data.assign(at, at + length);
        return true;
    });
}

bool DeleteValue(const char* key, const char* name, uint32_t flags) {
    std::string fullName, filePath;
    if (!MakePaths(key, name, flags, &fullName, &filePath))
        return false;
    State& state = GetState();
    std::lock_guard<std::mutex> hold(state.m_mutex);
    auto hit = state.m_cache.find(fullName);
    // The cached entry is reset, not erased, so that its file still turns up in Flush, which can
    // then remove a file whose last value is gone.
    if (hit != state.m_cache.end())
        hit->second = Value{};
    return true;
}

bool DeleteKey(const char* key, uint32_t flags) {
    if (!key || !*key)
        return false;
    // The closing separator keeps "App" from matching "Apple\X", while "App\View\X" below it does
    // match.
    std::string prefix = std::string(RootFor(flags).m_name) + "\\" + key + "\\";
    State& state = GetState();
    std::lock_guard<std::mutex> hold(state.m_mutex);
    for (auto& [name, value] : state.m_cache)
        if (String::EqualNoCaseN(name.c_str(), prefix.c_str(), prefix.size()))
            value = Value{};
    return true;
}

void Flush() {
    State& state = GetState();
    std::lock_guard<std::mutex> hold(state.m_mutex);
    // The groups point into m_cache, so the cache may be cleared only after the files are written.
    std::map<std::string, std::vector<std::pair<std::string, const Value*>>, String::LessNoCase> files;
    for (const auto& [name, value] : state.m_cache) {
        std::string path;
        if (FileForFullName(name, &path))
            files[path].emplace_back(name, &value);
    }
    for (auto& [path, entries] : files) {
        // A file that could not be read keeps what it holds: its values are
        // not saved over it.
        if (state.m_corrupt.count(path))
            continue;
        // Reset entries are dropped only after grouping, so a file left with none is removed
        // instead of keeping its old contents.
        std::erase_if(entries, [](const auto& entry) { return entry.second->m_type == kTypeNone; });
        if (entries.empty())
            RemovePrefsFile(path);
        else
            ReplacePrefsFile(path, FormatEntries(entries), state.m_beforeReplace);
    }
    // Both must go together: a file still marked as loaded with its values gone would make every
    // lookup in it miss. The next access reads the disk again.
    state.m_cache.clear();
    state.m_loaded.clear();
}

std::vector<std::string> GetCorruptFiles() {
    State& state = GetState();
    std::lock_guard<std::mutex> hold(state.m_mutex);
    return std::vector<std::string>(state.m_corrupt.begin(), state.m_corrupt.end());
}

// Cached changes are dropped without being written.
void ResetForTesting() {
    State& state = GetState();
    std::lock_guard<std::mutex> hold(state.m_mutex);
    state.m_cache.clear();
    state.m_loaded.clear();
    state.m_corrupt.clear();
    state.m_beforeReplace = nullptr;
}

// Flush calls the hook with the mutex held, so the hook must not use the registry itself.
void SetBeforeReplaceHookForTesting(void (*hook)()) {
    State& state = GetState();
    std::lock_guard<std::mutex> hold(state.m_mutex);
    state.m_beforeReplace = hook;
}

}  // namespace Korvanta::Registry
