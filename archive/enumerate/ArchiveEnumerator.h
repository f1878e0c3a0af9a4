// The public enumerator calls: open one over an archive (a view enumerates
// its parent below the view's folder), step it, rewind it, close it.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"

namespace Korvanta::Vessa {
class Enumerator;
}

// Flags need 0x2 or 0x4 (else error 87); false for an invalid handle or when
// the archive's names cannot be had (or the folder of a directory archive
// cannot be listed).
bool ArcFileOpenArchiveEnumerator(ArchiveHandle archive, const char* path, uint32_t flags,
                                  Korvanta::Vessa::Enumerator** out);
int32_t ArcFileEnumeratorNext(Korvanta::Vessa::Enumerator* enumerator, char* buffer, uint32_t bufferSize);
bool ArcFileEnumeratorRewind(Korvanta::Vessa::Enumerator* enumerator, const char* path);
// Always true; null is accepted.
bool ArcFileCloseArchiveEnumerator(Korvanta::Vessa::Enumerator* enumerator);
