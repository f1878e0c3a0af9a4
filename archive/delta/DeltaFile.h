// DeltaFile, the state of one patched file held by its record while the
// delta layer is open: the stored patch's length and MD5, the base and
// target MD5s, the base file's handle and the patched bytes of a partial
// read; the steps that read a patched file through its chain of bases, and
// those that write a new patch behind its header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/ArcFile.h"
#include "core/hash/MD5.h"

struct ArchiveRecord;
struct FileRecord;
struct HArcFile;

namespace System_Vessa {

constexpr uint32_t kDeltaHeaderSize = 28;
constexpr uint32_t kDeltaHeaderFlags = 0x80000000;
// No chain is followed deeper than this: each level holds three buffers.
constexpr size_t kMaxPatchChainDepth = 32;
// File-open flag: read the patched file's stored patch, but still take its
// MD5s (the chain steps of the locality calls open files so).
constexpr uint32_t kOpenFileRawPatch = 0x2000;

struct DeltaFile {
    uint32_t m_deltaSize = 0;
    uint64_t m_targetSize = 0;
    uint8_t m_headerParsed = 0;
    uint8_t* m_applied = nullptr;
    uint32_t m_appliedSize = 0;
    FileRecord* m_record = nullptr;  // not counted
    HArcFile* m_base = nullptr;      // owned
    int64_t m_storedPosition = -1;
    uint32_t m_sourceSize = 0;
    uint32_t m_patchTargetSize = 0;
    uint8_t m_baseMD5[16] = {};
    uint8_t m_targetMD5[16] = {};
    uint8_t m_patchMD5[16] = {};
    bool m_raw = false;  // an archive of raw patches, or a raw open
    // A patch being written: its place (header included) and the bytes
    // passed on so far with their MD5.
    uint64_t m_allocated = 0;
    uint64_t m_written = 0;
    Korvanta::Hash::MD5Context m_writtenMD5{};

    // Kinds of CompareMD5.
    static constexpr int kBase = 0;
    static constexpr int kTarget = 1;
    static constexpr int kPatch = 2;

    bool CompareMD5(const uint8_t* buffer, uint64_t length, int kind) const;
    bool LoadMD5s();
    bool OpenSrcFile();
    bool CheckChain();
    bool ReadSource(uint8_t* buffer, uint32_t size);
    bool PatchLevel(uint8_t* target, const uint8_t* source);
    bool PatchIntoBuffer(uint8_t* destination);
    bool PatchIntoAppliedBuffer();
    // offset and *count as the request has them; *count may be cut.
    bool Read(int64_t offset, uint32_t* count, void* destination);
    // Reads the stored patch's bytes through the layers beneath the delta layer.
    bool ReadStored(uint64_t offset, void* destination, uint32_t count) const;

    // A patch being written: its sizes and MD5s from the first bytes written
    // and its place, the file's data lying behind the header.
    bool TakeWrittenHeader(const uint8_t* bytes, uint32_t count);
    void NoteWritten(const void* bytes, uint32_t count);
    // The header in front of the written patch and the block entry of the
    // target; false when the header could not be written.
    bool FinishWrittenPatch();
};

// The record's DeltaFile, or null when the record is not (yet) patched.
DeltaFile* DeltaOf(const FileRecord* record);

// Makes the record's DeltaFile; with a header, also AdjustHandleBlockEntry.
bool InitializeDeltaData(FileRecord* record, const uint8_t* header);
bool AdjustHandleBlockEntry(DeltaFile* delta);
void FreeDeltaData(FileRecord* record);

// Both MD5s of an open patched file.
bool GetPatchMD5s(HArcFile* file, uint8_t baseMD5[16], uint8_t targetMD5[16]);

// Steps a located file to its base: 0 not a patch, 1 the location now
// describes the base, 2 the chain is broken.
int32_t LocateDeltaBase(FileLocation* location, const char* name);

// Block indices by block MD5, built once per archive (the tables are read
// first). FindBlockByMD5: with start index -1 the first block with the MD5;
// otherwise the first at or after the start, else the last with it; -1 for
// none.
void BuildBlockMD5Index(ArchiveRecord* record);
int32_t FindBlockByMD5(ArchiveRecord* record, const uint8_t md5[16], int32_t startIndex);

// The patch-apply hook: every level is applied through it.
using PatchApplyHook = bool (*)(const uint8_t* patch, uint64_t patchSize, uint8_t* target,
                                uint64_t targetSize, const uint8_t* source, uint64_t sourceSize);
PatchApplyHook GetPatchApplyHook();

// Told of every patched file read whole: its bytes, size, record (held for
// the call) and target MD5.
using PatchedFileCallback = void (*)(const uint8_t* bytes, uint64_t size, FileRecord* record,
                                     const uint8_t md5[16]);
void SetPatchedFileCallback(PatchedFileCallback callback);
PatchedFileCallback GetPatchedFileCallback();

// The delta layer's template and its place in the push table.
void RegisterDeltaLayer();

}  // namespace System_Vessa
