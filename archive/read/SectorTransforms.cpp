// The four sector transforms: decompress; decipher, then decompress; check,
// then decompress; decipher, check, then decompress. A sector decodes only
// when its decompressor yields exactly the sector's expanded length.
#include "archive/cipher/ArchiveCipher.h"
#include "archive/read/FileData.h"
#include "archive/sectors/SectorReadHandler.h"
#include "core/hash/Checksums.h"

namespace System_Vessa {
namespace {

// A stored checksum of 0 means none; a computed 0 is stored as all ones.
constexpr uint32_t kZeroChecksum = 0xFFFFFFFF;

// The expected length goes in through produced and is compared again after the call, so a
// decompressor that reports success with another length still fails: a 4096-byte sector that
// yields 4000 bytes is refused.
bool DecompressStep(SectorReadHandler* handler, uint8_t* destination, uint32_t expected,
                    const uint8_t* stored, uint32_t storedLength) {
    uint32_t produced = expected;
    return handler->Decompressor()(destination, &produced, stored, storedLength) && produced == expected;
}

// Works in place, so the stored bytes are changed and a second pass over the same buffer would
// spoil them. Each sector has its own key, the file key plus its index: sector 3 uses FileKey() +
// 3.
void DecipherStep(SectorReadHandler* handler, uint8_t* stored, uint32_t storedLength, uint32_t index) {
    DecryptBlock(stored, storedLength, handler->FileKey() + index);
}

// Passes a sector without a checksum, whether the whole table is absent or just its entry is 0.
bool CheckStep(SectorReadHandler* handler, const uint8_t* stored, uint32_t storedLength, uint32_t index) {
    const uint32_t* checksums = handler->Checksums();
    const uint32_t expected = checksums ? checksums[index] : 0;
    if (expected == 0) {
        return true;
    }
    uint32_t actual = Korvanta::Hash::Adler32(stored, storedLength, 0);
    // An entry of 0 has already passed as no checksum, so a computed 0 can only match the all-ones
    // form; without this mapping an intact sector summing to 0 would fail.
    if (actual == 0) {
        actual = kZeroChecksum;
    }
    return actual == expected;
}

bool Decompress(SectorReadHandler* handler, uint8_t* destination, uint32_t expected, uint8_t* stored,
                uint32_t storedLength, uint32_t /*index*/) {
    return DecompressStep(handler, destination, expected, stored, storedLength);
}

bool DecipherDecompress(SectorReadHandler* handler, uint8_t* destination, uint32_t expected, uint8_t* stored,
                        uint32_t storedLength, uint32_t index) {
    DecipherStep(handler, stored, storedLength, index);
    return DecompressStep(handler, destination, expected, stored, storedLength);
}

// A sector that fails its check never reaches the decompressor, so this routine leaves the
// destination unwritten.
bool CheckDecompress(SectorReadHandler* handler, uint8_t* destination, uint32_t expected, uint8_t* stored,
                     uint32_t storedLength, uint32_t index) {
    return CheckStep(handler, stored, storedLength, index) &&
           DecompressStep(handler, destination, expected, stored, storedLength);
}

bool DecipherCheckDecompress(SectorReadHandler* handler, uint8_t* destination, uint32_t expected,
                             uint8_t* stored, uint32_t storedLength, uint32_t index) {
    // Must come before the check: the checksum covers the deciphered but still compressed bytes.
    DecipherStep(handler, stored, storedLength, index);
    return CheckStep(handler, stored, storedLength, index) &&
           DecompressStep(handler, destination, expected, stored, storedLength);
}

}  // namespace

// Runs the same decipher and check on bytes that are not to be decompressed here; the result stays
// in stored. The index picks both the key and the checksum entry.
bool PrepareStoredUnit(SectorReadHandler* handler, uint8_t* stored, uint32_t storedLength, uint32_t index) {
    if (handler->IsEnciphered()) {
        DecipherStep(handler, stored, storedLength, index);
    }
    return CheckStep(handler, stored, storedLength, index);
}

SectorTransformRoutine ChooseSectorTransform(bool enciphered, bool checked) {
    if (enciphered) {
        return checked ? &DecipherCheckDecompress : &DecipherDecompress;
    }
    return checked ? &CheckDecompress : &Decompress;
}

}  // namespace System_Vessa
