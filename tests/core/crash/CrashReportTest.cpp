// The report body: register lines, option selection, frame walks and lines,
// module lines and hex dumps.
#include "core/crash/CrashReport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crash/FatalError.h"
#include "core/lock/Mutex.h"
#include "core/symbols/LookupLock.h"
#include "tests/core/crash/CrashTestSupport.h"

// Feeds hand-made input to the parts of the crash report and compares the lines they write.
// Register dumps, chains of fake frames, module records and a page without access stand in for a
// real crash, and LinesWriter gathers the output. This function is the known piece of code behind
// CodeAddress: C linkage keeps its name plain and noinline keeps it a function of its own, so its
// symbol and offsets can be predicted. Further tests nest one report in another and hold the
// lookup lock, to check that reporting neither overlaps nor waits.
extern "C" __attribute__((noinline)) int KvCrashReportTestTarget(int value) {
    asm volatile("" ::: "memory");
    return value + 1;
}

namespace {

using namespace Korvanta::Debug;
using KvCrashTest::LinesWriter;
using ::testing::HasSubstr;
using ::testing::Not;

uint64_t CodeAddress() {
    return reinterpret_cast<uint64_t>(&KvCrashReportTestTarget);
}

TEST(CrashReportRegisters, EntriesByWidthAndFourToALine) {
    // The value is cut to the register's width, so 0x1ab as 8 bits gives "ab". The name is set to
    // the right in nine columns, which is why "al" has seven spaces before it.
    const struct {
        uint8_t format;
        uint64_t value;
        const char* expected;
    } cases[] = {
        {kRegister8, 0x1ab, "       al = ab"},
        {kRegister16, 0x12345, "       al = 2345"},
        {kRegister32, 0x123456789, "       al = 23456789"},
        {kRegister64, 0x123456789abcdef0, "       al = 123456789abcdef0"},
    };
    for (const auto& c : cases) {
        RegisterDump dump;
        ClearRegisterDump(&dump);
        ASSERT_TRUE(AppendRegister(&dump, "al", c.format, c.value));
        char line[64] = "";
        FormatRegisterEntry(line, sizeof(line), dump.m_entries[0]);
        EXPECT_STREQ(line, c.expected);
    }

    RegisterDump dump;
    ClearRegisterDump(&dump);
    // Sixteen entries fill four rows exactly. Names of two and three characters show that the
    // columns stay aligned.
    for (int i = 0; i < 16; ++i) {
        char name[8];
        Format(name, sizeof(name), "r%d", i);
        AppendRegister(&dump, name, kRegister32, uint64_t(i));
    }
    LinesWriter writer;
    WriteCrashReport(kReportRegisters, &writer, 0, &dump);
    const std::vector<std::string> expected = {
        std::string(78, '-'),
        "",
        std::string(40, '-'),
        "    x86 Registers",
        std::string(40, '-'),
        "",
        "       r0 = 00000000       r1 = 00000001       r2 = 00000002       r3 = 00000003",
        "       r4 = 00000004       r5 = 00000005       r6 = 00000006       r7 = 00000007",
        "       r8 = 00000008       r9 = 00000009      r10 = 0000000a      r11 = 0000000b",
        "      r12 = 0000000c      r13 = 0000000d      r14 = 0000000e      r15 = 0000000f",
        "",
        std::string(78, '-'),
    };
    // Comparing the whole list also catches a missing blank line or an extra rule.
    EXPECT_EQ(writer.m_lines, expected);
}

TEST(CrashReportRegisters, MachineRegistersInCaptureOrder) {
    Korvanta::Platform::MachineRegisters registers{};
    // The values differ from each other, so registers that were mixed up would show in the checks
    // below.
    registers.rax = 1;
    registers.rip = 0x401000;
    registers.rsp = 0x7ff0;
    registers.rbp = 0x7ff8;
    registers.cs = 0x33;
    RegisterDump dump;
    ClearRegisterDump(&dump);
    DumpRegisters(&dump, &registers, 42);
    // Sixteen general registers, then rip, rflags and three segment registers.
    ASSERT_EQ(dump.m_count, 21u);
    const char* names[] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp",    "rsp", "r8", "r9", "r10",
                           "r11", "r12", "r13", "r14", "r15", "rip", "rflags", "cs",  "fs", "gs"};
    for (size_t i = 0; i < 21; ++i) {
        EXPECT_STREQ(dump.m_entries[i].m_name, names[i]);
    }
    EXPECT_EQ(dump.m_entries[18].m_format, kRegister16);
    // These three are also kept outside the entry list, where the frame walk takes its start from.
    EXPECT_EQ(dump.m_instructionPointer, 0x401000u);
    EXPECT_EQ(dump.m_stackPointer, 0x7ff0u);
    EXPECT_EQ(dump.m_framePointer, 0x7ff8u);
    EXPECT_EQ(dump.m_thread, 42);
}

TEST(CrashReportOptions, SelectionWithAndWithoutADump) {
    // For 0x40001 and for 0 a default set is added. Starting from 0x40001 it gives 0x7F0001 with a
    // dump and 0x6E0001 without, so the bits 0x10000 and 0x100000 depend on the dump. Asking for
    // modules alone adds nothing, and registers with a code dump come to 0 when there is no dump
    // to take them from.
    const struct {
        uint32_t options;
        bool dump;
        uint32_t expected;
    } cases[] = {
        {0x40001, true, 0x40001 | 0x10000 | 0x20000 | 0x80000 | 0x100000 | 0x200000 | 0x400000},
        {0x40001, false, 0x40001 | 0x20000 | 0x80000 | 0x200000 | 0x400000},
        {0, false, 0x6A0000},
        {kReportModules, true, kReportModules},
        {kReportRegisters | kReportCodeDump, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EffectiveReportOptions(c.options, c.dump), c.expected) << std::hex << c.options;
    }
}

TEST(CrashReportBody, WithoutADumpTheStackDumpStartsAtZero) {
    LinesWriter writer;
    // Without registers there is no stack pointer, so the stack dump starts at address 0 and its
    // first row reports unreadable memory.
    WriteCrashReport(0x40001, &writer, 2, nullptr);
    const std::string text = writer.Text();
    EXPECT_THAT(text, Not(HasSubstr("x86 Registers")));
    EXPECT_THAT(text, Not(HasSubstr("Code:")));
    EXPECT_THAT(text, HasSubstr("    Stack Trace (Manual)\n"));
    EXPECT_THAT(text, HasSubstr("    Loaded Modules\n"));
    EXPECT_THAT(text, HasSubstr("Stack: 1024 bytes starting at (ESP = 00000000)\n\n"
                                "00000000: <can't read from this address>\n\n\n"));
    EXPECT_EQ(writer.m_lines.front(), std::string(78, '-'));
    EXPECT_EQ(writer.m_lines.back(), std::string(78, '-'));
    // The mark of a running report must be cleared at the end, or later reports would be refused.
    EXPECT_FALSE(IsReportInProgress());
}

// A writer that starts a second body from inside the first.
class NestingWriter : public KvCrashTest::LinesWriter {
public:
    void WriteLine(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        // The first line of the outer report starts the inner one, at a moment when the outer is
        // certainly still running. Later lines do not try again.
        if (!m_nested) {
            m_nested = true;
            WriteCrashReport(kReportStackDump, &m_inner, 0, nullptr);
        }
        // Stores the format unexpanded, which is enough because the test asks only whether lines
        // arrived.
        m_lines.emplace_back(format);
    }
    bool m_nested = false;
    LinesWriter m_inner;
};

TEST(CrashReportBody, ASecondBodyMeanwhileWritesNothing) {
    NestingWriter writer;
    WriteCrashReport(kReportStackDump, &writer, 0, nullptr);
    // The inner call has to return without output instead of waiting, since the outer report
    // cannot go on until it does.
    EXPECT_TRUE(writer.m_inner.m_lines.empty());
    EXPECT_FALSE(writer.m_lines.empty());
    LinesWriter after;
    WriteCrashReport(kReportStackDump, &after, 0, nullptr);
    EXPECT_FALSE(after.m_lines.empty());  // the claim was given back
}

// A chain of fake frames: frame i at words[2i] = {saved frame pointer, return address}.
struct FakeStack {
    // Each frame takes two words, as pushed by code that keeps frame pointers. The links run to
    // higher addresses and the last one is 0, which ends the chain. The return addresses differ by
    // one, so a test can tell which frame an entry came from.
    explicit FakeStack(size_t frames) : words(2 * frames + 2, 0) {
        for (size_t i = 0; i < frames; ++i) {
            words[2 * i] = i + 1 < frames ? reinterpret_cast<uint64_t>(&words[2 * (i + 1)]) : 0;
            words[2 * i + 1] = CodeAddress() + i;
        }
    }
    RegisterDump Dump() {
        RegisterDump dump;
        ClearRegisterDump(&dump);
        dump.m_instructionPointer = CodeAddress();
        dump.m_framePointer = reinterpret_cast<uint64_t>(&words[0]);
        // The stack grows downwards, so the stack pointer lies below the frame pointer.
        dump.m_stackPointer = dump.m_framePointer - 64;
        dump.m_thread = 7;
        return dump;
    }
    // The words hold addresses of other words in the same vector. Resizing it, or copying the
    // object, would leave links into the old storage.
    std::vector<uint64_t> words;
};

TEST(CrashReportFrames, WalksFromADumpListTheFirstFrameAndStopAtBadLinks) {
    ThreadStack stack;
    {
        FakeStack fake(60);
        const RegisterDump dump = fake.Dump();
        // The chain has 60 frames, more than a ThreadStack takes, so the walk stops at 50.
        EXPECT_EQ(WalkStackFrames(&stack, &dump, 0), 50u);
        EXPECT_EQ(stack.m_thread, 7);
        EXPECT_EQ(stack.m_frames[0].m_pc, CodeAddress());
        EXPECT_EQ(stack.m_frames[0].m_sp, dump.m_stackPointer);
        EXPECT_EQ(stack.m_frames[1].m_pc, CodeAddress());  // the return address of frame 0
        EXPECT_EQ(stack.m_frames[2].m_pc, CodeAddress() + 1);
        // Returning from frame 0 pops the saved frame pointer and the return address, two words of
        // 8 bytes, hence the 16.
        EXPECT_EQ(stack.m_frames[1].m_sp, dump.m_framePointer + 16);
        // Three entries are skipped: the dump's own address and the return addresses of frames 0
        // and 1. The first one listed is then that of frame 2, CodeAddress() + 2.
        EXPECT_EQ(WalkFrames(stack.m_frames, 10, &dump, 3), 10u);
        EXPECT_EQ(stack.m_frames[0].m_pc, CodeAddress() + 2);
    }
    const struct {
        const char* what;
        // The bad link depends on where the fake stack lies, so each case computes it from the
        // finished object.
        uint64_t (*link)(FakeStack&);
    } bad[] = {
        {"downwards", [](FakeStack& f) { return reinterpret_cast<uint64_t>(&f.words[0]); }},
        {"misaligned", [](FakeStack& f) { return reinterpret_cast<uint64_t>(&f.words[8]) + 4; }},
    };
    for (const auto& b : bad) {
        FakeStack fake(10);
        fake.words[4] = b.link(fake);  // frame 2's saved frame pointer
        const RegisterDump dump = fake.Dump();
        // Frame 2 itself is sound, so its return address still counts: the dump's address and the
        // returns of frames 0, 1 and 2 make four. Following the downward link would go round in a
        // circle.
        EXPECT_EQ(WalkStackFrames(&stack, &dump, 0), 4u) << b.what;
    }
}

TEST(CrashReportFrames, OwnWalkStartsAtTheCaller) {
    ThreadStack stack;
    // With no dump the walk covers the running thread, and its own frames must be left out so that
    // this test comes first.
    EXPECT_GT(WalkThreadFrames(&stack, 5, nullptr, 0), 0u);
    FrameInfo info;
    SymbolizeFrame(&info, stack.m_frames[0].m_pc, 0);
    EXPECT_THAT(info.m_symbol, HasSubstr("OwnWalkStartsAtTheCaller"));
}

TEST(CrashReportFrames, FrameLines) {
    FrameInfo info{};
    info.m_pc = 0x1234;
    char line[512];
    FormatFrameLine(info, line, sizeof(line));
    // Only the address is known here, and the space after it remains.
    EXPECT_STREQ(line, "0x1234 ");
    std::strcpy(info.m_module, "libx.so");
    std::strcpy(info.m_symbol, "Run");
    info.m_offset = 5;
    info.m_hasOffset = true;
    FormatFrameLine(info, line, sizeof(line));
    EXPECT_STREQ(line, "0x1234 libx.so                   Run+5");
    // Arguments and source position appear only once they are filled in, each in its own
    // parentheses after the symbol.
    info.m_hasArguments = true;
    info.m_arguments[0] = 0x10;
    info.m_arguments[1] = 0x20;
    info.m_arguments[2] = 0x30;
    info.m_arguments[3] = 0x40;
    std::strcpy(info.m_file, "a.cpp");
    info.m_line = 12;
    FormatFrameLine(info, line, sizeof(line));
    EXPECT_STREQ(line, "0x1234 libx.so                   Run+5 (0x10,0x20,0x30,0x40) (a.cpp,12)");
}

TEST(CrashReportFrames, SymbolsWithoutWaitingForTheLookupLock) {
    FrameInfo info;
    // Three bytes into the function must resolve to its start plus 3.
    SymbolizeFrame(&info, CodeAddress() + 3, 0);
    EXPECT_STREQ(info.m_symbol, "KvCrashReportTestTarget");
    EXPECT_EQ(info.m_offset, 3u);
    EXPECT_STREQ(info.m_module, "kv_core_tests");
    // The same record is used again, so the earlier symbol has to be cleared and not just left
    // unset.
    SymbolizeFrame(&info, CodeAddress(), kFrameNoSymbols);
    EXPECT_STREQ(info.m_symbol, "");

    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        Korvanta::Lock::MutexEnter(System_StackCrawl::LookupMutex());
        held = true;
        while (!release) {
            std::this_thread::yield();
        }
        Korvanta::Lock::MutexLeave(System_StackCrawl::LookupMutex());
    });
    // The lookup must be tried while the other thread surely holds the lock.
    while (!held) {
        std::this_thread::yield();
    }
    // A crash can strike while some thread is inside a lookup, so the symbol is given up instead
    // of waited for. If this call did wait, the test would hang, as the lock is released only
    // after it returns.
    SymbolizeFrame(&info, CodeAddress() + 3, 0);
    release = true;
    holder.join();
    EXPECT_STREQ(info.m_symbol, "");
    EXPECT_FALSE(info.m_hasOffset);
}

TEST(CrashReportModules, LinesAndTheImagesListed) {
    ModuleRecord module{};
    module.m_imageBase = 0x400000;
    // The size is padded to eight digits, so 0x1c2 is written as 000001c2.
    module.m_textSize = 0x1c2;
    std::strcpy(module.m_name, "/opt/Tovrisk/Agent");
    module.m_uuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    char line[kModuleLineSize];
    FormatModuleLine(module, line, sizeof(line));
    EXPECT_STREQ(line,
                 "DBG-MODULE<0x400000 000001c2 \"/opt/Tovrisk/Agent\" \"\" 0 "
                 "{01020304-0506-0708-090a0b0c0d0e0f10} 0 0>");
    // A zero flags word is left out of the line; a nonzero one follows as a padded hex number.
    module.m_flagsWord = 0x12;
    FormatModuleLine(module, line, sizeof(line));
    EXPECT_THAT(line, ::testing::EndsWith("} 0 0       12>"));

    // The name may stand anywhere in the path, and "TOVRISK" shows that its case does not matter.
    const struct {
        const char* path;
        bool interesting;
    } cases[] = {{"/usr/lib/libOpenGL.so.0", true},       {"/opt/TOVRISK/x", true},
                 {"/System/Library/Extensions/GL", true}, {"/usr/lib/libAGL.so", true},
                 {"/usr/lib/libc.so.6", false},           {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsInterestingModule(c.path), c.interesting) << c.path;
    }
}

TEST(CrashReportMemory, HexRowsEndAtUnreadableMemory) {
    const long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<uint8_t*>(
        mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // The second page cannot be read, so the dump meets the end of readable memory at a known
    // byte.
    mprotect(pages + page, size_t(page), PROT_NONE);
    uint8_t* data = pages + page - 16;
    // The literal is longer than 16 characters; the copy stops after the '5' and just fills the
    // page.
    std::memcpy(data, "ABCD\x01\x02 xyz0123456", 16);
    LinesWriter writer;
    // Twenty bytes need a second row, and that row starts exactly on the closed page.
    WriteHexDump(&writer, reinterpret_cast<uint64_t>(data), 20, false);
    char address[32];
    Format(address, sizeof(address),
           "%08llX: ", static_cast<unsigned long long>(reinterpret_cast<uint64_t>(data)));
    char next[32];
    Format(next, sizeof(next),
           "%08llX: ", static_cast<unsigned long long>(reinterpret_cast<uint64_t>(data + 16)));
    const std::vector<std::string> expected = {
        std::string(address) + "41 42 43 44  01 02 20 78  79 7A 30 31  32 33 34 35  ABCD.. xyz012345",
        std::string(next) + "<can't read from this address>",
    };
    EXPECT_EQ(writer.m_lines, expected);

    LinesWriter ruled;
    // Starting at byte 5 must not shift the rows: the first is still the full row that contains
    // the address.
    WriteHexDump(&ruled, reinterpret_cast<uint64_t>(data) + 5, 4, true);
    ASSERT_EQ(ruled.m_lines.size(), 3u);
    std::string ruler(78, ' ');
    ruler[0] = '*';
    ruler[2] = '=';
    ruler.replace(4, 4, "addr");
    // Marks byte 5 in the ruler. The address takes 10 columns, each earlier byte takes 3, which
    // makes 15, and the gap after the first group of four adds 1, so its two digits stand at 26
    // and 27.
    ruler[10 + 15 + 1] = '*';
    ruler[10 + 15 + 2] = '*';
    // The text column starts at 62: 10 for the address, 48 for sixteen bytes, 3 for the gaps
    // between groups and 1 before the text.
    ruler[62 + 5] = '*';
    EXPECT_EQ(ruled.m_lines[0], ruler);
    EXPECT_EQ(ruled.m_lines[1], expected[0]);
    EXPECT_EQ(ruled.m_lines[2], expected[1]);
    munmap(pages, size_t(page) * 2);

    // The cell holds its own address, so reading through it must succeed and give the same value
    // back.
    uint64_t cell = reinterpret_cast<uint64_t>(&cell);
    EXPECT_TRUE(SafeDereference(&cell));
    EXPECT_EQ(cell, reinterpret_cast<uint64_t>(&cell));
    uint64_t null = 0;
    // A null address must be answered with false, not with a fault.
    EXPECT_FALSE(SafeDereference(&null));
    EXPECT_FALSE(SafeRead(0, 1));
    EXPECT_TRUE(SafeRead(reinterpret_cast<uint64_t>(&cell), sizeof(cell)));
}

}  // namespace
