// Where the archive file and attribute layers and the record creators reach
// code that lives with other parts of the library: the signature map, the
// archive display names, the bases of patched files and the chunk-validation
// state. Until each registers, the layers behave as without it: no file has
// a stored signature, an archive is shown by its name, no file is patched,
// and there is no validation state to place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/handles/ArchiveHandle.h"

struct ArchiveRecord;
struct FileRecord;

namespace System_Vessa {

// The signature the archive's signature map keeps for the name (the caller
// holds the archive lock); false when there is none.
using SignatureLookup = bool (*)(ArchiveRecord* archive, const char* name, uint8_t signature[16]);
// The archive's display name, bounded by size and terminated; false (and
// "") for an invalid handle.
using ArchiveDisplayNamer = bool (*)(ArchiveHandle handle, char* buffer, size_t size);
// For a patched record: true with its base record, null when the link is
// broken. False for a record that is not patched: the chain ends there.
using PatchBaseLookup = bool (*)(const FileRecord* record, const FileRecord** base);
// Places a chunk-validation record's state at the base offset where the
// file's stored bytes begin in the archive's file.
using ValidationBaseSetter = void (*)(FileRecord* validationRecord, int64_t baseOffset);

// Each may be null (the behaviour above).
void RegisterSignatureLookup(SignatureLookup lookup);
void RegisterArchiveDisplayNamer(ArchiveDisplayNamer namer);
void RegisterPatchBaseLookup(PatchBaseLookup lookup);
void RegisterValidationBaseSetter(ValidationBaseSetter setter);
SignatureLookup GetSignatureLookup();
ArchiveDisplayNamer GetArchiveDisplayNamer();
PatchBaseLookup GetPatchBaseLookup();
ValidationBaseSetter GetValidationBaseSetter();

// The calls, through what is registered.
bool FindFileSignature(ArchiveRecord* archive, const char* name, uint8_t signature[16]);
bool GetArchiveDisplayName(ArchiveHandle handle, char* buffer, size_t size);
bool FindPatchBase(const FileRecord* record, const FileRecord** base);
void SetValidationBase(FileRecord* validationRecord, int64_t baseOffset);

}  // namespace System_Vessa
