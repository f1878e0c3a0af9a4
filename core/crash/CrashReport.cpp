// The report body: registers, every thread's stack, loaded modules and the
// memory dumps, in that order, between two lines of '-'.
#include "core/crash/CrashReport.h"

#include <atomic>
#include <cstring>

#include "core/crash/FatalError.h"
#include "core/crash/FatalErrorState.h"
#include "platform/ThreadSuspension.h"

namespace Korvanta::Debug {
namespace {

// More than a record can hold: CrawlThreads also limits each thread to the 50 frames of
// ThreadStack.
constexpr uint32_t kCrawlFrames = 100;
constexpr uint32_t kCodeDumpBytes = 16;
constexpr uint32_t kStackDumpBytes = 1024;
constexpr uint32_t kRegistersPerLine = 4;

std::atomic<int32_t> g_bodyBusy{0};
// One body at a time (g_bodyBusy), and too large for most threads' stacks.
ThreadStack g_stacks[kMaxReportThreads];

// Entries gather in one line that is written after every fourth. Six registers give a line of four
// and, through the check after the loop, a line of two.
void WriteRegisters(ILogWriter* writer, const RegisterDump& dump) {
    WriteSectionHeading(writer, "x86 Registers");
    char line[256] = "";
    // The second bound keeps a count larger than the array from reading past its end.
    for (uint32_t i = 0; i < dump.m_count && i < kMaxRegisterEntries; ++i) {
        FormatRegisterEntry(line, sizeof(line), dump.m_entries[i]);
        if ((i + 1) % kRegistersPerLine == 0) {
            writer->WriteLine("%s", line);
            // FormatRegisterEntry appends to the line, so it must be emptied or the next group
            // would repeat this one.
            line[0] = '\0';
        }
    }
    if (line[0] != '\0') {
        writer->WriteLine("%s", line);
    }
    writer->WriteLine("%s", "");
}

void WriteStackTrace(ILogWriter* writer, const RegisterDump* dump) {
    WriteSectionHeading(writer, "Stack Trace (Manual)");
    // The thread writing the report is left out, so its own reporting calls do not appear among
    // the stacks. The array has 100 records, the most that CrawlThreads fills.
    const uint32_t count = CrawlThreads(g_stacks, kCrawlFrames, Platform::CurrentThreadId(), 0);
    if (count > 0) {
        writer->WriteLine("Showing %d/%d threads...", int(count), int(count));
    }
    for (uint32_t i = 0; i < count; ++i) {
        ThreadStack& stack = g_stacks[i];
        // The crawl walked this thread from where it was stopped. Walking again from the dump's
        // registers replaces those frames with the ones that belong to the registers printed in
        // this report.
        if (dump != nullptr && dump->m_thread == stack.m_thread) {
            WalkStackFrames(&stack, dump, 0);
        }
        if (i > 0) {
            writer->WriteLine("%s", "");
        }
        writer->WriteLine("Thread %d/%d (ID: %08x Stack: %08llx + %lld)", int(i + 1), int(count),
                          uint32_t(stack.m_thread), static_cast<unsigned long long>(stack.m_stackPointer),
                          static_cast<long long>(stack.m_stackBase - stack.m_stackPointer));
        WriteThreadFrames(writer, stack, 2);
    }
}

// The caller makes sure that at least one of the two options is set; otherwise only the heading
// would appear. At 16 bytes a row, the code dump is one row and the stack dump up to 64.
void WriteMemoryDumps(ILogWriter* writer, uint32_t options, uint64_t code, uint64_t stack) {
    WriteSectionHeading(writer, "Memory Dump");
    if (options & kReportCodeDump) {
        writer->WriteLine("Code: %d bytes starting at (EIP = %08llX)", int(kCodeDumpBytes),
                          static_cast<unsigned long long>(code));
        writer->WriteLine("%s", "");
        WriteHexDump(writer, code, kCodeDumpBytes, false);
        writer->WriteLine("%s", "");
        writer->WriteLine("%s", "");
    }
    if (options & kReportStackDump) {
        writer->WriteLine("Stack: %d bytes starting at (ESP = %08llX)", int(kStackDumpBytes),
                          static_cast<unsigned long long>(stack));
        writer->WriteLine("%s", "");
        WriteHexDump(writer, stack, kStackDumpBytes, false);
        writer->WriteLine("%s", "");
        writer->WriteLine("%s", "");
    }
}

}  // namespace

uint32_t EffectiveReportOptions(uint32_t options, bool haveDump) {
    // Options 0 become 0x7B0000 with a dump and 0x6A0000 without one. A caller's own selection
    // without kReportAll gets no defaults: 0x90000 stays as it is with a dump.
    if (options == 0 || (options & kReportAll)) {
        options |= kReportDefaults;
        if (haveDump) {
            options |= kReportDumpDefaults;
        }
    }
    if (!haveDump) {
        // Runs last so that it also removes parts the caller asked for: 0x90000 without a dump
        // becomes 0x80000. WriteCrashReport depends on this, because it dereferences the dump
        // whenever the register option is set.
        options &= ~(kReportRegisters | kReportCodeDump);
    }
    return options;
}

void WriteSectionHeading(ILogWriter* writer, const char* title) {
    writer->WriteLine("%s", "");
    WriteSeparatorLine(writer, '-', false);
    writer->WriteLine("    %s", title);
    WriteSeparatorLine(writer, '-', false);
    writer->WriteLine("%s", "");
}

// Each part is chosen by its own option bit, while the two separator lines frame the body whatever
// is chosen. The order of the parts is fixed here and does not depend on the options.
void WriteCrashReport(uint32_t options, ILogWriter* writer, uint32_t /*skipCount*/,
                      const RegisterDump* dump) {
    Internal::BusyClaim claim(g_bodyBusy);
    // This test precedes AddReportInProgress, so a refused body leaves no trace in that state and
    // does not reach the release at the end.
    if (!claim.Claimed() || writer == nullptr) {
        return;
    }
    AddReportInProgress();
    options = EffectiveReportOptions(options, dump != nullptr);
    const uint64_t code = dump ? dump->m_instructionPointer : 0;
    const uint64_t stack = dump ? dump->m_stackPointer : 0;
    WriteSeparatorLine(writer, '-', true);
    if (options & kReportRegisters) {
        WriteRegisters(writer, *dump);
    }
    if (options & kReportStackTrace) {
        WriteStackTrace(writer, dump);
    }
    if (options & kReportModules) {
        WriteSectionHeading(writer, "Loaded Modules");
        WriteLoadedModules(writer);
    }
    if (options & (kReportCodeDump | kReportStackDump)) {
        WriteMemoryDumps(writer, options, code, stack);
    }
    WriteSeparatorLine(writer, '-', true);
    // Comes after the last line, so threads are not released while the stacks and memory are still
    // being read.
    ReleaseSuspendedThreads();
}

}  // namespace Korvanta::Debug
