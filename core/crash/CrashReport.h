// Korvanta::Debug crash report body: the faulting thread's registers, every
// thread's stack with symbols, the interesting loaded images and hex dumps
// of the code and stack. It runs while the rest of the process is stopped,
// so it reads memory only through reads that report failure, allocates
// nothing from the heap and takes no lock that a stopped thread may hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/log/FileLogWriter.h"
#include "platform/CrashSignals.h"
#include "platform/ThreadSuspension.h"

namespace Korvanta::Debug {

// RegisterEntry formats: the value's width.
constexpr uint8_t kRegister8 = 0x08;
constexpr uint8_t kRegister16 = 0x10;
constexpr uint8_t kRegister32 = 0x20;
constexpr uint8_t kRegister64 = 0x40;

struct RegisterEntry {
    uint8_t m_format;
    char m_name[7];       // at most 6 characters
    uint8_t m_value[16];  // little-endian, from the first byte
};

constexpr size_t kMaxRegisterEntries = 128;

struct RegisterDump {
    uint64_t m_stackPointer;
    uint64_t m_framePointer;  // 0: there is no frame chain to walk
    uint64_t m_instructionPointer;
    uint32_t m_count;
    RegisterEntry m_entries[kMaxRegisterEntries];
    Platform::ThreadId m_thread;  // whose registers these are
    uint32_t m_crashFlag;         // nothing here sets it
};

constexpr size_t kMaxStackFrames = 50;
constexpr size_t kMaxReportThreads = 100;

struct StackFrame {
    uint64_t m_pc;
    uint64_t m_fp;
    uint64_t m_sp;
    uint8_t m_hasArguments;
    uint64_t m_arguments[4];
};

struct ThreadStack {
    Platform::ThreadId m_thread;
    uint64_t m_stackBase;     // stays 0 here
    uint64_t m_stackPointer;  // stays 0 here
    uint32_t m_frameCount;
    StackFrame m_frames[kMaxStackFrames];
};

struct ModuleUuid {
    uint32_t m_data1;
    uint16_t m_data2;
    uint16_t m_data3;
    uint8_t m_data4[8];
};

struct ModuleRecord {
    uint64_t m_imageBase;  // the image's ELF header in memory
    uint64_t m_textSize;   // bytes of its first executable segment
    char m_name[256];      // the image path as the kernel names the mapping
    char m_path[256];      // empty here
    uint32_t m_reserved1;
    ModuleUuid m_uuid;  // the first 16 bytes of the image's build-id
    uint32_t m_reserved2;
    uint32_t m_reserved3;
    uint32_t m_flagsWord;  // printed only when not 0
};

// WriteCrashReport options.
constexpr uint32_t kReportAll = 0x1;
constexpr uint32_t kReportRegisters = 0x10000;
constexpr uint32_t kReportStackTrace = 0x80000;
constexpr uint32_t kReportCodeDump = 0x100000;
constexpr uint32_t kReportStackDump = 0x200000;
constexpr uint32_t kReportModules = 0x400000;
// What options 0 or kReportAll add, and what they add with a dump.
constexpr uint32_t kReportDefaults = 0x6A0000;
constexpr uint32_t kReportDumpDefaults = 0x110000;

// The effective options: the defaults added for 0 or kReportAll, and the
// register and code parts cleared without a dump.
uint32_t EffectiveReportOptions(uint32_t options, bool haveDump);

// Writes the report body through the writer. skipCount has no effect; dump
// may be null. A second body while one is being written writes nothing.
void WriteCrashReport(uint32_t options, ILogWriter* writer, uint32_t skipCount, const RegisterDump* dump);

// Registers.
void ClearRegisterDump(RegisterDump* dump);
// Appends the x86-64 set "rax" ... "gs" from the registers and sets the
// stack, frame and instruction pointers; always records the thread.
void DumpRegisters(RegisterDump* dump, const Platform::MachineRegisters* registers,
                   Platform::ThreadId thread);
// Appends "rip", "rbp" and "rsp" only: what a suspended thread's state gives.
void DumpThreadRegisters(RegisterDump* dump, const Platform::ThreadRegisters& registers,
                         Platform::ThreadId thread);
bool AppendRegister(RegisterDump* dump, const char* name, uint8_t format, uint64_t value);
// Appends "%9s = <value>" (the value as "%2.2x", "%4.4x", "%8.8x" or
// "%16.16lx" by format) to the line.
void FormatRegisterEntry(char* line, size_t size, const RegisterEntry& entry);

// An empty line, 40 '-', "    <title>", 40 '-', an empty line.
void WriteSectionHeading(ILogWriter* writer, const char* title);

// Frames. A walk from a dump starts at its registers and records from the
// first frame on; a walk of the calling thread starts at its caller.
void GetCurrentFrame(uint64_t* pc, uint64_t* fp, uint64_t* sp);
uint32_t WalkFrames(StackFrame* frames, uint32_t max, const RegisterDump* dump, uint32_t skip);
// Records the dump's thread (the calling thread without a dump), then walks.
uint32_t WalkThreadFrames(ThreadStack* stack, uint32_t max, const RegisterDump* dump, uint32_t skip);
// WalkThreadFrames with the record's 50 frames.
uint32_t WalkStackFrames(ThreadStack* stack, const RegisterDump* dump, uint32_t skip);
// Stops every other thread, records each but the excluded one (at most 100)
// with the frames walked from its stopped registers (at most maxFrames and
// 50), resumes them and answers the count. A thread that cannot be stopped
// is recorded without frames.
uint32_t CrawlThreads(ThreadStack* stacks, uint32_t maxFrames, Platform::ThreadId excludedThread,
                      uint32_t flags);

// One frame's texts. SymbolizeFrame flag: no symbol lookup.
constexpr uint32_t kFrameNoSymbols = 0x1;
struct FrameInfo {
    uint64_t m_pc;
    char m_module[256];  // the file name of the image holding the pc
    char m_symbol[256];
    uint32_t m_offset;
    bool m_hasOffset;
    char m_file[80];
    int32_t m_line;
    bool m_hasArguments;
    uint64_t m_arguments[4];
};
// Looks the pc up without blocking: when a stopped thread holds the lookup
// lock the symbol stays empty, and names are demangled only by a demangler
// that is running already (starting one would fork).
void SymbolizeFrame(FrameInfo* info, uint64_t pc, uint32_t flags);
void FormatFrameLine(const FrameInfo& info, char* line, size_t size);
void WriteThreadFrames(ILogWriter* writer, const ThreadStack& stack, uint32_t flags);

// Loaded images whose path holds (ignoring case) "opengl", "tovrisk",
// "System/Library/Extensions" or "agl".
bool IsInterestingModule(const char* path);
using ModuleCallback = bool (*)(const ModuleRecord& module, void* context);
size_t CollectModules(ModuleCallback callback, void* context);
constexpr size_t kModuleLineSize = 1025;
void FormatModuleLine(const ModuleRecord& module, char* line, size_t size);
void WriteModuleLine(const ModuleRecord& module, ILogWriter* writer);
// The records sorted by imageBase, one line each.
void WriteLoadedModules(ILogWriter* writer);

// Rows "%08llX: " with 16 bytes in four groups and as text; an unreadable
// row ends the dump with "<can't read from this address>".
void WriteHexDump(ILogWriter* writer, uint64_t address, uint32_t length, bool withRuler);

// True when [address, address + length) can be read in full.
bool SafeRead(uint64_t address, size_t length);
// Replaces the cell's value by the word it points to; true on success.
bool SafeDereference(uint64_t* cell);

}  // namespace Korvanta::Debug
