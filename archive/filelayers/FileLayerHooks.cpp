// The registered hooks of the file layers and their defaults.
#include "archive/filelayers/FileLayerHooks.h"

#include <atomic>

#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "core/string/Copy.h"

namespace System_Vessa {
namespace {

// Holds four replaceable function pointers through which the file layers call into other parts of
// the library, and supplies the behaviour used while a pointer is null. Registration stores with
// release order and every use loads with acquire order, so a thread that sees a hook also sees
// what was written before it was registered. The null starting values are constant-initialised, so
// static initialisers elsewhere can register in any order.
std::atomic<SignatureLookup> g_signatureLookup{nullptr};
std::atomic<ArchiveDisplayNamer> g_displayNamer{nullptr};
std::atomic<PatchBaseLookup> g_patchBaseLookup{nullptr};
std::atomic<ValidationBaseSetter> g_validationBaseSetter{nullptr};

}  // namespace

void RegisterSignatureLookup(SignatureLookup lookup) {
    g_signatureLookup.store(lookup, std::memory_order_release);
}

void RegisterArchiveDisplayNamer(ArchiveDisplayNamer namer) {
    g_displayNamer.store(namer, std::memory_order_release);
}

void RegisterPatchBaseLookup(PatchBaseLookup lookup) {
    g_patchBaseLookup.store(lookup, std::memory_order_release);
}

void RegisterValidationBaseSetter(ValidationBaseSetter setter) {
    g_validationBaseSetter.store(setter, std::memory_order_release);
}

SignatureLookup GetSignatureLookup() {
    return g_signatureLookup.load(std::memory_order_acquire);
}

ArchiveDisplayNamer GetArchiveDisplayNamer() {
    return g_displayNamer.load(std::memory_order_acquire);
}

PatchBaseLookup GetPatchBaseLookup() {
    return g_patchBaseLookup.load(std::memory_order_acquire);
}

ValidationBaseSetter GetValidationBaseSetter() {
    return g_validationBaseSetter.load(std::memory_order_acquire);
}

bool FindFileSignature(ArchiveRecord* archive, const char* name, uint8_t signature[16]) {
    // One load into a local serves both the test and the call, so a concurrent registration of
    // null cannot slip between them.
    SignatureLookup lookup = g_signatureLookup.load(std::memory_order_acquire);
    return lookup != nullptr && archive != nullptr && lookup(archive, name, signature);
}

bool GetArchiveDisplayName(ArchiveHandle handle, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return false;
    }
    // A registered namer decides the result alone; the default below is not tried when it returns
    // false.
    if (ArchiveDisplayNamer namer = g_displayNamer.load(std::memory_order_acquire)) {
        return namer(handle, buffer, size);
    }
    // Leaves an empty string for the caller if the handle does not resolve.
    buffer[0] = '\0';
    ArchiveRecord* archive = GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), true);
    if (archive == nullptr) {
        return false;
    }
    // The name belongs to the archive record, so it is copied out before the reference is
    // released.
    Korvanta::String::Copy(buffer, archive->m_name, size);
    ReleaseArchivePtr(archive);
    return true;
}

bool FindPatchBase(const FileRecord* record, const FileRecord** base) {
    PatchBaseLookup lookup = g_patchBaseLookup.load(std::memory_order_acquire);
    // With no lookup, base is left untouched. BuildMismatchReport takes false as the end of the
    // chain, and true with a null base as a broken link.
    return lookup != nullptr && lookup(record, base);
}

void SetValidationBase(FileRecord* validationRecord, int64_t baseOffset) {
    // Without a setter the call does nothing.
    if (ValidationBaseSetter setter = g_validationBaseSetter.load(std::memory_order_acquire)) {
        setter(validationRecord, baseOffset);
    }
}

}  // namespace System_Vessa
