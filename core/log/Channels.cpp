// The channel table: its growth and defaults, the options that change it,
// and the effective values that fall back to channel 0.
#include <cstring>

#include "core/CoreTesting.h"
#include "core/file/File.h"
#include "core/log/LogState.h"
#include "core/memory/Memory.h"
#include "core/path/Path.h"
#include "core/path/Places.h"
#include "core/string/Copy.h"

namespace Korvanta::Log {
namespace {

constexpr const char kDefaultMode[] = "a";
constexpr int32_t kMinimumTableSize = 6;
// Must not exceed kMinimumTableSize, since FillDefaults writes this many entries without checking
// the table's size.
constexpr int32_t kDefaultChannels = 5;

// Zero-filled before any constructor runs: a test program sets it from a
// static initialiser, before any thread exists.
char g_defaultDirectoryForTesting[File::kPlacePathSize];

// The copy belongs to the entry that stores it and is released with Memory::Free. Null, whether
// passed in or left by a failed allocation, reads as "not set", so the channel uses channel 0's
// directory.
char* CopyDirectory(const char* directory) {
    if (!directory) {
        return nullptr;
    }
    size_t size = String::LengthWithTerminator(directory);
    char* copy = static_cast<char*>(Memory::Allocate(size, 0, __FILE__, __LINE__, "Log::Directory"));
    if (copy) {
        Path::ToForwardSlashes(directory, copy, size);
    }
    return copy;
}

// Expects a zero-filled table, as the fields not assigned here keep their zero. Entries past the
// default channels stay wholly zero and take their values from channel 0.
void FillDefaults(ChannelEntry* table) {
    ChannelEntry& first = table[0];
    first.m_mode = kDefaultMode;
    first.m_startHeader = StartHeader;
    first.m_dailyHeader = DailyHeader;
    first.m_maxOpenMs = kDefaultMaxOpenMs;
    first.m_maxIdleMs = kDefaultMaxIdleMs;
    char directory[File::kPlacePathSize];
    if (g_defaultDirectoryForTesting[0] != '\0') {
        first.m_directory = CopyDirectory(g_defaultDirectoryForTesting);
    } else if (File::GetMainBundleDirectory(directory, sizeof directory)) {
        first.m_directory = CopyDirectory(directory);
    }
    // The copies are taken before the settings below, so the flush flag given to channel 0
    // afterwards does not spread to channels 1 to 4.
    for (int32_t channel = 1; channel < kDefaultChannels; ++channel) {
        CopyChannelEntry(&table[channel], first);
    }
    // The shortest limit that can be set is 1, because MaxOpenLocked reads 0 as "not set" and
    // would answer channel 0's limit.
    table[1].m_maxOpenMs = 1;
    table[2].m_maxOpenMs = 1;
    table[3].m_disabled = 1;
    // The repair and exception logs are what is left to read after a crash.
    first.m_flushEachLine = 1;
    table[kExceptionChannel].m_flushEachLine = 1;
}

// Entry 0 is read without a check, so the table must have been grown before any fallback below is
// used.
const ChannelEntry& First() {
    return EnsureFileTable()->m_channels[0];
}

}  // namespace

void CopyChannelEntry(ChannelEntry* destination, const ChannelEntry& source) {
    *destination = source;
    // The assignment above leaves both entries with the same directory pointer. A copy of its own
    // lets each entry free its directory separately. The destination's former directory is not
    // freed, so it must not own one.
    destination->m_directory = CopyDirectory(source.m_directory);
}

bool GrowChannelTable(int32_t channel) {
    LogState* state = EnsureFileTable();
    if (state->m_channelCount > channel) {
        return true;
    }
    // Channel 2 gives a table of 6 entries, channel 9 one of 10.
    int32_t count = channel + 1 > kMinimumTableSize ? channel + 1 : kMinimumTableSize;
    size_t bytes = 0;
    if (channel == INT32_MAX ||
        !Memory::CheckedMul(static_cast<size_t>(count), sizeof(ChannelEntry), &bytes)) {
        return false;
    }
    // Zero fill makes each new channel inherit from channel 0, since null and 0 mean "not set" in
    // the fields that fall back.
    auto* table = static_cast<ChannelEntry*>(
        Memory::Allocate(bytes, Memory::kZeroFill, __FILE__, __LINE__, "Log::ChannelTable"));
    // The old table has not been touched yet, so a failed allocation leaves all channels as they
    // were.
    if (!table) {
        return false;
    }
    if (state->m_channelCount > 0) {
        // The raw copy hands the directory pointers over to the new table. That is why just the
        // old array is freed below and not the directories, and why a pointer from Entry must not
        // be kept across a growth.
        Memory::Copy(table, state->m_channels,
                     static_cast<size_t>(state->m_channelCount) * sizeof(ChannelEntry));
    }
    Memory::Free(state->m_channels);
    // Defaults go in at the first growth alone; later growths must keep the options set since.
    if (state->m_channelCount == 0) {
        FillDefaults(table);
    }
    state->m_channels = table;
    state->m_channelCount = count;
    return true;
}

// With the count back at 0, the next growth fills in the defaults again and options set earlier
// are gone. Mode strings are not freed, because the entries merely borrow them.
void FreeChannelTable() {
    LogState* state = EnsureFileTable();
    for (int32_t channel = 0; channel < state->m_channelCount; ++channel) {
        Memory::Free(state->m_channels[channel].m_directory);
    }
    Memory::Free(state->m_channels);
    state->m_channels = nullptr;
    state->m_channelCount = 0;
}

const ChannelEntry* Entry(int32_t channel) {
    LogState* state = EnsureFileTable();
    return channel >= 0 && channel < state->m_channelCount ? &state->m_channels[channel] : nullptr;
}

// ---- Effective values, with the lock held --------------------------------

const char* ChannelModeLocked(int32_t channel) {
    const ChannelEntry* entry = Entry(channel);
    return entry && entry->m_mode ? entry->m_mode : First().m_mode;
}

char* StartHeaderLocked(int32_t channel) {
    const ChannelEntry* entry = Entry(channel);
    HeaderFunction make = entry && entry->m_startHeader ? entry->m_startHeader : First().m_startHeader;
    // The function is given the channel asked for, even when it was inherited from channel 0.
    return make ? make(channel) : nullptr;
}

char* DailyHeaderLocked(int32_t channel) {
    const ChannelEntry* entry = Entry(channel);
    HeaderFunction make = entry && entry->m_dailyHeader ? entry->m_dailyHeader : First().m_dailyHeader;
    return make ? make(channel) : nullptr;
}

// Channel 0 acts as a master switch: disabling it disables every channel. A channel outside the
// table counts as disabled instead of falling back.
bool ChannelEnabledLocked(int32_t channel) {
    const ChannelEntry* entry = Entry(channel);
    return entry && !entry->m_disabled && !First().m_disabled;
}

bool TimestampEnabledLocked(int32_t channel) {
    const ChannelEntry* entry = Entry(channel);
    return entry && !entry->m_noTimestamp && !First().m_noTimestamp;
}

uint32_t MaxOpenLocked(int32_t channel) {
    const ChannelEntry* entry = Entry(channel);
    // Setting a channel's limit to 0 therefore restores inheritance and does not mean "no time".
    return entry && entry->m_maxOpenMs ? entry->m_maxOpenMs : First().m_maxOpenMs;
}

uint32_t MaxIdleLocked(int32_t channel) {
    const ChannelEntry* entry = Entry(channel);
    return entry && entry->m_maxIdleMs ? entry->m_maxIdleMs : First().m_maxIdleMs;
}

const char* ChannelDirectoryLocked(int32_t channel) {
    const ChannelEntry* entry = Entry(channel);
    return entry && entry->m_directory ? entry->m_directory : First().m_directory;
}

// Unlike the limits, this has no fallback: channel 0 flushes each line by default, yet a channel
// without the flag does not.
bool FlushEachLineLocked(int32_t channel) {
    const ChannelEntry* entry = Entry(channel);
    return entry && entry->m_flushEachLine;
}

// ---- Public calls ---------------------------------------------------------

void SetDefaultDirectoryForTesting(const char* directory) {
    String::Copy(g_defaultDirectoryForTesting, sizeof g_defaultDirectoryForTesting,
                 directory ? directory : "");
}

void SetChannelOption(int32_t channel, int32_t option, uintptr_t value) {
    if (!Lock(channel)) {
        return;
    }
    // The index is not checked here, so a successful Lock has to mean that the table holds this
    // channel.
    ChannelEntry& entry = EnsureFileTable()->m_channels[channel];
    // Flags keep the low byte alone: 1 turns one on, while 0x100 is cut to 0 and turns it off.
    const auto lowByte = static_cast<uint8_t>(value & 0xff);
    switch (option) {
        case kOptionMode:
            // The pointer is stored without copying the text, so the string must stay alive while
            // the channel can use it.
            entry.m_mode = reinterpret_cast<const char*>(value);
            break;
        case kOptionStartHeader:
            entry.m_startHeader = reinterpret_cast<HeaderFunction>(value);
            break;
        case kOptionDailyHeader:
            entry.m_dailyHeader = reinterpret_cast<HeaderFunction>(value);
            break;
        case kOptionDisabled:
            entry.m_disabled = lowByte;
            break;
        case kOptionNoTimestamp:
            entry.m_noTimestamp = lowByte;
            break;
        case kOptionMaxOpenMs:
            entry.m_maxOpenMs = static_cast<uint32_t>(value);
            break;
        case kOptionMaxIdleMs:
            entry.m_maxIdleMs = static_cast<uint32_t>(value);
            break;
        case kOptionDirectory:
            // The old directory is freed before the new one is read, so the value must not point
            // into it. A null value clears the channel's own directory and brings back channel
            // 0's.
            Memory::Free(entry.m_directory);
            entry.m_directory = CopyDirectory(reinterpret_cast<const char*>(value));
            break;
        case kOptionFlushEachLine:
            entry.m_flushEachLine = lowByte;
            break;
        default:
            break;
    }
    Unlock();
}

void SetTextCallback(TextCallback callback) {
    // The callback is swapped atomically and without the table lock, unlike the channel options.
    EnsureFileTable()->m_textCallback.store(callback, std::memory_order_release);
}

const char* GetChannelMode(int32_t channel) {
    if (!LockTable(channel)) {
        return nullptr;
    }
    const char* mode = ChannelModeLocked(channel);
    Unlock();
    // Usable after Unlock because the table does not own the mode text; a later option change
    // replaces the pointer, not the characters.
    return mode;
}

char* MakeStartHeader(int32_t channel) {
    if (!LockTable(channel)) {
        return nullptr;
    }
    char* header = StartHeaderLocked(channel);
    Unlock();
    return header;
}

char* MakeDailyHeader(int32_t channel) {
    if (!LockTable(channel)) {
        return nullptr;
    }
    char* header = DailyHeaderLocked(channel);
    Unlock();
    return header;
}

bool IsChannelEnabled(int32_t channel) {
    if (!LockTable(channel)) {
        return false;
    }
    bool enabled = ChannelEnabledLocked(channel);
    Unlock();
    return enabled;
}

bool IsTimestampEnabled(int32_t channel) {
    if (!LockTable(channel)) {
        return false;
    }
    bool enabled = TimestampEnabledLocked(channel);
    Unlock();
    return enabled;
}

uint32_t GetMaxOpenTime(int32_t channel) {
    if (!LockTable(channel)) {
        return 0;
    }
    uint32_t limit = MaxOpenLocked(channel);
    Unlock();
    return limit;
}

uint32_t GetMaxIdleTime(int32_t channel) {
    if (!LockTable(channel)) {
        return 0;
    }
    uint32_t limit = MaxIdleLocked(channel);
    Unlock();
    return limit;
}

bool GetChannelDirectory(int32_t channel, char* buffer, size_t size) {
    if (buffer && size > 0) {
        // Emptied before locking, so a caller that ignores a false result still finds a terminated
        // string.
        buffer[0] = '\0';
    }
    if (!LockTable(channel)) {
        return false;
    }
    const char* directory = ChannelDirectoryLocked(channel);
    if (directory) {
        // Copied while the lock is held, as SetChannelOption may free the directory once it is
        // released. After Unlock the pointer is just compared with null.
        String::Copy(buffer, size, directory);
    }
    Unlock();
    return directory != nullptr;
}

int32_t EnsureChannels() {
    // Asks for channel 4, the last one with defaults. A table first grown for it has 6 entries, so
    // 6 is answered, not 5; a larger table answers its own size.
    if (!Lock(kDefaultChannels - 1)) {
        return 0;
    }
    int32_t count = EnsureFileTable()->m_channelCount;
    Unlock();
    return count;
}

}  // namespace Korvanta::Log
