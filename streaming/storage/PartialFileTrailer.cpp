// Reading and checking partial-file trailers; every size taken from a
// trailer is checked against the file before it is used.
#include "streaming/storage/PartialFileTrailer.h"

#include <cstring>
#include <vector>

#include "core/file/File.h"
#include "streaming/storage/BitfieldFactory.h"
#include "streaming/storage/LittleEndian.h"
#include "streaming/storage/PartialFileBase.h"

namespace Korvanta::Storage {
namespace {

// Converts the 24-byte trailer at the end of a partial file to and from bytes, and judges files by
// it. Readers fetch the last 24 bytes, decode them and apply checks of growing strictness, from
// the magic alone up to sizes that must add up to the file's length. The full reader can also load
// the bitfield stored just before the trailer and share it through the factory. Overloads taking a
// raw handle lend it to a temporary StorageFile and detach it before returning, so it stays with
// the caller. IsTailComplete works on a tail read into memory and needs no factory.
bool ReadLastTrailer(StorageFile& file, int64_t size, PartialFileTrailer* trailer) {
    uint8_t bytes[kTrailerSize];
    if (size < kTrailerSize || !file.ReadExact(bytes, size - kTrailerSize, kTrailerSize)) {
        return false;
    }
    *trailer = DecodeTrailer(bytes);
    return true;
}

// The longest tail IsTailComplete reads: a bitfield of the largest size
// with the header room before it.
constexpr int64_t kMaxTail = kMaxBitfieldBits / 8 + 284;

}  // namespace

// Fields go to fixed offsets in little-endian order, so the stored form depends on neither struct
// padding nor the host's byte order. DecodeTrailer must use the same offsets.
void EncodeTrailer(const PartialFileTrailer& trailer, uint8_t out[kTrailerSize]) {
    memcpy(out, trailer.m_magic, 4);
    StoreLE<uint32_t>(trailer.m_version, out + 4);
    StoreLE<int32_t>(trailer.m_fileVersion, out + 8);
    StoreLE<int64_t>(trailer.m_dataSize, out + 12);
    StoreLE<uint32_t>(trailer.m_blockSize, out + 20);
}

// Only unpacks; nothing is checked here, so callers must test the result before using its sizes.
PartialFileTrailer DecodeTrailer(const uint8_t bytes[kTrailerSize]) {
    PartialFileTrailer trailer{};
    memcpy(trailer.m_magic, bytes, 4);
    trailer.m_version = LoadLE<uint32_t>(bytes + 4);
    trailer.m_fileVersion = LoadLE<int32_t>(bytes + 8);
    trailer.m_dataSize = LoadLE<int64_t>(bytes + 12);
    trailer.m_blockSize = LoadLE<uint32_t>(bytes + 20);
    return trailer;
}

// Uses the magic and version that TrailerWellFormed demands. Change them together, or newly
// written trailers will be rejected on reading.
PartialFileTrailer MakeTrailer(int32_t fileVersion, int64_t dataSize, int32_t blockSize) {
    PartialFileTrailer trailer{
        {'p', 't', 'v', '3'}, kTrailerVersion, fileVersion, dataSize, static_cast<uint32_t>(blockSize)};
    return trailer;
}

bool TrailerWellFormed(const PartialFileTrailer& trailer) {
    // A zero block size is refused because the block count is found by dividing by it.
    return memcmp(trailer.m_magic, "ptv3", 4) == 0 && trailer.m_version == kTrailerVersion &&
           trailer.m_blockSize != 0;
}

bool TrailerValid(const PartialFileTrailer& trailer, int64_t dataSize) {
    return TrailerWellFormed(trailer) && trailer.m_dataSize == dataSize;
}

bool TrailerMatches(const PartialFileTrailer& trailer, int64_t dataSize, int32_t fileVersion) {
    return TrailerValid(trailer, dataSize) && trailer.m_fileVersion == fileVersion;
}

// The out pointers may be null for values the caller does not want. They are written only after
// the checks have passed, so a false return leaves them untouched. A factory is required even when
// no bitfield is asked for.
bool ReadPartialFileTrailer(StorageFile& file, Bitfield** bitfield, int32_t* blockSize, int64_t* dataSize,
                            int32_t* fileVersion) {
    IBitfieldFactory* factory = GetBitfieldFactory();
    const int64_t size = file.GetSize();
    PartialFileTrailer trailer{};
    if (factory == nullptr || !ReadLastTrailer(file, size, &trailer) || !TrailerWellFormed(trailer) ||
        trailer.m_blockSize > static_cast<uint32_t>(INT32_MAX)) {
        return false;
    }
    // The cast keeps its value because sizes above INT32_MAX were refused just above.
    const int32_t block = static_cast<int32_t>(trailer.m_blockSize);
    const int64_t count = BlockCountFor(trailer.m_dataSize, block);
    const int64_t bytes = BitfieldBytesForData(trailer.m_dataSize, block);
    // Both sizes come from the file: they must add up to it exactly.
    if (count < 0 || bytes < 0 || trailer.m_dataSize > size - kTrailerSize - bytes) {
        return false;
    }
    // The test before this one subtracts, so an absurd stored size is refused before this sum is
    // formed. For 40000 bytes in 16384-byte blocks the bitfield takes 1 byte, so the file must be
    // 40025 bytes long.
    if (trailer.m_dataSize + bytes != size - kTrailerSize) {
        return false;
    }
    if (bitfield != nullptr) {
        // The bitfield starts right where the data ends, so the stored data size is also its
        // offset.
        Bitfield* read = factory->Create(count);
        if (read == nullptr ||
            !file.ReadExact(read->m_data, trailer.m_dataSize, static_cast<uint64_t>(bytes))) {
            factory->Destroy(read);
            return false;
        }
        Bitfield* shared = factory->Share(file.Name(), count, read);
        *bitfield = shared != nullptr ? shared : factory->Create(count);
    }
    if (blockSize != nullptr) {
        *blockSize = block;
    }
    if (dataSize != nullptr) {
        *dataSize = trailer.m_dataSize;
    }
    if (fileVersion != nullptr) {
        *fileVersion = trailer.m_fileVersion;
    }
    return true;
}

bool ReadPartialFileTrailer(File::FileHandle* handle, Bitfield** bitfield, int32_t* blockSize,
                            int64_t* dataSize, int32_t* fileVersion) {
    StorageFile file;
    file.Adopt(handle);
    const bool ok =
        handle != nullptr && ReadPartialFileTrailer(file, bitfield, blockSize, dataSize, fileVersion);
    // Detached before the wrapper goes out of scope, so it no longer holds the caller's handle by
    // then.
    file.Detach();
    return ok;
}

// Looks at the magic only, so a trailer with another version or with sizes that do not fit the
// file still counts. A file of just 24 bytes does not.
bool HasPartialFileTrailer(StorageFile& file) {
    const int64_t size = file.GetSize();
    PartialFileTrailer trailer{};
    return size > kTrailerSize && ReadLastTrailer(file, size, &trailer) &&
           memcmp(trailer.m_magic, "ptv3", 4) == 0;
}

bool HasPartialFileTrailer(File::FileHandle* handle) {
    StorageFile file;
    file.Adopt(handle);
    const bool ok = handle != nullptr && HasPartialFileTrailer(file);
    file.Detach();
    return ok;
}

bool IsPartialFile(const char* path) {
    StorageFile file;
    if (!file.Open(nullptr, path, File::kModeReadExisting)) {
        return false;
    }
    // Asks for no values and uses only the verdict, so the sizes must fit the file as well.
    // Without a bitfield factory the answer is false.
    return ReadPartialFileTrailer(file, nullptr, nullptr, nullptr, nullptr);
}

// Compares magic, data size and file version; the trailer's own version and block size play no
// part.
bool TrailerMatchesSize(File::FileHandle* handle, int64_t dataSize, int32_t fileVersion) {
    StorageFile file;
    file.Adopt(handle);
    const int64_t size = file.GetSize();
    PartialFileTrailer trailer{};
    const bool ok = handle != nullptr && size > kTrailerSize && ReadLastTrailer(file, size, &trailer) &&
                    memcmp(trailer.m_magic, "ptv3", 4) == 0 && trailer.m_dataSize == dataSize &&
                    trailer.m_fileVersion == fileVersion;
    file.Detach();
    return ok;
}

bool IsTailComplete(File::FileHandle* handle, int64_t tailStart, int64_t end) {
    // The upper limit bounds the buffer allocated below, and the lower one guarantees that there
    // is a whole trailer to decode.
    if (handle == nullptr || tailStart < 0 || end < tailStart || end - tailStart > kMaxTail ||
        end - tailStart < kTrailerSize) {
        return false;
    }
    const int64_t length = end - tailStart;
    std::vector<uint8_t> tail(static_cast<size_t>(length));
    StorageFile file;
    file.Adopt(handle);
    const bool read = file.ReadExact(tail.data(), tailStart, static_cast<uint64_t>(length));
    // Detached before the result is tested, so the early return does not leave the handle
    // attached.
    file.Detach();
    if (!read) {
        return false;
    }
    const PartialFileTrailer trailer = DecodeTrailer(tail.data() + length - kTrailerSize);
    if (!TrailerWellFormed(trailer) || trailer.m_blockSize > static_cast<uint32_t>(INT32_MAX)) {
        return false;
    }
    if (trailer.m_dataSize == end) {
        return true;
    }
    if (end < trailer.m_dataSize) {
        return false;
    }
    const int64_t count = BlockCountFor(trailer.m_dataSize, static_cast<int32_t>(trailer.m_blockSize));
    if (count < 0) {
        return false;
    }
    const int64_t bytes = (count + 7) / 8;
    // 284 is 260 plus the 24 bytes of the trailer. With a 2-byte bitfield, a tail of 286 bytes has
    // its bits at 260, right before the trailer at 262, while a tail of 26 bytes has them at 0.
    const int64_t start = length >= bytes + 284 ? 260 : 0;
    if (start + bytes > length) {
        return false;  // the tail cannot hold the bitfield it announces
    }
    const uint8_t* bits = tail.data() + start;
    // Whole bytes first; one clear bit among them means a block is missing.
    for (int64_t i = 0; i < count / 8; ++i) {
        if (bits[i] != 0xFF) {
            return false;
        }
    }
    const int64_t rest = count % 8;
    if (rest != 0) {
        // The last byte may hold fewer than 8 blocks, and its spare high bits must not matter. For
        // 11 blocks, one full byte is compared above and 3 bits remain, so the mask is 7.
        const uint8_t mask = static_cast<uint8_t>((1u << rest) - 1);
        return (bits[count / 8] & mask) == mask;
    }
    return true;
}

}  // namespace Korvanta::Storage
