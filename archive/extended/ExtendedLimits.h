// The bounds on extended tables taken from an archive: what a table body
// may hold before it is refused and the archive falls back to its classic
// tables. Generous for real archives, small enough that a forged count
// cannot ask for an absurd allocation.
#pragma once

#include <cstdint>

// The largest table body (decompressed data) read or built.
constexpr uint64_t kMaxExtendedTableData = uint64_t(1) << 28;
// The most block entries, and the most files a hash table is sized for.
constexpr uint32_t kMaxExtendedTableEntries = uint32_t(1) << 22;
// The widest bit array: room for every array of a table of the largest size.
constexpr uint64_t kMaxBitArrayBits = kMaxExtendedTableData * 8;
