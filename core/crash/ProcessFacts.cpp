// The bundle paths, user and machine names and the local time offset, read
// once ahead of a crash (the password database, the host name and the time
// zone all take locks and may allocate) and used from fixed buffers after.
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/CoreTesting.h"
#include "core/crash/FatalError.h"
#include "core/crash/FatalErrorState.h"
#include "core/path/Path.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"
#include "core/sys/Names.h"
#include "core/time/Time.h"
#include "platform/Bundle.h"
#include "platform/BundleExecutable.h"
#include "platform/Clock.h"

namespace Korvanta::Debug {
namespace {

// Gathers the bundle, user, machine and time-offset facts into one static record and serves them
// from there once a flag says the record is complete. SnapshotProcessFacts fills the record and
// raises g_haveFacts; the getters for paths and names and LocalOffsetSeconds test that flag and do
// the live lookup while it is down. The snapshot therefore has to run before a crash for later
// calls to avoid those lookups. An empty user or machine name in the record stands for a failed
// lookup. FormatFileStamp adds the offset to the wall clock and does its own calendar arithmetic.
struct Facts {
    char m_bundlePath[1024];
    char m_bundleName[64];
    char m_bundleFolder[1024];
    char m_userName[256];
    char m_machineName[256];
    int64_t m_localOffsetSeconds;
};

Facts g_facts;
// The release store of true pairs with the acquire loads in the readers, so a reader that sees
// true also sees the facts copied before it.
std::atomic<bool> g_haveFacts{false};

void ReadBundlePaths(char* path, size_t pathSize, char* name, size_t nameSize, char* folder,
                     size_t folderSize) {
    const std::string bundle = Platform::MainBundlePath();
    String::Copy(path, bundle.c_str(), pathSize);
    char parent[1024] = "";
    char leaf[1024] = "";
    if (!bundle.empty()) {
        Path::Split(bundle.c_str(), parent, sizeof(parent), leaf, sizeof(leaf));
        Path::RemoveTrailingSeparator(parent);
        // A bundle directly under the root, such as "/Foo.app", can end up with an empty parent
        // once the trailing separator is removed. The root is put back so that the folder is not
        // left blank.
        if (parent[0] == '\0' && bundle[0] == '/') {
            String::Copy(parent, "/", sizeof(parent));
        }
    }
    String::Copy(name, leaf, nameSize);
    String::Copy(folder, parent, folderSize);
}

bool ReadUserName(char* buffer, size_t size) {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, and the fixed size is used then.
    std::vector<char> work(suggested > 0 ? size_t(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
    // name points into the work buffer and must be copied out before that vector is destroyed.
    if (getpwuid_r(geteuid(), &entry, work.data(), work.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || found->pw_name[0] == '\0') {
        String::Copy(buffer, "", size);
        return false;
    }
    String::Copy(buffer, found->pw_name, size);
    return true;
}

// On failure the buffer still holds the placeholder name; only the false result tells the caller
// that the name is not real.
bool ReadMachineName(char* buffer, size_t size) {
    Sys::GetMachineName(buffer, size);
    return std::strcmp(buffer, Sys::kUnknownName) != 0;
}

int64_t LocalOffsetSeconds() {
    return g_haveFacts.load(std::memory_order_acquire) ? g_facts.m_localOffsetSeconds
                                                       : Time::GetLocalOffset() / Time::kNanosPerSecond;
}

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar),
// so that no C library time call with its time-zone lock is needed.
void CivilFromDays(int64_t days, int32_t* year, int32_t* month, int32_t* day) {
    // Counts days from 1 March of year 0, so that a leap day falls at the end of a counted year.
    // Day 0 becomes 719468: era 4, day of era 135080, year of era 369, day of year 306, month
    // index 10, which gives 1 January 1970.
    days += 719468;
    // Integer division truncates toward zero, so a negative count is shifted first to round down:
    // -1 gives era -1, not 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    *day = int32_t(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    *month = int32_t(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    *year = int32_t(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

}  // namespace

void SnapshotProcessFacts() {
    // The lookups fill a local copy, so facts from an earlier snapshot stay readable until the new
    // ones are ready.
    Facts facts{};
    ReadBundlePaths(facts.m_bundlePath, sizeof(facts.m_bundlePath), facts.m_bundleName,
                    sizeof(facts.m_bundleName), facts.m_bundleFolder, sizeof(facts.m_bundleFolder));
    ReadUserName(facts.m_userName, sizeof(facts.m_userName));
    if (!ReadMachineName(facts.m_machineName, sizeof(facts.m_machineName))) {
        // Turns the placeholder into an empty string, because CopyMachineName reports failure by
        // testing the first character.
        facts.m_machineName[0] = '\0';
    }
    facts.m_localOffsetSeconds = Time::GetLocalOffset() / Time::kNanosPerSecond;
    g_haveFacts.store(false, std::memory_order_release);
    g_facts = facts;
    g_haveFacts.store(true, std::memory_order_release);
}

// WriteReportHeader passes null with size 0 for the outputs it does not want, so both paths here
// must keep accepting that pair.
void GetBundlePaths(char* path, size_t pathSize, char* name, size_t nameSize, char* folder,
                    size_t folderSize) {
    if (!g_haveFacts.load(std::memory_order_acquire)) {
        ReadBundlePaths(path, pathSize, name, nameSize, folder, folderSize);
        return;
    }
    String::Copy(path, g_facts.m_bundlePath, pathSize);
    String::Copy(name, g_facts.m_bundleName, nameSize);
    String::Copy(folder, g_facts.m_bundleFolder, folderSize);
}

bool GetExecutablePath(char* buffer, size_t size, const char* bundle) {
    return Platform::BundleExecutablePath(bundle, buffer, size);
}

bool CopyUserName(char* buffer, size_t size) {
    if (!g_haveFacts.load(std::memory_order_acquire)) {
        return ReadUserName(buffer, size);
    }
    String::Copy(buffer, g_facts.m_userName, size);
    return g_facts.m_userName[0] != '\0';
}

bool CopyMachineName(char* buffer, size_t size) {
    if (!g_haveFacts.load(std::memory_order_acquire)) {
        return ReadMachineName(buffer, size);
    }
    String::Copy(buffer, g_facts.m_machineName, size);
    return g_facts.m_machineName[0] != '\0';
}

void FormatFileStamp(char* buffer, size_t size) {
    int64_t seconds = 0;
    int32_t microseconds = 0;
    Platform::Clock().wallClock(&seconds, &microseconds);
    seconds += LocalOffsetSeconds();
    int64_t days = seconds / 86400;
    int64_t within = seconds % 86400;
    // The remainder takes the sign of the dividend, so times before 1970 need a borrow: -1 second
    // becomes day -1 and 86399 seconds, or 23.59.59 on the day before.
    if (within < 0) {
        within += 86400;
        --days;
    }
    int32_t year, month, day;
    CivilFromDays(days, &year, &month, &day);
    Format(buffer, size, "%04d-%02d-%02d %02d.%02d.%02d", year, month, day, int32_t(within / 3600),
           int32_t(within / 60 % 60), int32_t(within % 60));
}

}  // namespace Korvanta::Debug

namespace Korvanta::Debug::Internal {

// Lowers the flag only; the old contents stay in g_facts but are not read until the next snapshot
// replaces them.
void ForgetProcessFactsForTesting() {
    g_haveFacts.store(false, std::memory_order_release);
}

}  // namespace Korvanta::Debug::Internal
