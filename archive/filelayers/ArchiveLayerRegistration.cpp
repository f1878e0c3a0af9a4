// The registration of the archive file and attribute layers at start-up.
#include "archive/filelayers/ArchiveLayerRegistration.h"

#include "archive/filelayers/ArchiveFileLayer.h"
#include "archive/filelayers/AttributeLayer.h"
#include "archive/handles/ArchiveLastError.h"
#include "core/iostack/PushTable.h"
#include "core/iostack/RecordCreators.h"

namespace System_Vessa {

void RegisterArchiveFileLayers() {
    RegisterArchiveLayer(ArchiveLayer::kArchiveFile, &ArchiveFileLayer::kTemplate);
    RegisterArchiveLayer(ArchiveLayer::kAttribute, &AttributeLayer::kTemplate);
    SetArchiveErrorSetter(Korvanta::Vessa::SetLastError);
}

namespace {

// The push table's places and the setter are constant-initialised atomics,
// so this may run before or after any other initialiser.
[[maybe_unused]] const bool g_registered = [] {
    RegisterArchiveFileLayers();
    return true;
}();

}  // namespace

}  // namespace System_Vessa
