// The archive library's calls for the code above it: opening and closing
// archives and views, the library settings, per-archive properties, opening,
// reading and loading archived files, questions about named files, the
// accessors of file handles and the enumerators, with their flags, result
// codes and error codes. Code outside the archive library includes only this; the types it
// only passes on stay opaque here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/file/FileInfo.h"
#include "core/iostack/BlockEntry.h"

struct CompressionPass;
struct HArcFile;

namespace Korvanta::File {
struct FileHandle;
}
namespace Korvanta::Util {
class HeapBuffer;
}
namespace Korvanta::Vessa {
class Enumerator;
}
namespace Korvanta::Streaming {
class CompletionCallback;
struct RangeStatus;
}  // namespace Korvanta::Streaming

// ---------------------------------------------------------------------------
// Error codes: what the calls store in the archive last-error word and push
// onto the calling thread's error chain (origin Korvanta::File::kOriginArchive)

constexpr int32_t ARCFILE_ERROR_FILE_NOT_FOUND = 2;
constexpr int32_t ARCFILE_ERROR_INVALID_HANDLE = 6;
constexpr int32_t ARCFILE_ERROR_INVALID_PARAMETER = 87;
constexpr int32_t ARCFILE_ERROR_FILE_IO_ERROR = 104;
constexpr int32_t ARCFILE_ERROR_NOT_ARCHIVE = 108;
constexpr int32_t ARCFILE_ERROR_INVALID_PARAMETERS = 110;
constexpr int32_t ARCFILE_ERROR_BAD_PATHNAME = 161;
constexpr int32_t ARCFILE_ERROR_FILE_INVALID = 1006;
constexpr int32_t ARCFILE_ERROR_NOT_AUTHENTICATED = 1244;
constexpr int32_t ARCFILE_ERROR_CANNOT_CREATE_COPY_FILE = 2001;
constexpr int32_t ARCFILE_ERROR_COPY_READ_FAILED = 2002;
constexpr int32_t ARCFILE_ERROR_COPY_WRITE_FAILED = 2003;
constexpr int32_t ARCFILE_ERROR_COPY_CLOSE_FAILED = 2004;

// ---------------------------------------------------------------------------
// Handles and open flags

// The 64-bit value by which callers know an open archive. Read as one
// unsigned number, handles order by priority, then by serial.
using ArchiveHandle = uint64_t;

constexpr ArchiveHandle kNullArchiveHandle = 0;

// The open flags of an archive: what the open calls are asked for, kept as
// the archive record's flags (without kOpenStreamed once the open succeeds).
constexpr uint32_t kOpenHeaderRepair = 0x8;  // the header must be at the first position; one repair
constexpr uint32_t kOpenWritable = 0x10;     // read and write; the classic tables serve
constexpr uint32_t kOpenLastArchive = 0x20;  // open the last archive in the file
// With the extended tables: keep these "(attributes)" columns, and a signature bit per block.
constexpr uint32_t kOpenKeepMD5 = 0x40;
constexpr uint32_t kOpenKeepCRC32 = 0x80;
constexpr uint32_t kOpenKeepFileTime = 0x100;
constexpr uint32_t kOpenSignatureBits = 0x200;
constexpr uint32_t kOpenExtendedTables = 0x400;  // use the extended tables when not writable
constexpr uint32_t kOpenLoadTables = 0x800;      // load the tables during the open
constexpr uint32_t kOpenKeepDeltaBits = 0x1000;
constexpr uint32_t kOpenPatchMetadata = 0x2000;  // read patch files' metadata when they are opened
constexpr uint32_t kOpenKeepFileSize = 0x4000;   // committing leaves the file size alone
constexpr uint32_t kOpenFilePassOn = 0x8000;     // passed to the archive file's open
constexpr uint32_t kOpenStreamed = 0x20000;      // the file is streamed: ranges read must be local

// The open flags of archived files, as the open calls take them and the
// record creators and the archive layers read them.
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

// ---------------------------------------------------------------------------
// Opening and closing archives

// Error codes of the open calls that have no names of their own.
constexpr int32_t kOpenErrorOpenFailed = 2012;    // the file could not be opened or is locked
constexpr int32_t kOpenErrorOutOfHandles = 2201;  // all archive slots are busy

// A missing relative path is looked for in the library's base path. Flags:
// archive open flags (above). 2 when there is nothing to open,
// 2012 when the file exists but cannot be opened or is locked.
bool ArcFileOpenArchive(const char* path, int32_t priority, uint32_t flags, ArchiveHandle* outHandle);
// A view always hangs directly below a file archive: a view of a view joins
// the prefixes, and a view of a directory archive opens the joined folder.
bool ArcFileOpenArchiveView(ArchiveHandle parent, const char* subPath, int32_t priority,
                            ArchiveHandle* outHandle);
// Marks the handle closed and drops the table's and its own references; the
// record stays while other holders keep theirs. A second close of the same
// handle fails with 6 "ArcFileCloseArchive - Stale Archive Handle - %s".
bool ArcFileCloseArchive(ArchiveHandle handle);
// An archive whose data is an opened (possibly archived) file: the record
// takes its own reference of the file, the caller keeps its own.
bool OpenArchiveFromFile(HArcFile* file, const char* name, int32_t priority, uint32_t flags,
                         ArchiveHandle* outHandle);
// Closes without writing back what was changed and not yet committed.
bool ArcFileCloseArchiveDiscardingChanges(ArchiveHandle handle);

// ---------------------------------------------------------------------------
// Library settings (each guarded by the library mutex)

namespace Korvanta::Vessa {

// Bits 0 and 1 of the option word: the lookup flags of the open calls that
// search all archives.
uint32_t GetGlobalOpenFlags();
// The flag becomes the negation of the value: streaming start-up passes null.
bool SetStreamingFlag(const void* value);
bool GetStreamingFlag();
void SetRepairOnDemandDisabled(bool value);
bool IsRepairOnDemandDisabled();

// The archive library's process-wide last-error word (one for all threads).
void SetLastError(int32_t code);
int32_t GetLastError();

// The hooks through which the embedding program hears of every detection,
// repair and failure of repair on demand; null until set.
using RepairDetectedHook = void (*)(const char* kind, int64_t where, uint32_t amount);
using RepairRepairedHook = void (*)(const char* tag, int64_t where, uint32_t amount);
using RepairFailedHook = void (*)(const char* tag, int64_t where, uint32_t amount, const char* reason);
void SetRepairReportCallbacks(RepairDetectedHook detected, RepairFailedHook failed,
                              RepairRepairedHook repaired);

}  // namespace Korvanta::Vessa

bool SetGlobalOptionWord(uint32_t value);
// Reading "(attributes)" is skipped while the value given last was false.
bool SetReadAttributes(bool value);
bool IsReadingAttributesSkipped();
// Copies the base path, bounded by size; nothing for a null buffer or size 0.
bool GetBasePath(char* buffer, size_t size);
// Copies the archive log file's path ("" for none), bounded by size.
bool GetArchiveLogFile(char* buffer, size_t size);
// An empty path takes the main bundle's directory (or "" when there is
// none); a path of 259 characters or more fails with 161; any other is kept
// ending in one separator of its own style.
bool ArcFileSetBasePath(const char* path);
// Null clears the log file; a path of 260 characters or more fails with 161;
// any other is kept with every '\\' turned into '/'.
bool ArcFileSetArchiveLogFile(const char* path);

// ---------------------------------------------------------------------------
// Per-archive properties. Each looks the record up with a reference (setters
// and the checksum-flag calls also hold the archive lock); an invalid handle
// gives the default noted and error 6.

// Default "".
bool ArcFileGetArchiveName(ArchiveHandle handle, char* buffer, size_t size);
// "%s#%s" (name, view prefix) for a view, the prefix alone for a directory
// archive, else the name. Default "".
bool ArcFileGetArchiveDisplayName(ArchiveHandle handle, char* buffer, size_t size);
// out: the archive has a file (it is not a directory archive); the call
// answers true even for an invalid handle (out false).
bool ArcFileHasArchiveFile(ArchiveHandle handle, bool* out);
bool ArcFileIsView(ArchiveHandle handle, bool* out);
bool ArcFileHasTables(ArchiveHandle handle);
// A new handle holding one more reference of the archive's file.
bool ArcFileGetArchiveFile(ArchiveHandle handle, HArcFile** outFile);
uint64_t ArcFileGetArchiveSize(ArchiveHandle handle);
uint32_t ArcFileGetBlockCount(ArchiveHandle handle);
uint32_t ArcFileGetFormatVersion(ArchiveHandle handle);
uint32_t ArcFileGetHeaderSize(ArchiveHandle handle);
// Default 4096.
uint32_t ArcFileGetSectorSize(ArchiveHandle handle);
// 0 unless the header is 208 bytes.
uint32_t ArcFileGetRawChunkSize(ArchiveHandle handle);
int32_t ArcFileGetRawChunkRequest(ArchiveHandle handle);
bool ArcFileGetBaseOffset(ArchiveHandle handle, int64_t* out);
bool ArcFileGetPriority(ArchiveHandle handle, int32_t* out);
bool ArcFileHasDeltaBits(ArchiveHandle handle);
uint16_t ArcFileGetLocale(ArchiveHandle handle);
void ArcFileSetLocale(ArchiveHandle handle, uint16_t locale);
void ArcFileSetPlatform(ArchiveHandle handle, uint8_t platform);
bool ArcFileGetChecksumFlags(ArchiveHandle handle, uint32_t* out);
bool ArcFileSetChecksumFlags(ArchiveHandle handle, uint32_t value);
void ArcFileSetCompression(ArchiveHandle handle, uint32_t count, const CompressionPass* passes);
uint32_t ArcFileGetUserValue(ArchiveHandle handle);
void ArcFileSetUserValue(ArchiveHandle handle, uint32_t value);
// include true: one exclusion fewer; false: one more.
bool ArcFileExcludeFromSearch(ArchiveHandle handle, bool include);
// Whether the file holds the whole archive (and, for a streamed file larger
// than the archive, whether the tail behind it is complete).
bool ArcFileIsArchiveComplete(ArchiveHandle handle);
// True without a file.
bool ArcFileFlushArchive(ArchiveHandle handle);
void ArcFileReopenArchiveFile(ArchiveHandle handle);
// byteCount + 16 per raw chunk (of the archive or, for a view, its parent).
int64_t AddChunkMD5Overhead(int64_t byteCount, ArchiveHandle handle);
// Attaches the archive's key record, creating it when missing, and fills
// it; false when the handle names no archive or the values cannot be kept.
bool ArcFileSetAuthenticationKey(ArchiveHandle handle, const uint8_t* exponent, size_t exponentLength,
                                 const uint8_t* modulus, size_t modulusLength, const uint8_t* second,
                                 size_t secondLength, const char* name);
// The "(patch_metadata)" text and its terminator into the buffer; false for
// an invalid handle or when the archive has none.
bool ArcFileGetPatchMetadata(ArchiveHandle archive, Korvanta::Util::HeapBuffer* buffer);
// False for an invalid handle, tables not loaded or empty, a classic hash
// entry naming a block beyond the table, blocks that overlap or reach past
// the archive's end, or a listfile that does not name every file.
bool ArcFileVerifyArchiveTables(ArchiveHandle archive);

// The archive's user data block as a file ("(user data)" in directory
// archives and views). 2 when there is none.
bool ArcFileOpenArchiveUserData(ArchiveHandle handle, HArcFile** outFile);

// ---------------------------------------------------------------------------
// Archived files: open, read, load, size, delete

// Results of the open calls.
constexpr int32_t kOpenedNothing = 0;
constexpr int32_t kOpenedArchivedFile = 1;
constexpr int32_t kOpenedDiskFile = 2;

// md5: 16 bytes, all zero (or null) for any content; blockIndex may be null;
// position -1 for any. *out is null after a failure. openFlags: the file
// open flags (above).
int32_t ArcFileOpenFileEx(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t openFlags,
                          HArcFile** out, int32_t* blockIndex, int64_t position);
int32_t ArcFileOpenFile(ArchiveHandle archive, const char* name, uint32_t openFlags, HArcFile** out);
// Over all open archives with the library's global open flags.
int32_t ArcFileOpenFile(const char* name, const uint8_t* md5, HArcFile** out);
int32_t ArcFileOpenFile(const char* name, HArcFile** out);
// The handle's file opened again by name, or as a disk file when it has no archive.
int32_t ArcFileReopenFile(HArcFile* file, HArcFile** out);

// The archive last-error word after reads at or past the end.
constexpr int32_t kArchiveErrorEndOfFile = 38;
// Reads at the handle's current position and moves it on. At or past the
// end: 0 bytes and success with a bytes-read output, failure without; the
// last-error word becomes 38 then and after a short read. A failed read is
// repaired and retried up to five times, sleeping between the retries.
bool ArcFileReadFile(HArcFile* file, void* buffer, uint32_t amount, uint32_t* bytesRead);
// The file's size; -1 for a null handle or one that holds no file.
int64_t ArcFileGetFileSize(HArcFile* file);

// Files larger than this are not loaded whole (1006).
constexpr uint64_t kMaxLoadSize = 0x7FFFFFFFu;
// The whole file in a new buffer of size + extra bytes, the extra bytes
// zeroed; the caller frees it with Korvanta::Memory::Free.
bool ArcFileLoadFile(ArchiveHandle archive, const char* name, void** outBuffer, uint32_t* outSize,
                     uint32_t extra, uint32_t openFlags);
// The same into the caller's buffer of capacity bytes.
bool ArcFileLoadFileInto(ArchiveHandle archive, const char* name, void* buffer, uint64_t capacity,
                         uint32_t* outSize, uint32_t extra, uint32_t openFlags);

// Results of ArcFileDeleteFile.
constexpr int32_t kDeletedNothing = 0;
constexpr int32_t kDeletedFromArchive = 1;
constexpr int32_t kDeletedDiskFile = 2;
int32_t ArcFileDeleteFile(ArchiveHandle archive, const char* name, uint32_t lookupFlags);

// An unnamed write handle whose data go through the archive's compressing
// stack; flags are block flags and open flags in one word.
bool ArcFileOpenVessaCompressor(ArchiveHandle archive, uint32_t fileSize, uint32_t flags, HArcFile** fileOut);

// ---------------------------------------------------------------------------
// Questions about a named file, asked of one archive or (handle 0) of all
// open archives

// Where a file was found: the archive handle, the storage handle of that
// archive's file and a copy of the file's block entry.
struct FileLocation {
    ArchiveHandle m_archive = 0;
    Korvanta::File::FileHandle* m_storage = nullptr;
    BlockEntry m_block{};
};

// The lookup answers status 4.
bool HasDeletionMarker(ArchiveHandle archive, const char* name, uint32_t lookupFlags);
// The lookup status, 4 reported as 0; the found archive and block index when asked.
int32_t GetFileStatus(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t lookupFlags,
                      ArchiveHandle* foundArchive, int32_t* blockIndex, int64_t position);
// The file's block entry into the location: its archive handle when it has
// none, and the found archive's storage handle.
bool LocateFile(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t lookupFlags,
                FileLocation* location);
// The file's stored bytes and their chunk MD5s marked remote in the
// streamed file of the archive's path.
bool MakeFileRemoteByName(ArchiveHandle archive, const char* name);
// False when a is not found; true when b is not found or b's archive ranks
// below a's by priority, then open serial.
bool CompareArchiveRanks(const char* a, const char* b);
// Stores the signature in the signature map of the archive where the file
// is found over all open archives (the map is made on first need) and sets
// the file's block signature flag.
bool SetFileSignature(const char* name, const uint8_t signature[16]);

// ---------------------------------------------------------------------------
// Locality: whether an archived file's bytes (and, for a patched file, those
// of its whole chain of bases) are present in streamed storage, and making
// them present. While streaming storage is not initialized every range is
// local.

// A logical range of the file. The handle forms answer true for a null handle.
bool IsLogicalLocal(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length);
bool IsLogicalLocal(HArcFile* file, uint64_t offset, uint64_t length);
// Adds the present bytes to *local and the counted bytes to *total.
void GetIsLogicalLocalAmount(HArcFile* file, uint64_t offset, uint64_t length, uint64_t* local,
                             uint64_t* total);
void GetIsLogicalLocalAmount(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length,
                             uint64_t* local, uint64_t* total);
// Synchronous: waits, reporting through status. Otherwise the callback (on
// which the caller holds a reference across the call) completes once every
// fetch has finished; its success flag tells how they went.
bool MakeLogicalLocal(HArcFile* file, uint64_t offset, uint64_t length, bool synchronous,
                      Korvanta::Streaming::RangeStatus* status,
                      Korvanta::Streaming::CompletionCallback* callback, int32_t priority);
bool MakeLogicalLocal(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length,
                      bool synchronous, Korvanta::Streaming::RangeStatus* status,
                      Korvanta::Streaming::CompletionCallback* callback, int32_t priority);

// Whole files with their chains: 1 present, 0 not, -1 not found or chain
// broken; 1 while streaming is not initialized, and by archive name 1 when
// no open archive has that name.
int32_t ArcFileCheckLocal(ArchiveHandle archive, const char* name);
int32_t ArcFileCheckLocalByArchiveName(const char* name, const char* archiveName);
int32_t ArcFileCheckLocalInAnyArchive(const char* name);
// 1 for a null handle; ownBytesOnly leaves a patched file's bases out.
int32_t ArcFileCheckHandleLocal(HArcFile* file, bool ownBytesOnly);
bool ArcFileMakeHandleLocal(HArcFile* file, bool synchronous, Korvanta::Streaming::RangeStatus* status,
                            Korvanta::Streaming::CompletionCallback* callback, int32_t priority);
bool ArcFileMakeFileLocalByArchiveName(const char* name, const char* archiveName, bool synchronous,
                                       Korvanta::Streaming::RangeStatus* status,
                                       Korvanta::Streaming::CompletionCallback* callback, int32_t priority);
bool ArcFileMakeFileLocalInAnyArchive(const char* name, bool synchronous,
                                      Korvanta::Streaming::RangeStatus* status,
                                      Korvanta::Streaming::CompletionCallback* callback, int32_t priority);
// A stored range [offset, offset + length) of the file with the chunk MD5s
// of the chunks it touches; a patched file's whole chain whatever the range.
bool ArcFileMakeFileRangeLocal(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length,
                               bool synchronous, Korvanta::Streaming::RangeStatus* status,
                               Korvanta::Streaming::CompletionCallback* callback, int32_t priority);

// Where a file's bytes lie for the streaming side's own questions (views
// answer with their root archive's tables, placement and chunk size).
namespace System_Vessa {
// A copy of an open file's location: the handle it was found under, the
// archive's storage (else the record's own), its block entry (a patched
// file's as stored, header included).
bool DescribeFileLocality(HArcFile* file, FileLocation* location);
// The block of the archive (of its root archive for a view); false when the
// archive is not open or the block does not exist.
bool LocateBlock(ArchiveHandle archive, uint32_t blockIndex, FileLocation* location);
// The file's position in the storage file and its whole footprint.
bool WholeFileRange(const FileLocation& location, uint64_t* start, uint64_t* length);
}  // namespace System_Vessa

// ---------------------------------------------------------------------------
// File handle accessors, all safe on a null handle or an empty cell, which
// give the value noted

namespace HArcFileAccessors {

// The data position; 0.
uint64_t GetPosition(HArcFile* handle);
// The stored size; all bits set.
uint64_t GetStoredSize(HArcFile* handle);
uint32_t GetStoredSize32(HArcFile* handle);
// Block flags; 0.
uint32_t GetFlags(HArcFile* handle);
// The file time; 0. The pair form answers true when the time is not 0.
uint64_t GetFileTime(HArcFile* handle);
bool GetFileTime(HArcFile* handle, uint32_t* low, uint32_t* high);
// Block flag 0x200; false.
bool GetCompressedFlag(HArcFile* handle);
uint32_t GetCRC32(HArcFile* handle);
uint8_t GetDeltaFlag(HArcFile* handle);
// The record's name; "".
const char* GetFileName(HArcFile* handle);
// Copies the name, at most size - 1 bytes, always terminated ("" without a
// name); nothing is written for a null buffer or size 0. Always true.
bool GetFileName(HArcFile* handle, char* buffer, size_t size);
// Copies the 16-byte MD5 (zeros without a record); true when there is a
// record and its MD5 is not all zero.
bool GetFileMD5(HArcFile* handle, uint8_t md5[16]);
// The position of sequential reads and writes; -1 / nothing.
int64_t GetCurrentOffset(HArcFile* handle);
void SetCurrentOffset(HArcFile* handle, int64_t offset);
// The streaming storage entry behind the file: the disk file beneath a
// plain record, the underlying file's entry for a validation record.
Korvanta::File::FileHandle* GetStorageEntry(HArcFile* handle);
// The storage entry of the file's archive; null.
Korvanta::File::FileHandle* GetArchiveStorageEntry(HArcFile* handle);
// The owning archive's handle; true when not 0.
bool GetArchiveHandle(HArcFile* handle, ArchiveHandle* out);
// The archive the file was found in, else the owning one; true when not 0.
bool GetFoundInHandle(HArcFile* handle, ArchiveHandle* out);

}  // namespace HArcFileAccessors

// ---------------------------------------------------------------------------
// Enumerators: one name of an archive below a folder per call

// Enumeration flags.
constexpr uint32_t kEnumerateRecursive = 0x1;
constexpr uint32_t kEnumerateFiles = 0x2;
constexpr uint32_t kEnumerateDirectories = 0x4;
constexpr uint32_t kEnumerateDeleted = 0x8;
constexpr uint32_t kEnumerateBlockOrder = 0x10;

// Results of ArcFileEnumeratorNext.
constexpr int32_t kEnumerateEnd = 0;
constexpr int32_t kEnumerateNotLoaded = 1;
constexpr int32_t kEnumerateFile = 2;
constexpr int32_t kEnumerateDirectory = 3;
constexpr int32_t kEnumerateDeletedFile = 4;
constexpr int32_t kEnumerateTooLong = 6;

// Flags need 0x2 or 0x4 (else error 87); false for an invalid handle or when
// the archive's names cannot be had (or the folder of a directory archive
// cannot be listed). A view enumerates its parent below the view's folder.
bool ArcFileOpenArchiveEnumerator(ArchiveHandle archive, const char* path, uint32_t flags,
                                  Korvanta::Vessa::Enumerator** out);
// The part of the next name after the folder, terminated, into buffer.
int32_t ArcFileEnumeratorNext(Korvanta::Vessa::Enumerator* enumerator, char* buffer, uint32_t bufferSize);
bool ArcFileEnumeratorRewind(Korvanta::Vessa::Enumerator* enumerator, const char* path);
// Always true; null is accepted.
bool ArcFileCloseArchiveEnumerator(Korvanta::Vessa::Enumerator* enumerator);

// ---------------------------------------------------------------------------
// Creating and changing archives: new archives, new archived files (or plain
// disk files), writes, delete markers, file times and copies. An archive's
// changes are written back when its last reference goes.

struct ArchiveCreateParams {
    uint32_t m_sectorSize = 4096;  // 512 << k
    uint32_t m_creationWord = 0;
    uint8_t m_compressedTables = 0;
    uint8_t m_extendedFormat = 0;   // format version 3
    int32_t m_rawChunkRequest = 0;  // above 0: one MD5 per raw chunk; 1-511 refused
    uint8_t m_sizeFileOnCommit = 1;
    uint64_t m_minimumFileSize = 0;
};

struct ArchiveCreateRequest {
    uint32_t m_openParameter = 0;
    uint32_t m_userDataSize = 0;
    uint32_t m_fileMode = 0;  // 0x407 is always added
    ArchiveCreateParams m_createParams;
    Korvanta::File::PreallocationRequest m_preallocation;
};

void InitArchiveCreateRequest(ArchiveCreateRequest* request);
// params null: the defaults. *archiveOut is 0 on failure.
bool ArcFileCreateArchive(const char* path, uint32_t openParameter, uint32_t userDataSize,
                          ArchiveHandle* archiveOut, const ArchiveCreateParams* params);
bool ArcFileCreateArchiveEx(const char* path, ArchiveHandle* archiveOut, const ArchiveCreateRequest* request);

// The archive's user data area, size bytes, as a file.
bool ArcFileCreateArchiveUserData(ArchiveHandle archive, uint32_t size, HArcFile** fileOut);

// Flags of ArcFileCreateFile: block flags and open flags in one word.
constexpr uint32_t kCreateReplaceExisting = 0x1;  // an existing file of the name is removed first
constexpr uint32_t kCreateDiskFile = 0x2;         // name is a plain path: the file is made on disk
constexpr uint32_t kCreateOpenFlagBits = 0x4 | 0x20 | 0x400;
// The bytes written are a chunked patch, written whole by the first write
// and stored uncompressed; the file reads back as the patch's target.
constexpr uint32_t kCreatePatchFile = 0x100000;

// A write handle for a new file of fileSize bytes; *fileOut is null on failure.
bool ArcFileCreateFile(ArchiveHandle archive, const char* name, uint32_t fileSize, uint32_t flags,
                       HArcFile** fileOut);
// Writes at the handle's current position and moves it on by length.
bool ArcFileWriteFile(HArcFile* file, const void* buffer, uint32_t length);
// An empty entry flagged as a delete marker.
bool ArcFileCreateDeleteMarker(ArchiveHandle archive, const char* name);
// The archived file's 64-bit time (a Korvanta::Time::Timestamp) into its block entry.
bool ArcFileSetFileTime(HArcFile* file, uint32_t timeLow, uint32_t timeHigh);

// The most bytes one step of a copy moves.
constexpr uint32_t kCopyChunkSize = 0x20000;
bool ArcFileCopyFile(HArcFile* sourceFile, ArchiveHandle destArchive, const char* name, uint32_t flags,
                     uint32_t startLow, uint32_t startHigh);

// ---------------------------------------------------------------------------
// The strong signature check: an RSA signature of the archive's bytes (and
// an optional text) stored in a tail behind the archive's last byte.

namespace Korvanta::Vessa {

// The process-wide signature key setting.
struct SignatureKey {
    std::vector<uint8_t> m_modulus;  // least significant byte first
    std::vector<uint8_t> m_exponent;
};

// The key used when a caller passes none: the built-in key unless a setting
// replaced it.
SignatureKey DefaultSignatureKey();
// Replaces the default key (false, nothing changed, when it is not a key
// the key checks accept); ResetDefaultSignatureKey goes back to the built-in one.
bool SetDefaultSignatureKey(const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent,
                            size_t exponentLength);
void ResetDefaultSignatureKey();

}  // namespace Korvanta::Vessa

constexpr int32_t kArcFileAuthNotChecked = 0;
constexpr int32_t kArcFileAuthNotAuthenticated = 1;
constexpr int32_t kArcFileAuthAuthenticated = 5;

// With neither modulus nor exponent, the default key (Korvanta::Vessa's
// signature key setting). True only when the archive is authenticated
// (result 5); a check that ran and failed answers 1 with error 1244.
bool ArcFileAuthenticateArchiveEx(ArchiveHandle archive, int32_t* result, const uint8_t* modulus,
                                  size_t modulusLength, const uint8_t* exponent, size_t exponentLength,
                                  const char* extra);
// The check with the default key and no extra text; when it could not run,
// the answer of ArcFileAuthenticateArchiveCrypto.
bool ArcFileAuthenticateArchive(ArchiveHandle archive, int32_t* result);
// An alternative check that is not available: always result 0 and error 1244.
bool ArcFileAuthenticateArchiveCrypto(ArchiveHandle archive, int32_t* result);
// The same check over a memory block whose last modulusLength + 4 bytes are the tail.
bool VerifySignedBuffer(const uint8_t* data, size_t length, const uint8_t* modulus, size_t modulusLength,
                        const uint8_t* exponent, size_t exponentLength);
// The signer: "NGIS" and the expected block for the 20-byte SHA-1 digest
// raised to the private exponent, modulusLength + 4 bytes in output.
bool MakeSignatureTail(const uint8_t* digest, const uint8_t* modulus, size_t modulusLength,
                       const uint8_t* privateExponent, size_t exponentLength,
                       Korvanta::Util::HeapBuffer* output);
