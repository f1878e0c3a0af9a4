// Register dumps: named values in capture order, and their text form.
#include <cstring>

#include "core/crash/CrashReport.h"
#include "core/crash/FatalError.h"
#include "core/string/Copy.h"

namespace Korvanta::Debug {

// Builds a list of named register values and renders its entries as text. A caller clears the dump
// first, then one of the two Dump functions appends entries in a fixed order and sets the separate
// stack, frame and instruction pointers that the frame walks start from. Neither Dump function
// resets the count, so filling a dump twice without clearing it appends a second set.
void ClearRegisterDump(RegisterDump* dump) {
    std::memset(dump, 0, sizeof(*dump));
}

bool AppendRegister(RegisterDump* dump, const char* name, uint8_t format, uint64_t value) {
    // A full dump refuses the entry and stays unchanged. The Dump functions ignore the result, so
    // registers past the limit are dropped while the three pointers are still set.
    if (dump->m_count >= kMaxRegisterEntries) {
        return false;
    }
    RegisterEntry& entry = dump->m_entries[dump->m_count++];
    std::memset(&entry, 0, sizeof(entry));
    entry.m_format = format;
    String::Copy(entry.m_name, name, sizeof(entry.m_name));
    // The full 64 bits are kept whatever the format says; narrowing happens only in
    // FormatRegisterEntry.
    std::memcpy(entry.m_value, &value, sizeof(value));
    return true;
}

void DumpRegisters(RegisterDump* dump, const Platform::MachineRegisters* registers,
                   Platform::ThreadId thread) {
    dump->m_thread = thread;
    // Without registers only the thread id is recorded, and the entries and pointers keep what the
    // caller's clear left in them.
    if (registers == nullptr) {
        return;
    }
    const struct {
        const char* name;
        uint64_t value;
    } wide[] = {
        {"rax", registers->rax}, {"rbx", registers->rbx}, {"rcx", registers->rcx},
        {"rdx", registers->rdx}, {"rdi", registers->rdi}, {"rsi", registers->rsi},
        {"rbp", registers->rbp}, {"rsp", registers->rsp}, {"r8", registers->r8},
        {"r9", registers->r9},   {"r10", registers->r10}, {"r11", registers->r11},
        {"r12", registers->r12}, {"r13", registers->r13}, {"r14", registers->r14},
        {"r15", registers->r15}, {"rip", registers->rip}, {"rflags", registers->rflags},
    };
    for (const auto& entry : wide) {
        AppendRegister(dump, entry.name, kRegister64, entry.value);
    }
    AppendRegister(dump, "cs", kRegister16, registers->cs);
    AppendRegister(dump, "fs", kRegister16, registers->fs);
    AppendRegister(dump, "gs", kRegister16, registers->gs);
    dump->m_stackPointer = registers->rsp;
    dump->m_framePointer = registers->rbp;
    dump->m_instructionPointer = registers->rip;
}

void DumpThreadRegisters(RegisterDump* dump, const Platform::ThreadRegisters& registers,
                         Platform::ThreadId thread) {
    dump->m_thread = thread;
    AppendRegister(dump, "rbp", kRegister64, registers.m_fp);
    AppendRegister(dump, "rsp", kRegister64, registers.m_sp);
    AppendRegister(dump, "rip", kRegister64, registers.m_pc);
    dump->m_stackPointer = registers.m_sp;
    dump->m_framePointer = registers.m_fp;
    dump->m_instructionPointer = registers.m_pc;
}

// Appends to the line, which must already be a terminated string. The name is right-aligned to
// nine characters and the digits are zero-filled to the register's width: a 16-bit "cs" of 0x2b
// gives seven spaces and then "cs = 002b".
void FormatRegisterEntry(char* line, size_t size, const RegisterEntry& entry) {
    uint64_t value = 0;
    std::memcpy(&value, entry.m_value, sizeof(value));
    char text[48];
    switch (entry.m_format) {
        case kRegister8:
            Format(text, sizeof(text), "%9s = %2.2x", entry.m_name, unsigned(value & 0xFF));
            break;
        case kRegister16:
            Format(text, sizeof(text), "%9s = %4.4x", entry.m_name, unsigned(value & 0xFFFF));
            break;
        case kRegister32:
            Format(text, sizeof(text), "%9s = %8.8x", entry.m_name, unsigned(value & 0xFFFFFFFF));
            break;
        // 64-bit entries, and formats not listed above, print all sixteen digits.
        default:
            Format(text, sizeof(text), "%9s = %16.16lx", entry.m_name, static_cast<unsigned long>(value));
            break;
    }
    String::Append(line, text, size);
}

}  // namespace Korvanta::Debug
