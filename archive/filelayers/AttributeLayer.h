// System_Vessa::AttributeLayer (layer flag 0x8): computes a file's CRC32 and
// MD5 attributes while it is written, and checks the MD5 of a signed file
// against its stored signature while it is read. Only bytes that extend the
// hashed prefix of the file count; the digests complete when the prefix
// reaches the file size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/hash/MD5.h"
#include "core/iostack/IOLayer.h"

struct FileRecord;
struct AttributeState;

namespace System_Vessa {

struct AttributeLayer {
    static const IOLayer kTemplate;
};

// Feeds bytes to the CRC32, the MD5 or both.
using AttributeUpdate = void (*)(AttributeState* state, const uint8_t* data, size_t length);
// Runs once, when the hashed prefix reaches the file size.
using AttributeFinish = bool (*)(AttributeState* state, FileRecord* record);

// A read that skips further ahead than both of these leaves the prefix alone.
constexpr int64_t kAttributeCatchUpPiece = 1024;

}  // namespace System_Vessa

// Allocated by the layer's Open, freed by its Close (or kept among the
// archive's saved states when a signed file was read only in part).
struct AttributeState {
    uint32_t m_crc32;
    Korvanta::Hash::MD5Context m_md5;
    int64_t m_hashedLength;  // the prefix already hashed
    int64_t m_fileSize;      // where the digests complete
    System_Vessa::AttributeUpdate m_update;
    System_Vessa::AttributeFinish m_finish;
    // The signature check of a read-only open: a partial state outlives Close.
    uint8_t m_keepsPartial;
    // Set by the signature check when it starts over, so that the request
    // fails and the next whole read hashes afresh.
    uint8_t m_restarted;
};

namespace System_Vessa {

// A zeroed state from the core's allocator; null when memory runs out.
AttributeState* NewAttributeState();
void FreeAttributeState(AttributeState* state);

// The finish routines.
bool StoreCRC32(AttributeState* state, FileRecord* record);
bool StoreMD5(AttributeState* state, FileRecord* record);
bool StoreCRC32AndMD5(AttributeState* state, FileRecord* record);
// The record's stored size becomes its file size and the exists flag is set
// before the entry goes back (no caller).
bool StoreCompleteEntry(AttributeState* state, FileRecord* record);
bool CheckSignature(AttributeState* state, FileRecord* record);

// The mismatch report of a signed file: the MD5 in upper-case hexadecimal,
// the state's file size and the streaming flag, then a line naming the
// archive of the file and one for each base of its patch chain.
void BuildMismatchReport(const FileRecord* record, const AttributeState* state, const uint8_t md5[16],
                         char* buffer, size_t size);

}  // namespace System_Vessa
