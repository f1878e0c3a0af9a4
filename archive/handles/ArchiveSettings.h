// The archive library's settings: option word, streaming, repair and
// attribute switches, the base path for relative archive names and the
// archive log file. Each is guarded by the library mutex.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Vessa {

// Bits 0 and 1 of the option word: the lookup flags of the open calls that
// search all archives.
uint32_t GetGlobalOpenFlags();
// The flag becomes the negation of the value: streaming start-up passes null.
bool SetStreamingFlag(const void* value);
bool GetStreamingFlag();
void SetRepairOnDemandDisabled(bool value);
bool IsRepairOnDemandDisabled();

}  // namespace Korvanta::Vessa

bool SetGlobalOptionWord(uint32_t value);
// Reading "(attributes)" is skipped while the value given last was false.
bool SetReadAttributes(bool value);
bool IsReadingAttributesSkipped();
// Copies the base path, bounded by size; nothing for a null buffer or size 0.
bool GetBasePath(char* buffer, size_t size);
// Copies the archive log file's path ("" for none), bounded by size.
bool GetArchiveLogFile(char* buffer, size_t size);

// An empty path takes the main bundle's directory (or "" when there is
// none); a path of 259 characters or more fails with 161; any other is kept
// ending in one separator of its own style.
bool ArcFileSetBasePath(const char* path);
// Null clears the log file; a path of 260 characters or more fails with 161;
// any other is kept with every '\\' turned into '/'.
bool ArcFileSetArchiveLogFile(const char* path);
