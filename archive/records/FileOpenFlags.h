// The open flags of archived files as the record creators and the archive
// layers read them. The public open calls take the same word.
#pragma once

#include <cstdint>

namespace System_Vessa {

constexpr uint32_t kOpenFileReadWrite = 0x4;
constexpr uint32_t kOpenFileStandaloneRepair = 0x8;  // collect bad sectors instead of failing
constexpr uint32_t kOpenFileLocked = 0x20;           // the locking layer on top; early metadata probe
constexpr uint32_t kOpenFileInPlace = 0x200;
constexpr uint32_t kOpenFileRaw = 0x400;  // the stored bytes as they are; no attribute layer
constexpr uint32_t kOpenFileExtraWords = 0x800;
constexpr uint32_t kOpenFileSearchAfter = 0x1000;
constexpr uint32_t kOpenFileFilled = 0x10000;       // the record is filled and holds its archive
constexpr uint32_t kOpenFileNoTableArea = 0x20000;  // no sector table area beyond 3 words

// The archive's checksum flags that make files keep CRC32 and MD5 attributes.
constexpr uint32_t kChecksumCRC32 = 0x1;
constexpr uint32_t kChecksumMD5 = 0x4;

}  // namespace System_Vessa
