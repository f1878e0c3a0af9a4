// The file-space bookkeeping of a writable archive: where appended data go
// (the data end), what is promised to files being added (the reservation),
// and the free regions that deleted files left behind. All of it is guarded
// by the archive's space mutex, which each call takes for its own duration.
#pragma once

#include <cstdint>

struct ArchiveRecord;

// The bytes a stored size takes with one 16-byte MD5 per raw chunk; sizes
// that would not fit saturate at UINT64_MAX.
uint64_t StoredExtent(const ArchiveRecord* archive, uint64_t storedSize);
// The overhead of splitting a region of extent bytes into data and chunk
// MD5s, and whether that split is exact.
bool ComputeChunkMD5Overhead(uint64_t extent, uint32_t chunkSize, uint64_t* overhead);

// Promises room for a file of size bytes; false (nothing changed) when the
// archive's format cannot address it. The arithmetic saturates.
bool ReserveFileSpace(ArchiveRecord* archive, uint64_t size);
// Gives back a promise that no file will use (a failed create).
void ReleaseFileSpace(ArchiveRecord* archive, uint64_t size);
// A place for size bytes (their extent unless noChunkMD5s): a checked free
// region when reuse is asked for and one fits, else the data end, which
// moves on. The reservation shrinks by what was taken at the end.
uint64_t AllocateFileSpace(ArchiveRecord* archive, uint64_t size, bool reuse, bool noChunkMD5s);
// size bytes (and their chunk MD5s) at the data end, which moves on; the
// reservation is left to the caller.
uint64_t AppendFileSpace(ArchiveRecord* archive, uint64_t size);
// The promise of a finished file is given back: reservedSize bytes.
void CommitFileSpace(ArchiveRecord* archive, uint64_t reservedSize);
// An allocation that was the last one gives its unused tail back; the data
// end never goes below the session's floor.
void TrimDataEnd(ArchiveRecord* archive, uint64_t position, uint64_t allocated, uint64_t used,
                 bool noChunkMD5s);
// Only while the data end is unset: from the end of the header and every
// existing block, then the free-region map.
void ComputeDataEnd(ArchiveRecord* archive, uint32_t headerSize);
void BuildFreeRegionMap(ArchiveRecord* archive);

// The reservation of a file being added, held by its write handler and
// given back exactly once, whatever path the handle takes.
struct PendingReservation {
    ArchiveRecord* m_archive = nullptr;
    uint64_t m_size = 0;
    bool m_held = false;

    void Hold(ArchiveRecord* archive, uint64_t size);
    // Gives the promise back; Drop forgets it (an allocation consumed it).
    void Release();
    void Drop() { m_held = false; }
};
