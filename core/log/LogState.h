// The log's process-wide state (channel table, open-file slots, name pool,
// lock and flush thread) and the operations that run under the log lock.
// Everything here but the status word is touched only with the lock held.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/lock/Mutex.h"
#include "core/log/Log.h"
#include "core/thread/Thread.h"
#include "core/time/Time.h"

namespace Korvanta::Log {

struct ChannelEntry {
    const char* m_mode;            // not owned; null: channel 0's
    HeaderFunction m_startHeader;  // null: channel 0's
    HeaderFunction m_dailyHeader;  // null: channel 0's
    uint8_t m_disabled;
    uint8_t m_noTimestamp;
    uint8_t m_flushEachLine;  // the channel's own; no fallback
    uint32_t m_maxOpenMs;     // 0: channel 0's
    uint32_t m_maxIdleMs;     // 0: channel 0's
    char* m_directory;        // owned, '/' separators; null: channel 0's
};

constexpr int32_t kSlotCount = 16;
constexpr size_t kPathSize = 1024;
constexpr size_t kBaseDirectorySize = 512;  // 511 characters
constexpr size_t kHeaderSize = 4096;
constexpr size_t kCallbackTextSize = 1024;
constexpr int32_t kInitialPoolCapacity = 4096;
constexpr uint32_t kDefaultMaxOpenMs = 30000;
constexpr uint32_t kDefaultMaxIdleMs = 15000;
constexpr uint32_t kFlushPassMs = 5000;
constexpr uint32_t kFlushSleepMs = 100;
constexpr int32_t kFlushThreadStack = 65536;

struct FileSlot {
    const char* m_name;  // in the name pool; null for a free slot
    const char* m_path;  // in the name pool
    FILE* m_file;        // null when closed
    int32_t m_channel;
    uint32_t m_openedAt;
    uint32_t m_lastWrite;
    uint8_t m_startHeaderWritten;
    uint8_t m_rawMode;
};

constexpr int32_t kStatusNotStarted = 0;
constexpr int32_t kStatusRunning = 1;
constexpr int32_t kStatusShutDown = -1;

struct LogState {
    std::atomic<int32_t> m_status{kStatusNotStarted};
    Time::Timestamp m_startTime = 0;
    FileSlot m_slots[kSlotCount] = {};
    char* m_namePool = nullptr;
    int32_t m_poolUsed = 0;
    int32_t m_poolCapacity = 0;
    ChannelEntry* m_channels = nullptr;
    int32_t m_channelCount = 0;
    // Made once and never destroyed: a caller that arrives during or after
    // the cleanup still finds a lock to wait on and then sees the status.
    Lock::Mutex m_mutex = {};
    Thread::ThreadRecord* m_flushThread = nullptr;
    std::atomic<bool> m_flushThreadStarted{false};
    std::atomic<bool> m_flushThreadEnded{false};
    std::atomic<TextCallback> m_textCallback{nullptr};
};

// The state, with its lock made on the first call of the process.
LogState* EnsureFileTable();

// False when the channel is negative, the log is shut down or the table
// cannot hold the channel; otherwise true with the lock held. Starts the
// log (start time and flush thread) on its first call.
bool Lock(int32_t channel);
// As Lock, without starting the log: for readers of the channel table.
bool LockTable(int32_t channel);
void Unlock();

// The rest need the lock.
bool GrowChannelTable(int32_t channel);
void CopyChannelEntry(ChannelEntry* destination, const ChannelEntry& source);
// The channel's entry; null when the table does not hold it.
const ChannelEntry* Entry(int32_t channel);
const char* ChannelModeLocked(int32_t channel);
char* StartHeaderLocked(int32_t channel);
char* DailyHeaderLocked(int32_t channel);
bool ChannelEnabledLocked(int32_t channel);
bool TimestampEnabledLocked(int32_t channel);
uint32_t MaxOpenLocked(int32_t channel);
uint32_t MaxIdleLocked(int32_t channel);
const char* ChannelDirectoryLocked(int32_t channel);
bool FlushEachLineLocked(int32_t channel);

int32_t FindFileSlot(const char* name, uint32_t now);
// The stream for the name, opened on demand; null (and no write) on failure.
FILE* OpenFile(int32_t channel, const char* fileName, bool raw, int32_t* slotIndex);
// False, with "" in the buffer, when a folder the log adds below its
// configured directory is a link or otherwise no folder (or cannot be made).
bool BuildFileName(int32_t channel, const char* name, char* buffer, size_t size, bool createDirectories);
// Keeps a copy in the name pool; null when no memory could be had.
const char* StoreInNamePool(const char* text);
void FreeNamePool();

void WriteRawLocked(int32_t channel, const char* fileName, const void* bytes, size_t length);
void VPrintfLocked(int32_t channel, const char* fileName, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
void PrintfLocked(int32_t channel, const char* fileName, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void CloseIdleFiles(bool force);
void FreeChannelTable();

uint32_t FlushThreadMain(void* argument);

char* StartHeader(int32_t channel);
char* DailyHeader(int32_t channel);

}  // namespace Korvanta::Log
