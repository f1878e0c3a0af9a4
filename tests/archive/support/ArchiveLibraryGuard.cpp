// What the archive library guard keeps and how each piece is put back.
#include "tests/archive/support/ArchiveLibraryGuard.h"

#include <gtest/gtest.h>

#include <optional>

#include "archive/ArcFile.h"
#include "core/file/StreamingServices.h"
#include "core/log/Log.h"

namespace KvTest {
namespace {

using Korvanta::Vessa::ErrorHandlerKind;
using System_Vessa::ArchiveLayer;

// Saves the archive library's process-wide state before each test and restores it afterwards. A
// listener appended during static initialization creates an ArchiveLibraryGuard when a test starts
// and resets it when the test ends. The guard's constructor reads the settings through their
// getters and then redirects the repair log; its destructor hands the saved values to the matching
// setters. Most are kept as plain pointers, so the registered objects must outlive the test.
// Copied serves the text settings, whose getters fill a buffer, and gives an empty string when the
// getter returns false.
std::string Copied(bool (*get)(char*, size_t)) {
    char buffer[1024] = {};
    return get(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Every test of the program runs inside a guard of its own: made before the
// fixture, ended after the fixture is gone.
class GuardEveryTest final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { m_guard.emplace(); }
    void OnTestEnd(const ::testing::TestInfo&) override { m_guard.reset(); }

private:
    // An optional lets the guard begin in one callback and end in another; between tests it is
    // empty.
    std::optional<ArchiveLibraryGuard> m_guard;
};

// The comma expression appends the listener as a side effect of initializing this constant, so
// main needs no call for it. The listener list takes ownership of the new object.
[[maybe_unused]] const bool g_installed =
    (::testing::UnitTest::GetInstance()->listeners().Append(new GuardEveryTest), true);

}  // namespace

ArchiveLibraryGuard::ArchiveLibraryGuard() {
    for (size_t i = 0; i < kLayers; ++i) {
        m_layers[i] = System_Vessa::GetArchiveLayer(static_cast<ArchiveLayer>(i));
    }
    // Keeps the address of the current object and no copy, so the destructor can register the very
    // same one.
    m_services = &Korvanta::Streaming::GetServices();
    for (size_t i = 0; i < kHandlerKinds; ++i) {
        m_handlerClasses[i] = Korvanta::Vessa::GetErrorHandlerClass(static_cast<ErrorHandlerKind>(i));
    }
    m_extended = GetExtendedTableHooks();
    m_attributes = GetAttributesReader();
    m_repairChunk = GetRepairChunkHook();
    m_loadAndVerify = GetLoadAndVerifyHook();
    m_describer = GetArchivedFileDescriber();
    m_replayer = GetWriteCacheReplayer();
    m_changeBeginner = GetArchiveChangeBeginner();
    m_signatureLookup = System_Vessa::GetSignatureLookup();
    m_displayNamer = System_Vessa::GetArchiveDisplayNamer();
    m_patchBaseLookup = System_Vessa::GetPatchBaseLookup();
    m_validationBaseSetter = System_Vessa::GetValidationBaseSetter();
    m_cacheFileCalls = Korvanta::Vessa::GetCacheFileCalls();
    m_detected = Korvanta::Vessa::GetRepairDetectedHook();
    m_failed = Korvanta::Vessa::GetRepairFailedHook();
    m_repaired = Korvanta::Vessa::GetRepairRepairedHook();
    m_mismatchReporter = GetMismatchReporter();
    m_attributeSwitch = GetAttributeStateSwitch();
    m_streamingFlag = Korvanta::Vessa::GetStreamingFlag();
    m_repairDisabled = Korvanta::Vessa::IsRepairOnDemandDisabled();
    m_attributesSkipped = IsReadingAttributesSkipped();
    m_optionWord = *GetOptionWordAddress();
    m_basePath = Copied(GetBasePath);
    m_logFile = Copied(GetArchiveLogFile);
    char directory[1024] = {};
    // The result is kept apart from the text because the destructor passes 0, not an empty path,
    // when no directory was set.
    m_hadRepairLogDirectory =
        Korvanta::Log::GetChannelDirectory(Korvanta::Log::kRepairChannel, directory, sizeof directory);
    m_repairLogDirectory = directory;
    // A member holds this text because the log receives only its address, as an integer; a
    // temporary string would be gone after the call.
    m_repairLogFolderName = m_repairLogFolder.Path().string() + "/";
    // Closing before the change keeps a log opened under the old directory from staying in use
    // during the test.
    Korvanta::Log::CloseAll();
    Korvanta::Log::SetChannelOption(Korvanta::Log::kRepairChannel, Korvanta::Log::kOptionDirectory,
                                    reinterpret_cast<uintptr_t>(m_repairLogFolderName.c_str()));
}

ArchiveLibraryGuard::~ArchiveLibraryGuard() {
    // The logs close while the temporary folder still exists: members such as m_repairLogFolder
    // are destroyed only after this body has run.
    Korvanta::Log::CloseAll();
    Korvanta::Log::SetChannelOption(
        Korvanta::Log::kRepairChannel, Korvanta::Log::kOptionDirectory,
        m_hadRepairLogDirectory ? reinterpret_cast<uintptr_t>(m_repairLogDirectory.c_str()) : 0);
    for (size_t i = 0; i < kLayers; ++i) {
        System_Vessa::RegisterArchiveLayer(static_cast<ArchiveLayer>(i), m_layers[i]);
    }
    Korvanta::Streaming::RegisterServices(m_services);
    for (size_t i = 0; i < kHandlerKinds; ++i) {
        // The constructor reads the class for kPlain as well, but only the other kinds are
        // registered again.
        if (static_cast<ErrorHandlerKind>(i) != ErrorHandlerKind::kPlain) {
            Korvanta::Vessa::RegisterErrorHandlerClass(static_cast<ErrorHandlerKind>(i), m_handlerClasses[i]);
        }
    }
    RegisterExtendedTableHooks(m_extended);
    RegisterAttributesReader(m_attributes);
    RegisterRepairChunk(m_repairChunk);
    RegisterLoadAndVerify(m_loadAndVerify);
    RegisterArchivedFileDescriber(m_describer);
    RegisterWriteCacheReplayer(m_replayer);
    RegisterArchiveChangeBeginner(m_changeBeginner);
    System_Vessa::RegisterSignatureLookup(m_signatureLookup);
    System_Vessa::RegisterArchiveDisplayNamer(m_displayNamer);
    System_Vessa::RegisterPatchBaseLookup(m_patchBaseLookup);
    System_Vessa::RegisterValidationBaseSetter(m_validationBaseSetter);
    Korvanta::Vessa::RegisterCacheFileCalls(m_cacheFileCalls);
    // The three hooks were read one by one but go back in a single call, in the order detected,
    // failed, repaired.
    Korvanta::Vessa::SetRepairReportCallbacks(m_detected, m_failed, m_repaired);
    SetMismatchReporter(m_mismatchReporter);
    SetAttributeStateSwitch(m_attributeSwitch);
    // The flag is stored negated.
    Korvanta::Vessa::SetStreamingFlag(m_streamingFlag ? nullptr : this);
    Korvanta::Vessa::SetRepairOnDemandDisabled(m_repairDisabled);
    // The getter tells whether reading is skipped, the setter whether to read, so the value is
    // turned round: skipped true becomes SetReadAttributes(false).
    SetReadAttributes(!m_attributesSkipped);
    SetGlobalOptionWord(m_optionWord);
    ArcFileSetBasePath(m_basePath.c_str());
    // An empty saved name means that no log file was reported, which is passed on as null; the
    // base path goes back even when it is empty.
    ArcFileSetArchiveLogFile(m_logFile.empty() ? nullptr : m_logFile.c_str());
}

}  // namespace KvTest
