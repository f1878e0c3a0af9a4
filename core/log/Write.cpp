// Writing to a channel: text lines behind the time prefix, raw bytes, and
// channel 4's text handed to the text callback instead of a file.
#include "core/log/LogState.h"
#include "core/string/Printf.h"

namespace Korvanta::Log {
namespace {

// Writes text and raw bytes to the log's files, one call at a time under the log lock. The public
// functions take the lock, skip a disabled channel and pass the work to the Locked forms, which
// are there for code that already holds the lock. Both kinds of output get their stream and slot
// index from OpenFile and end here, where the channel's flush setting is applied and the slot's
// last-write time renewed.
void Finish(int32_t channel, FILE* file, int32_t slotIndex) {
    if (FlushEachLineLocked(channel)) {
        std::fflush(file);
    }
    EnsureFileTable()->m_slots[slotIndex].m_lastWrite = Time::GetTickCount();
}

}  // namespace

void VPrintfLocked(int32_t channel, const char* fileName, const char* format, va_list arguments) {
    if (channel == kCallbackChannel) {
        // The callback runs with the log lock still held, and its text lives on this stack frame,
        // so the pointer is good only during the call. With no callback set the text is dropped
        // and no file is opened.
        TextCallback callback = EnsureFileTable()->m_textCallback.load(std::memory_order_acquire);
        if (callback) {
            char text[kCallbackTextSize];
            String::VSNPrintf(text, sizeof text, format, arguments);
            callback(fileName, text);
        }
        return;
    }
    int32_t slotIndex = 0;
    FILE* file = OpenFile(channel, fileName, false, &slotIndex);
    if (!file) {
        return;
    }
    if (TimestampEnabledLocked(channel)) {
        Time::Fields now{};
        Time::Split(Time::Now(), &now);
        // The fraction is in tenths of a millisecond: 123456789 ns / 100000 gives 1234, and the
        // largest value, 999999999, gives 9999, so four digits are enough. The prefix comes once
        // per call, not once per line of the text.
        std::fprintf(file, "%02d:%02d:%02d.%04d ", now.hour, now.minute, now.second, now.nanosecond / 100000);
    }
    if (format) {
        std::vfprintf(file, format, arguments);
    }
    Finish(channel, file, slotIndex);
}

void PrintfLocked(int32_t channel, const char* fileName, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    VPrintfLocked(channel, fileName, format, arguments);
    va_end(arguments);
}

void WriteRawLocked(int32_t channel, const char* fileName, const void* bytes, size_t length) {
    if (channel == kCallbackChannel) {
        return;
    }
    int32_t slotIndex = 0;
    FILE* file = OpenFile(channel, fileName, true, &slotIndex);
    if (!file) {
        return;
    }
    // With null or no bytes the file has still been opened, and Finish still renews its last-write
    // time.
    if (bytes && length > 0) {
        std::fwrite(bytes, 1, length, file);
    }
    Finish(channel, file, slotIndex);
}

void VPrintf(int32_t channel, const char* fileName, const char* format, va_list arguments) {
    if (!Lock(channel)) {
        return;
    }
    // The flag is in the channel table, so it can be read only after Lock has succeeded.
    if (ChannelEnabledLocked(channel)) {
        VPrintfLocked(channel, fileName, format, arguments);
    }
    Unlock();
}

void Printf(int32_t channel, const char* fileName, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    VPrintf(channel, fileName, format, arguments);
    va_end(arguments);
}

void Write(int32_t channel, const char* fileName, const void* bytes, size_t length) {
    if (!Lock(channel)) {
        return;
    }
    if (ChannelEnabledLocked(channel)) {
        WriteRawLocked(channel, fileName, bytes, length);
    }
    Unlock();
}

void RepairLog(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    VPrintf(kRepairChannel, kRepairLogName, format, arguments);
    va_end(arguments);
}

void WriteException(int32_t kind, uint32_t nativeCode, uint32_t address,
                    const ExceptionRegisters& registers) {
    static constexpr const char* kKinds[] = {
        "no exception",   "unknown exception",        "illegal instruction", "memory access violation",
        "divide by zero", "floating-point exception", "interrupt/break",
    };
    // A kind outside 0 to 6, such as -1 or 7, is reported as "unknown exception" instead of
    // indexing past the table.
    const char* kindText = kind >= 0 && kind < 7 ? kKinds[kind] : kKinds[1];
    Printf(
        kExceptionChannel, kExceptionLogName,
        "\n\tKorvanta Core Exception: %s\n\tNative Exception Code: 0x%x\n\tException Address: 0x%08x\n"
        "\tEAX    = 0x%08x\n\tEBX    = 0x%08x\n\tECX    = 0x%08x\n\tEDX    = 0x%08x\n\tEDI    = 0x%08x\n"
        "\tESI    = 0x%08x\n\tESP    = 0x%08x\n\tEBP    = 0x%08x\n\tEIP    = 0x%08x\n\tEFLAGS = 0x%08x\n\t",
        kindText, nativeCode, address, registers.eax, registers.ebx, registers.ecx, registers.edx,
        registers.edi, registers.esi, registers.esp, registers.ebp, registers.eip, registers.eflags);
}

}  // namespace Korvanta::Log
