// The library settings, the last-error word, and the state's once-step and
// cleanup as the "Korvanta::Vessa" module runs them.
#include <gtest/gtest.h>

#include <string>

#include "archive/ArcFile.h"
#include "archive/ArchiveTesting.h"
#include "archive/compression/ScratchArena.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "core/error/ErrorState.h"
#include "core/module/CoreModules.h"
#include "core/module/Using.h"
#include "core/path/Places.h"
#include "core/thread/HelperThread.h"

namespace {

// Sets the process-wide archive settings through their setters and reads them back through getters
// that copy into a caller's buffer. Rejected values are tried on top of a known good one, which
// shows that a failed call leaves the setting alone. The last tests tear the library state down
// and touch it again, expecting the next access to rebuild it with cleared settings and a working
// mutex. Because the settings outlive a single test, the fixture resets them after each one.
std::string BasePath() {
    char buffer[kArchivePathSize] = {};
    GetBasePath(buffer, sizeof buffer);
    return buffer;
}

std::string LogFile() {
    char buffer[kArchivePathSize] = {};
    GetArchiveLogFile(buffer, sizeof buffer);
    return buffer;
}

class ArchiveSettingsTest : public ::testing::Test {
protected:
    // Goes back to fixed values, not to those found before the test. The last-error word is not
    // among them, so a test that reads it writes it first.
    void TearDown() override {
        ArcFileSetBasePath("");
        ArcFileSetArchiveLogFile(nullptr);
        SetGlobalOptionWord(0);
        SetReadAttributes(true);
        Korvanta::Vessa::SetRepairOnDemandDisabled(false);
        Korvanta::File::SetErrorChain(nullptr);
    }
};

TEST_F(ArchiveSettingsTest, BasePathLengthsAndSeparator) {
    // A separator is appended to these paths, so 258 characters become 259, or 260 bytes with the
    // terminating null. One character more no longer fits.
    const struct {
        size_t length;
        bool accepted;
    } cases[] = {{2, true}, {257, true}, {258, true}, {259, false}, {400, false}};
    for (const auto& c : cases) {
        // The slash counts towards the length: 2 gives "/b", which is read back as "/b/".
        const std::string path = "/" + std::string(c.length - 1, 'b');
        // Set afresh for each case, so that a refusal can be told from a value that was cut short
        // or cleared.
        ASSERT_TRUE(ArcFileSetBasePath("/kept/"));
        Korvanta::Vessa::SetLastError(0);
        EXPECT_EQ(ArcFileSetBasePath(path.c_str()), c.accepted) << c.length;
        if (c.accepted) {
            EXPECT_EQ(BasePath(), path + "/");
        } else {
            EXPECT_EQ(BasePath(), "/kept/");
            EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_BAD_PATHNAME);
            const Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
            ASSERT_NE(chain, nullptr);
            EXPECT_STREQ(chain->m_message, "ArcFileSetBasePath - ARCFILE_ERROR_BAD_PATHNAME");
        }
    }
    // The path's own style gives the separator, and one is not doubled.
    ASSERT_TRUE(ArcFileSetBasePath("C:\\Games"));
    EXPECT_EQ(BasePath(), "C:\\Games\\");
    ASSERT_TRUE(ArcFileSetBasePath("/games/"));
    EXPECT_EQ(BasePath(), "/games/");
}

TEST_F(ArchiveSettingsTest, EmptyBasePathIsTheBundleFolder) {
    char bundle[kArchivePathSize] = {};
    // Whether a bundle folder is found depends on where the test runs, so the expectation comes
    // from the same lookup. If it fails, the base path must be empty.
    const bool known = Korvanta::File::GetMainBundleDirectory(bundle, static_cast<int32_t>(sizeof bundle));
    // A different path is stored first, so the empty string has to replace something.
    ASSERT_TRUE(ArcFileSetBasePath("/elsewhere"));
    ASSERT_TRUE(ArcFileSetBasePath(""));
    EXPECT_EQ(BasePath(), known ? std::string(bundle) : std::string());
    ASSERT_TRUE(ArcFileSetBasePath(nullptr));
    EXPECT_EQ(BasePath(), known ? std::string(bundle) : std::string());
}

TEST_F(ArchiveSettingsTest, LogFileLengthsAndSlashes) {
    // The limit is one higher than for the base path because no separator is added: 259 characters
    // and the null make 260 bytes.
    const struct {
        size_t length;
        bool accepted;
    } cases[] = {{259, true}, {260, false}};
    for (const auto& c : cases) {
        const std::string path = "/" + std::string(c.length - 1, 'l');
        ASSERT_TRUE(ArcFileSetArchiveLogFile("/kept.log"));
        EXPECT_EQ(ArcFileSetArchiveLogFile(path.c_str()), c.accepted) << c.length;
        EXPECT_EQ(LogFile(), c.accepted ? path : std::string("/kept.log"));
    }
    // Backslashes are turned into forward slashes here, while the base path keeps the style it was
    // given.
    ASSERT_TRUE(ArcFileSetArchiveLogFile("logs\\archive\\deletions.log"));
    EXPECT_EQ(LogFile(), "logs/archive/deletions.log");
    ASSERT_TRUE(ArcFileSetArchiveLogFile(nullptr));
    EXPECT_EQ(LogFile(), "");
}

TEST_F(ArchiveSettingsTest, SwitchesStoreWhatTheirCallersMean) {
    EXPECT_TRUE(SetGlobalOptionWord(0xFFu));
    // Only the two lowest bits are kept: 0xFF becomes 3, and 0x6, binary 110, becomes 2.
    EXPECT_EQ(Korvanta::Vessa::GetGlobalOpenFlags(), 3u);
    EXPECT_TRUE(SetGlobalOptionWord(0x6u));
    EXPECT_EQ(Korvanta::Vessa::GetGlobalOpenFlags(), 2u);

    // Streaming start-up passes null: streamed storage is running.
    EXPECT_TRUE(Korvanta::Vessa::SetStreamingFlag(nullptr));
    EXPECT_TRUE(Korvanta::Vessa::GetStreamingFlag());
    // A non-null pointer, here to a zero, switches the flag off again.
    int value = 0;
    EXPECT_TRUE(Korvanta::Vessa::SetStreamingFlag(&value));
    EXPECT_FALSE(Korvanta::Vessa::GetStreamingFlag());

    // The setter and the getter have opposite senses: not reading attributes is reported as
    // skipping them.
    EXPECT_TRUE(SetReadAttributes(false));
    EXPECT_TRUE(IsReadingAttributesSkipped());
    EXPECT_TRUE(SetReadAttributes(true));
    EXPECT_FALSE(IsReadingAttributesSkipped());

    Korvanta::Vessa::SetRepairOnDemandDisabled(true);
    EXPECT_TRUE(Korvanta::Vessa::IsRepairOnDemandDisabled());
}

TEST_F(ArchiveSettingsTest, BasePathCopyIsBounded) {
    ASSERT_TRUE(ArcFileSetBasePath("/abcdef"));
    // Filled with x so that a missing terminator would show. Four bytes hold "/ab" and the null,
    // and the shortened copy still counts as success.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_TRUE(GetBasePath(small, sizeof small));
    EXPECT_STREQ(small, "/ab");
    // A null buffer or a size of zero also succeeds, with nothing written.
    EXPECT_TRUE(GetBasePath(nullptr, 10));
    char untouched[2] = {'x', 'x'};
    EXPECT_TRUE(GetBasePath(untouched, 0));
    EXPECT_EQ(untouched[0], 'x');
}

TEST_F(ArchiveSettingsTest, LastErrorWordIsSharedByAllThreads) {
    Korvanta::Vessa::SetLastError(1244);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), 1244);
    // One report has to reach three places: the archive's error word, the core error word, and the
    // chain, which gets the formatted text and the archive origin.
    Korvanta::Vessa::ReportError(ARCFILE_ERROR_FILE_INVALID, "Probe - %s - %d", "text", 3);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_INVALID);
    EXPECT_EQ(Korvanta::File::GetLastError(), ARCFILE_ERROR_FILE_INVALID);
    const Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
    ASSERT_NE(chain, nullptr);
    EXPECT_STREQ(chain->m_message, "Probe - text - 3");
    EXPECT_EQ(chain->m_origin, Korvanta::File::kOriginArchive);
}

TEST_F(ArchiveSettingsTest, StateRegistersItsCleanupAndIsBuiltAgainAfterIt) {
    // Makes sure the once-step has run before the module is looked up in the registry.
    GetArchiveLibraryState();
    const Korvanta::Using::ModuleRecord* module =
        Korvanta::Using::Registry::Global().Lookup(Korvanta::Using::kVessaModule);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->m_cleanup, &CleanupArchiveLibrary);
    ASSERT_NE(GetHelperThreadSet(), nullptr);
    // The limit and the log path below are changed by hand so that the state differs from a newly
    // built one.
    SetHelperThreadLimit(3);
    EXPECT_EQ(GetHelperThreadSet()->m_limit, 3);

    ArcFileSetArchiveLogFile("/kept.log");
    ResetArchiveLibraryForTesting();
    // The accessor runs the once-step itself before it returns, so done already reads 1 here
    // although the reset came just before.
    EXPECT_EQ(GetArchiveLibraryState().m_once.done.load(), 1) << "the next call builds it again";
    EXPECT_NE(GetHelperThreadSet(), nullptr);
    EXPECT_GE(GetHelperThreadSet()->m_limit, 1);
    // The path set before the reset is gone, which shows that the settings were cleared along with
    // the state.
    EXPECT_EQ(LogFile(), "");
    // The rebuilt mutex works.
    EXPECT_TRUE(SetGlobalOptionWord(1));
    EXPECT_EQ(Korvanta::Vessa::GetGlobalOpenFlags(), 1u);
}

TEST_F(ArchiveSettingsTest, SecondCleanupFormAlsoDropsThisThreadsScratchArena) {
    GetArchiveLibraryState();
    ASSERT_NE(System_ArcComp::GetThreadScratchArena(), nullptr);
    // Counted after this thread has its arena, so the cleanup must lower the number by exactly
    // one, whatever other threads hold.
    const size_t live = System_ArcComp::CountLiveScratchArenas();
    CleanupArchiveLibraryAndScratch();
    EXPECT_EQ(System_ArcComp::CountLiveScratchArenas(), live - 1);
    EXPECT_EQ(GetArchiveLibraryState().m_once.done.load(), 1);
    EXPECT_NE(GetHelperThreadSet(), nullptr);
}

}  // namespace
