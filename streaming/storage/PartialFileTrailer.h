// The 24-byte trailer at the end of a partial file ("ptv3", trailer version
// 3, file version, data size, block size) and the questions asked of it.
#pragma once

#include <cstdint>

#include "core/file/FileHandle.h"
#include "streaming/storage/Bitfield.h"
#include "streaming/storage/StorageFile.h"

namespace Korvanta::Storage {

constexpr int64_t kTrailerSize = 24;
constexpr uint32_t kTrailerVersion = 3;

struct PartialFileTrailer {
    char m_magic[4];
    uint32_t m_version;
    int32_t m_fileVersion;
    int64_t m_dataSize;
    uint32_t m_blockSize;
};

void EncodeTrailer(const PartialFileTrailer& trailer, uint8_t out[kTrailerSize]);
PartialFileTrailer DecodeTrailer(const uint8_t bytes[kTrailerSize]);
PartialFileTrailer MakeTrailer(int32_t fileVersion, int64_t dataSize, int32_t blockSize);

// Magic "ptv3", version 3, block size non-zero.
bool TrailerWellFormed(const PartialFileTrailer& trailer);
// That, and the data size is the given one.
bool TrailerValid(const PartialFileTrailer& trailer, int64_t dataSize);
// That, and the file version is the given one.
bool TrailerMatches(const PartialFileTrailer& trailer, int64_t dataSize, int32_t fileVersion);

// A well-formed trailer whose sizes fit the file (data size + bitfield bytes
// = file size - 24), checked before anything is allocated. With a bitfield
// wanted, it is read and shared under the file's name (a private empty one
// when sharing fails). Outputs may be null.
bool ReadPartialFileTrailer(StorageFile& file, Bitfield** bitfield, int32_t* blockSize, int64_t* dataSize,
                            int32_t* fileVersion);
bool ReadPartialFileTrailer(File::FileHandle* handle, Bitfield** bitfield, int32_t* blockSize,
                            int64_t* dataSize, int32_t* fileVersion);
// The file is larger than 24 bytes and its last 24 begin with "ptv3".
bool HasPartialFileTrailer(StorageFile& file);
bool HasPartialFileTrailer(File::FileHandle* handle);
bool IsPartialFile(const char* path);
// "ptv3" at the end with the given data size and file version.
bool TrailerMatchesSize(File::FileHandle* handle, int64_t dataSize, int32_t fileVersion);

// Whether the stored form that ends in the tail [tailStart, end) of the
// handle's file is complete: its trailer says the data ends at end, or the
// bitfield in the tail has every block set.
bool IsTailComplete(File::FileHandle* handle, int64_t tailStart, int64_t end);

}  // namespace Korvanta::Storage
