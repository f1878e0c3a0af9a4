// Repair attempts for a damaged archive header of a streamed archive: the
// damaged range is fetched again, and a version 3 header is re-read until
// its MD5 holds.
#pragma once

#include <cstdint>

class HeaderScanWindow;
struct HArcFile;

// Through repair on demand when the file is streamed and its local storage
// is writable; otherwise the repair log says the storage is read-only.
bool RepairArchiveRange(HArcFile* file, int64_t offset, uint32_t length);

// A header that did not validate: the window's range is repaired when it
// holds at least 32 bytes.
bool HandleVSAHeaderError(HArcFile* file, int64_t offset, uint32_t length);

// A version 3 header at headerPosition whose MD5 failed: the window's range
// is repaired and re-read into the window up to 3 times, until the header
// there has version 2 or above, 208 bytes or more and a matching MD5.
bool HandleVSAHeaderV3Error(HArcFile* file, HeaderScanWindow* window, uint64_t headerPosition);

// The header's own MD5 (of its first 192 bytes) matches the one it stores.
bool IsHeaderHashValid(const uint8_t* header);
