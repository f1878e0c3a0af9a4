// The block flags of a block entry: how a file is stored and what it is.
#pragma once

#include <cstdint>

constexpr uint32_t kBlockImploded = 0x00000100;        // explode decoder
constexpr uint32_t kBlockCompressed = 0x00000200;      // a method byte per sector
constexpr uint32_t kBlockStorageMask = 0x0000FF00;     // any bit: stored in sectors
constexpr uint32_t kBlockEnciphered = 0x00010000;
constexpr uint32_t kBlockCipherMask = 0x000F0000;      // any bit reads as enciphered
constexpr uint32_t kBlockAdjustedKey = 0x00020000;     // key adjusted by position and size
constexpr uint32_t kBlockPatch = 0x00100000;
constexpr uint32_t kBlockPatchMask = 0x00F00000;       // any bit adds the patch layers
constexpr uint32_t kBlockSingleUnit = 0x01000000;      // one sector holds the whole file
constexpr uint32_t kBlockDeletionMarker = 0x02000000;  // named here, deleted in this archive
constexpr uint32_t kBlockSectorChecksums = 0x04000000;
constexpr uint32_t kBlockExists = 0x80000000;
