// The fatal-error texts, the description of faults, the handler table and
// the installation with and without "DisableExceptionHandler".
#include "core/crash/FatalError.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "platform/CrashSignals.h"
#include "platform/PlatformTesting.h"
#include "platform/SpecialFolders.h"
#include "platform/UserDefaults.h"
#include "tests/core/crash/CrashTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvanta::Debug;
using KvCrashTest::FatalStateGuard;
using ::testing::HasSubstr;

// The four rows fit 19000011 + (a mod 100) * 10000 + (b mod 10) * 100. For 115 and 23 that is
// 19000011 + 150000 + 300 = 19150311, so larger values wrap within their digits instead of
// spilling into the neighbouring ones.
TEST(FatalErrorTexts, ProjectNumbers) {
    const struct {
        int32_t a, b, expected;
    } cases[] = {{15, 0, 19150011}, {115, 23, 19150311}, {0, 0, 19000011}, {99, 9, 19990911}};
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeProjectNumber(c.a, c.b), c.expected) << c.a << "," << c.b;
    }
}

// Which code selects the name depends on the exception: the first one for bad access and bad
// instruction, the second one for arithmetic. Bad access also prints both codes in hex, padded to
// eight digits but not cut to them, as 7f0012345678 shows. A code without a name (13 for bad
// access, 9 for arithmetic) just drops the name, and with a count of 1 bad access prints no codes
// even though the array holds them.
TEST(FatalErrorTexts, ExceptionDescriptions) {
    const struct {
        int32_t exception;
        int64_t codes[2];
        uint32_t count;
        const char* expected;
    } cases[] = {
        {1, {1, 0x1c}, 2, "EXC_BAD_ACCESS KERN_INVALID_ADDRESS 00000001 0000001c"},
        {1, {2, 0x7f0012345678}, 2, "EXC_BAD_ACCESS KERN_PROTECTION_FAILURE 00000002 7f0012345678"},
        {1, {13, 0}, 2, "EXC_BAD_ACCESS 0000000d 00000000"},
        {1, {1, 0}, 1, "EXC_BAD_ACCESS"},
        {2, {1, 0}, 2, "EXC_BAD_INSTRUCTION EXC_I386_INVOP"},
        {2, {13, 0}, 2, "EXC_BAD_INSTRUCTION"},
        {3, {0, 1}, 2, "EXC_ARITHMETIC EXC_I386_DIV"},
        {3, {0, 8}, 2, "EXC_ARITHMETIC EXC_I386_SSEEXTERR"},
        {3, {0, 9}, 2, "EXC_ARITHMETIC"},
        {4, {}, 0, "EXC_EMULATION"},
        {9, {}, 0, "EXC_RPC_ALERT"},
        {0, {}, 0, "UNKNOWN EXCEPTION"},
        {10, {}, 0, "UNKNOWN EXCEPTION"},
    };
    for (const auto& c : cases) {
        char text[256];
        DescribeException(text, sizeof(text), c.exception, c.codes, c.count);
        EXPECT_STREQ(text, c.expected);
    }
}

// Every case passes the address 0x1c, so the expected codes show where it ends up: second for bad
// access, first for arithmetic, and nowhere for illegal instructions, whose second code is 0. In
// the arithmetic rows the second code is the one DescribeException names, so FPE_INTDIV gives 1
// and reads as EXC_I386_DIV, while FPE_FLTDIV gives 8 and reads as EXC_I386_SSEEXTERR.
TEST(FatalErrorTexts, FaultSignalsBecomeExceptions) {
    const struct {
        int signal, code;
        int32_t exception;
        int64_t first, second;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, kExcBadAccess, kKernInvalidAddress, 0x1c},
        {SIGSEGV, SEGV_ACCERR, kExcBadAccess, kKernProtectionFailure, 0x1c},
        {SIGSEGV, SI_KERNEL, kExcBadAccess, kExcI386Gpflt, 0x1c},
        {SIGBUS, BUS_ADRERR, kExcBadAccess, kKernMemoryError, 0x1c},
        {SIGBUS, BUS_ADRALN, kExcBadAccess, kExcI386Alignflt, 0x1c},
        {SIGILL, ILL_ILLOPN, kExcBadInstruction, kExcI386Invop, 0},
        {SIGILL, ILL_PRVOPC, kExcBadInstruction, kExcI386Gpflt, 0},
        {SIGFPE, FPE_INTDIV, kExcArithmetic, 0x1c, 1},
        {SIGFPE, FPE_INTOVF, kExcArithmetic, 0x1c, 2},
        {SIGFPE, FPE_FLTDIV, kExcArithmetic, 0x1c, 8},
    };
    for (const auto& c : cases) {
        const ExceptionCodes codes = ExceptionFromSignal(c.signal, c.code, 0x1c);
        EXPECT_EQ(codes.m_exception, c.exception) << c.signal << "/" << c.code;
        EXPECT_EQ(codes.m_count, 2u);
        EXPECT_EQ(codes.m_codes[0], c.first) << c.signal << "/" << c.code;
        EXPECT_EQ(codes.m_codes[1], c.second) << c.signal << "/" << c.code;
    }
}

// Fills a record by hand, without raising an error, and compares the two texts built from it. The
// error line is the location, the line number in brackets if there is one, the low half of the
// kind, and the title.
TEST(FatalErrorTexts, ErrorLineAndCriticalText) {
    FatalStateGuard guard;
    struct Case {
        uint32_t kind;
        const char* location;
        int32_t line;
        const char* message;
        bool withRegisters;
        const char* errorLine;
        const char* criticalText;
    };
    const Case cases[] = {
        {kErrorKindFatalException, "short exception", -1, "EXC_BAD_ACCESS", true,
         "short exception : error 1: ERROR #1 (0x13370001) Fatal Exception",
         "This application has encountered a critical error:\n\nERROR #1 (0x13370001) Fatal Exception\n"
         "Program:\t/b/App.app\nException:\tshort exception\n\nEXC_BAD_ACCESS\n\nCrashed "
         "Thread:\t0x00000123\n"},
        {kErrorKindAssertionFailure, "src/a.cpp", 42, "x > 0", false,
         "src/a.cpp(42) : error 2: ERROR #2 (0x13370002) Assertion Failure",
         "This application has encountered a critical error:\n\nERROR #2 (0x13370002) Assertion Failure\n"
         "Program:\t/b/App.app\nFile:\tsrc/a.cpp\nLine:\t42\nExpression:\tx > 0\n"},
        {0x13370005, nullptr, 0, nullptr, false, " : error 5: ERROR #5 (0x13370005) Unknown Error",
         "This application has encountered a critical error:\n\nERROR #5 (0x13370005) Unknown Error\n"
         "Program:\t/b/App.app\nException:\t\n\n\n\n"},
    };
    RegisterDump dump;
    ClearRegisterDump(&dump);
    dump.m_thread = 0x123;
    for (const Case& c : cases) {
        FatalErrorRecord* record = BeginFatalError(c.kind);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(BeginFatalError(c.kind), nullptr);  // held
        // Checked before the fields are filled. In the third round this also shows that the 42
        // stored by the second round does not survive into a newly begun record.
        EXPECT_EQ(record->m_line, -1);
        EXPECT_EQ(record->m_exitCode, 1);
        record->m_location = c.location;
        record->m_line = c.line;
        record->m_message = c.message;
        record->m_registers = c.withRegisters ? &dump : nullptr;
        std::strcpy(record->m_work->m_bundlePath, "/b/App.app");
        // The formatters take the bundle path and the title from the work buffers, so the test has
        // to supply both first. The number in the title is the low 16 bits of the kind: 0x13370005
        // & 0xFFFF is 5.
        Format(record->m_work->m_title, sizeof(record->m_work->m_title), "ERROR #%u (0x%08x) %s",
               c.kind & 0xFFFF, c.kind, ErrorKindName(c.kind));
        FormatErrorLine(record);
        FormatCriticalErrorText(record);
        EXPECT_STREQ(record->m_work->m_errorLine, c.errorLine);
        EXPECT_STREQ(record->m_work->m_criticalText, c.criticalText);
        // There is one record to hold at a time, so without this release BeginFatalError would
        // return null in the next round.
        EndFatalError(record);
    }
    // The error line keeps 127 characters of the location and fits 128 bytes.
    FatalErrorRecord* record = BeginFatalError(kErrorKindFatalException);
    const std::string longLocation(300, 'l');
    // The record is given a pointer into longLocation, so the string has to stay alive until the
    // line has been formatted.
    record->m_location = longLocation.c_str();
    FormatErrorLine(record);
    EXPECT_EQ(std::string(record->m_work->m_errorLine), std::string(127, 'l'));
    EndFatalError(record);
}

// The handler table belongs to the whole process, so the guard must empty it first; entries left
// by another test would make the loop fail before it reaches the limit.
TEST(FatalHandlers, FifteenEntriesAtMost) {
    FatalStateGuard guard;
    for (size_t i = 0; i < kMaxFatalHandlers; ++i) {
        EXPECT_TRUE(AddFatalHandlerAlways([](FatalErrorRecord*) {}));
    }
    // Both ways of adding share one table: it was filled through AddFatalHandlerAlways, and now
    // AddFatalHandler is refused as well. The refusal leaves the count as it was.
    EXPECT_FALSE(AddFatalHandler([](FatalErrorRecord*) {}, AlwaysFilter));
    EXPECT_EQ(FatalHandlerCount(), kMaxFatalHandlers);
}

TEST(FatalHandlers, SameLocationFilterAnswersForARepeat) {
    FatalStateGuard guard;
    FatalErrorRecord first{};
    first.m_location = "a.cpp";
    first.m_line = 3;
    FatalErrorRecord other = first;
    other.m_line = 4;
    EXPECT_FALSE(SameLocationFilter(&first));
    EXPECT_TRUE(SameLocationFilter(&first));
    EXPECT_FALSE(SameLocationFilter(&other));
    EXPECT_FALSE(SameLocationFilter(&first));
}

// Without the claim, the error could end the process with the exit code 5 passed last. The hook's
// true makes RaiseFatalError return true instead, and the record must be free again afterwards.
TEST(FatalHandlers, TheSequenceRunsOnceAndAClaimHookTakesTheError) {
    FatalStateGuard guard;
    SetFatalHook(kHookClaim, [](FatalErrorRecord*) { return true; });
    EXPECT_TRUE(RaiseFatalError(kErrorKindAssertionFailure, "f.cpp", 1, "x", 0, 5));
    EXPECT_NE(BeginFatalError(kErrorKindFatalException), nullptr);  // released again
}

// The disabled installation registers the handlers but leaves the faults alone.
TEST(FatalHandlers, DisableFlagSkipsTheFaultHandlersOnly) {
    FatalStateGuard guard;
    KvTest::TempDir temp;
    Korvanta::Platform::SetFolderRootForTesting(temp.Path().c_str());
    // Declared after temp and so destroyed before it: the override is gone before the directory
    // object is, also when an ASSERT leaves the test early.
    struct RootGuard {
        ~RootGuard() { Korvanta::Platform::SetFolderRootForTesting(nullptr); }
    } rootGuard;
    ASSERT_TRUE(Korvanta::Platform::SetUserDefault(kDisableExceptionHandlerKey, "YES"));
    struct sigaction before {};
    // A null new action only reads the current one. Comparing before with after works whatever
    // handler the process already had, such as one set by a sanitizer.
    sigaction(SIGSEGV, nullptr, &before);
    CrashReporterConfiguration config{};
    std::strcpy(config.m_productName, "Korvanta Setup");
    config.m_buildNumber = 7;
    InstallExceptionHandling(&config);
    EXPECT_FALSE(Korvanta::Platform::CrashSignalsInstalled());
    EXPECT_EQ(Korvanta::Platform::CrashHandlerThread(), 0);
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
    EXPECT_EQ(FatalHandlerCount(), 3u);
    EXPECT_STREQ(ProcessCrashConfiguration().m_productName, "Korvanta Setup");
    char header[128];
    ASSERT_TRUE(WriteProjectHeader(header, sizeof(header)));
    // The project number is 0 because the configuration was zero-initialised and only the name and
    // build were set.
    EXPECT_STREQ(header, "Project: 0\nBuild: 7\nProject Name: Korvanta Setup\n\n");
    // A second installation changes nothing; the reporter path is refreshed alone.
    CrashReporterConfiguration later{};
    std::strcpy(later.m_productName, "Other");
    std::strcpy(later.m_reporterPath, "/r");
    InstallExceptionHandling(&later);
    SetReporterConfiguration(&later);
    EXPECT_EQ(FatalHandlerCount(), 3u);
    EXPECT_STREQ(ProcessCrashConfiguration().m_productName, "Korvanta Setup");
    EXPECT_STREQ(ProcessCrashConfiguration().m_reporterPath, "/r");
}

// The executable itself is never created, so the bundle folder must come from the path alone: the
// folder that holds Setup.app. The reporter is then looked for inside another application in that
// same folder.
TEST(FatalHandlers, ConfigurationFindsTheReporterBesideTheBundle) {
    FatalStateGuard guard;
    KvTest::TempDir temp;
    const fs::path executable = temp.Path() / "Setup.app/Contents/MacOS/Setup";
    const fs::path reporter =
        temp.Path() / "Aldermoor.app/Contents/Resources/Error Reporter.app/Contents/MacOS/Error Reporter";
    Korvanta::Platform::SetExecutablePathForTesting(executable.c_str());
    struct PathGuard {
        ~PathGuard() { Korvanta::Platform::SetExecutablePathForTesting(nullptr); }
    } pathGuard;
    CrashReporterConfiguration config;
    // Fills the structure with a non-zero pattern, so that the empty build kind and reporter path
    // below prove that ConfigureCrashReporter writes these fields and does not merely leave them
    // alone.
    std::memset(&config, 0x55, sizeof(config));
    ConfigureCrashReporter(&config, std::string(100, 'p').c_str(), 19150011, 12);
    EXPECT_EQ(std::string(config.m_productName), std::string(63, 'p'));
    EXPECT_EQ(config.m_buildKind[0], '\0');
    EXPECT_EQ(config.m_projectNumber, 19150011);
    EXPECT_STREQ(config.m_bundleFolder, temp.Path().c_str());
    EXPECT_STREQ(config.m_reporterPath, "");  // not there yet
    fs::create_directories(reporter.parent_path());
    // A one-byte file without execute permission is enough for the lookup to succeed.
    std::ofstream(reporter) << "x";
    ConfigureCrashReporter(&config, "Korvanta Setup", 19150011, 12);
    EXPECT_STREQ(config.m_reporterPath, reporter.c_str());

    char found[1024];
    const fs::path debugReporter = temp.Path() / "Error Reporter D.app/Contents/MacOS/Error Reporter D";
    const char* const names[] = {"Error Reporter.app", "Error Reporter D.app"};
    // The nested reporter already exists here, yet nothing is found: the search looks for the
    // names directly in the given folder. The uninitialised buffer must come back as an empty
    // string.
    FindFirstBundle(found, names, 2, temp.Path().c_str());
    EXPECT_STREQ(found, "");
    fs::create_directories(debugReporter.parent_path());
    std::ofstream(debugReporter) << "x";
    // The first name is still missing, so the search moves on to the second and returns the
    // executable inside that bundle, not the bundle's own path.
    FindFirstBundle(found, names, 2, temp.Path().c_str());
    EXPECT_STREQ(found, debugReporter.c_str());
}

// A fatal error with the default handlers ends the process with the record's
// exit code after writing its report; without an "Errors" folder the report
// goes into the bundle's folder itself.
TEST(FatalHandlers, ReportGoesIntoTheBundleFolderWhenErrorsCannotBeMade) {
    FatalStateGuard guard;
    KvTest::TempDir temp;
    const fs::path executable = temp.Path() / "Setup.app/Contents/MacOS/Setup";
    // A regular file already holds the name, so a folder called "Errors" cannot be created.
    std::ofstream(temp.Path() / "Errors") << "a file where the folder would go";
    // The statement runs in a child process, so the path override, the added handlers and the exit
    // do not touch this one and need no undoing. The report it wrote stays on disk for the checks
    // below.
    EXPECT_EXIT(
        {
            Korvanta::Platform::SetExecutablePathForTesting(executable.c_str());
            AddDefaultFatalHandlers();
            RaiseFatalError(kErrorKindAssertionFailure, "f.cpp", 9, "ok()", 0, 3);
        },
        ::testing::ExitedWithCode(3), "");
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(temp.Path())) {
        // The blocking "Errors" file has no extension and is passed over, so the count covers
        // reports alone.
        if (entry.path().extension() == ".txt") {
            reports.push_back(entry.path());
        }
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0].filename().string(), ::testing::EndsWith(" Error.txt"));
    std::ifstream in(reports[0]);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_THAT(text.str(), HasSubstr("File:\tf.cpp\r\nLine:\t9\r\nExpression:\tok()\r\n"));
    EXPECT_THAT(text.str(), HasSubstr("    Stack Trace (Manual)\r\n"));
    // The error was raised by a call and not by a fault, so there are no registers to print and
    // the stack trace is marked as manual.
    EXPECT_THAT(text.str(), ::testing::Not(HasSubstr("x86 Registers")));
}

}  // namespace
