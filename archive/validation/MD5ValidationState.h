// MD5ValidationState: what the chunk-validation layer keeps for one file of
// an archive with raw-chunk MD5s (the digest table, a chunk buffer, the shape
// of the request in flight), and the read and write algorithms that check
// every touched chunk against its stored digest.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/header/RawChunkSize.h"

struct FileRecord;

struct MD5ValidationState {
    std::vector<uint8_t> m_digests;  // 16 bytes per chunk; empty: not loaded
    std::vector<uint8_t> m_chunkBuffer;
    uint8_t* m_currentBuffer = nullptr;  // the caller's buffer of the request being served
    uint32_t m_currentAmount = 0;
    uint32_t m_chunkSize = 0;
    int64_t m_dataSize = 0;     // the validated stored bytes
    uint64_t m_chunkCount = 0;  // ceil(data size / chunk size), in 64 bits
    int64_t m_baseOffset = 0;   // where the stored bytes begin in the archive's file
    uint8_t m_firstPartial = 0;
    uint8_t m_lastPartial = 0;
    uint8_t m_reachesLast = 0;
    FileRecord* m_record = nullptr;
    uint8_t m_writeMode = 0;
    int64_t m_writtenLength = 0;
};

namespace System_Vessa {

// The kinds of a request (ClassifyMD5Read).
constexpr int kReadOutside = -1;
constexpr int kReadWholeFile = 0;
constexpr int kReadOneChunk = 1;
constexpr int kReadSpan = 2;

// A new state (null when the chunk size is not accepted or memory runs out);
// in write mode with chunks the table is allocated at once, zeroed.
MD5ValidationState* CreateMD5ValidationState(uint32_t chunkSize, int64_t dataSize, bool writeMode);
void DestroyMD5ValidationState(MD5ValidationState* state);

bool ValidatedRead(MD5ValidationState* state, uint64_t requestOffset, FileRecord* record);
bool ValidatedWrite(MD5ValidationState* state, uint64_t requestOffset, uint64_t amount, FileRecord* record);
int ClassifyMD5Read(MD5ValidationState* state, int64_t relativeOffset);
bool ReadForMD5Validation(MD5ValidationState* state, int64_t relativeOffset, int kind);
bool ValidateRead(MD5ValidationState* state, int kind, int64_t relativeOffset);
bool InitializeMD5Buffer(MD5ValidationState* state);
bool SetMD5ValidatedSize(MD5ValidationState* state, int64_t relativeOffset, uint64_t length);
bool SetMD5DataSize(MD5ValidationState* state, uint64_t size);
bool SetMD5ChunkSize(MD5ValidationState* state, uint32_t chunkSize);
bool ValidateBlock(MD5ValidationState* state, uint8_t* data, uint64_t chunkIndex, uint32_t length,
                   bool* repaired);
bool ValidateLastChunk(MD5ValidationState* state, uint8_t* data, bool* repaired);
bool ValidateWholeChunks(MD5ValidationState* state, uint8_t* data, int64_t relativeOffset, int64_t length);
bool ReadWrittenChunk(MD5ValidationState* state, int64_t chunkStart);
bool UpdateChunkMD5s(MD5ValidationState* state, int64_t relativeOffset, int kind);
bool WriteMD5Table(MD5ValidationState* state, FileRecord* record);

// Widens [offset, offset + amount) to whole chunks, the end not past the data.
void WidenToChunks(const MD5ValidationState* state, uint64_t* offset, uint32_t* amount);

}  // namespace System_Vessa
