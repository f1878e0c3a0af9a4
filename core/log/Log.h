// Korvanta::Log: diagnostic text on numbered channels. Each write names a
// channel and a file name; the channel decides the open mode, headers, time
// prefix, open and idle limits and the directory of relative names. Files
// stay open in a table of 16 slots until a background thread closes them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Korvanta::Log {

// The channels this system writes to.
constexpr int32_t kRepairChannel = 0;       // "Logs/repair-on-demand.log"
constexpr int32_t kAgentClientChannel = 2;  // "agentclient.log"
constexpr int32_t kCallbackChannel = 4;     // text goes to the text callback only
constexpr int32_t kExceptionChannel = 5;    // "Exceptions.log"

constexpr const char kRepairLogName[] = "Logs/repair-on-demand.log";
constexpr const char kExceptionLogName[] = "Exceptions.log";

// SetChannelOption option numbers and what their value carries.
constexpr int32_t kOptionMode = 0;         // const char* fopen mode, stored as it is (not copied)
constexpr int32_t kOptionStartHeader = 1;  // HeaderFunction
constexpr int32_t kOptionDailyHeader = 2;  // HeaderFunction
constexpr int32_t kOptionDisabled = 3;     // low byte: nothing is written on the channel
constexpr int32_t kOptionNoTimestamp = 4;  // low byte: lines get no time prefix
constexpr int32_t kOptionMaxOpenMs = 5;    // uint32_t; 0 means channel 0's
constexpr int32_t kOptionMaxIdleMs = 6;    // uint32_t; 0 means channel 0's
constexpr int32_t kOptionDirectory = 7;    // const char*, copied with '\\' as '/'; null clears
// Low byte: every write on this channel is flushed at once, so the lines
// survive a crash of the process. The channel's own value only; channels 0
// and 5 start with it set.
constexpr int32_t kOptionFlushEachLine = 8;

// Makes a header text for a channel, allocated with Korvanta::Memory::Allocate.
using HeaderFunction = char* (*)(int32_t channel);
// Receives channel 4's text.
using TextCallback = void (*)(const char* fileName, const char* text);

// Negative channels are refused by every call. After Cleanup every call does
// nothing (getters answer as for a disabled channel without values).

void Printf(int32_t channel, const char* fileName, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void VPrintf(int32_t channel, const char* fileName, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
void Write(int32_t channel, const char* fileName, const void* bytes, size_t length);
// Channel 0, "Logs/repair-on-demand.log".
void RepairLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The registers WriteException reports, as the signal path captures them.
struct ExceptionRegisters {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eip, eflags;
};
// Channel 5, "Exceptions.log"; kind 0 to 6 (others read as 1, "unknown exception").
void WriteException(int32_t kind, uint32_t nativeCode, uint32_t address, const ExceptionRegisters& registers);

// Sets one field of the channel (option numbers above); others change nothing.
void SetChannelOption(int32_t channel, int32_t option, uintptr_t value);
// Null (the initial state) drops channel 4's text.
void SetTextCallback(TextCallback callback);

// Effective values: the channel's own, or channel 0's where its own is null or 0.
const char* GetChannelMode(int32_t channel);
// Newly allocated header texts (free with Korvanta::Memory::Free); null when
// the channel has no header function.
char* MakeStartHeader(int32_t channel);
char* MakeDailyHeader(int32_t channel);
// The channel's and channel 0's flags both count.
bool IsChannelEnabled(int32_t channel);
bool IsTimestampEnabled(int32_t channel);
uint32_t GetMaxOpenTime(int32_t channel);
uint32_t GetMaxIdleTime(int32_t channel);
// Copies the effective directory into buffer[size] (cut to size); false, with
// "" in the buffer, when the channel has none.
bool GetChannelDirectory(int32_t channel, char* buffer, size_t size);

// The channel count, at least 5, after growing the table to hold it; 0 after Cleanup.
int32_t EnsureChannels();
void CloseAll();
// Closes every open file past its open or idle limit.
void CloseExpired();

// Cleanup of the module "Korvanta::Log": stops the flush thread, closes every
// file and frees the tables. Running it again does nothing.
void Cleanup();

}  // namespace Korvanta::Log
