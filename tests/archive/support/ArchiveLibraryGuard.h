// ArchiveLibraryGuard: keeps every process-wide registration, hook and
// setting of the archive library (its layers in the I/O stack table, the
// streaming services it asks) while it lives and puts them all back at its
// end, whatever the test replaced. Meanwhile the repair log goes into a
// temporary folder of the guard's own. The archive test program runs every
// test inside one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/header/RepairHooks.h"
#include "archive/open/OpenHooks.h"
#include "archive/records/VsaErrorHandler.h"
#include "archive/repair/RepairOnDemand.h"
#include "archive/repair/RepairReports.h"
#include "archive/tables/TableHooks.h"
#include "core/iostack/PushTable.h"
#include "tests/support/TempDir.h"

namespace Korvanta::Streaming {
class Services;
}

namespace KvTest {

class ArchiveLibraryGuard {
public:
    ArchiveLibraryGuard();
    ~ArchiveLibraryGuard();
    ArchiveLibraryGuard(const ArchiveLibraryGuard&) = delete;
    ArchiveLibraryGuard& operator=(const ArchiveLibraryGuard&) = delete;

private:
    static constexpr size_t kLayers = static_cast<size_t>(System_Vessa::ArchiveLayer::kCount);
    static constexpr size_t kHandlerKinds = static_cast<size_t>(Korvanta::Vessa::ErrorHandlerKind::kCount);

    std::array<const System_Vessa::IOLayer*, kLayers> m_layers{};
    Korvanta::Streaming::Services* m_services = nullptr;
    std::array<const Korvanta::Vessa::ErrorHandlerClass*, kHandlerKinds> m_handlerClasses{};
    const ExtendedTableHooks* m_extended = nullptr;
    AttributesReader m_attributes = nullptr;
    RepairChunkHook m_repairChunk = nullptr;
    LoadAndVerifyHook m_loadAndVerify = nullptr;
    ArchivedFileDescriber m_describer = nullptr;
    WriteCacheReplayer m_replayer = nullptr;
    ArchiveChangeBeginner m_changeBeginner = nullptr;
    System_Vessa::SignatureLookup m_signatureLookup = nullptr;
    System_Vessa::ArchiveDisplayNamer m_displayNamer = nullptr;
    System_Vessa::PatchBaseLookup m_patchBaseLookup = nullptr;
    System_Vessa::ValidationBaseSetter m_validationBaseSetter = nullptr;
    const Korvanta::Vessa::CacheFileCalls* m_cacheFileCalls = nullptr;
    Korvanta::Vessa::RepairDetectedHook m_detected = nullptr;
    Korvanta::Vessa::RepairFailedHook m_failed = nullptr;
    Korvanta::Vessa::RepairRepairedHook m_repaired = nullptr;
    MismatchReporter m_mismatchReporter = nullptr;
    void* m_attributeSwitch = nullptr;
    bool m_streamingFlag = false;
    bool m_repairDisabled = false;
    bool m_attributesSkipped = false;
    uint32_t m_optionWord = 0;
    std::string m_basePath;
    std::string m_logFile;
    bool m_hadRepairLogDirectory = false;
    std::string m_repairLogDirectory;
    TempDir m_repairLogFolder;
    std::string m_repairLogFolderName;
};

}  // namespace KvTest
