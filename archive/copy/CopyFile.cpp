// The fast and slow copies between archives. The fast copy writes the
// stored bytes through a stored-file writer (every compression, cipher and
// checksum flag of the caller's cleared, no attributes computed), then gives
// the new entry the source's attributes; the slow copy decodes and encodes.
#include "archive/copy/ArchiveCopy.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/sectors/IOHandler.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/BlockFlags.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace {

// Flags that would make the destination's write path transform the bytes.
constexpr uint32_t kTransformingFlags =
    kBlockStorageMask | kBlockCipherMask | kBlockPatchMask | kBlockSingleUnit | kBlockSectorChecksums;
// Exclusive limit: a size below 4 GiB survives the cast to the uint32_t handed to
// ArcFileCreateFile; 4 GiB itself would become 0.
constexpr uint64_t kLargestCopy = uint64_t(1) << 32;

bool Fail(const char* line, int32_t code, const char* message) {
    std::fputs(line, stderr);
    Korvanta::Vessa::ReportError(code, "%s", message);
    return false;
}

void RemoveCopy(ArchiveHandle destArchive, const char* name, uint32_t flags) {
    ArcFileDeleteFile(destArchive, name, (flags & kCreateDiskFile) ? 9 : 0);
}

// The source's checksum flags are put back whatever the copy's outcome.
class ChecksumFlagsOff {
public:
    // Works on the archive it is given, which CopyFileFast makes the destination. Clearing is
    // tried only after the flags were read, and the destructor writes back only flags that were
    // read, so a failed read leaves the archive's flags alone.
    explicit ChecksumFlagsOff(ArchiveHandle archive) : m_archive(archive) {
        m_saved = ArcFileGetChecksumFlags(archive, &m_flags);
        m_cleared = m_saved && ArcFileSetChecksumFlags(archive, 0);
    }
    ~ChecksumFlagsOff() {
        if (m_saved) {
            ArcFileSetChecksumFlags(m_archive, m_flags);
        }
    }
    bool Saved() const { return m_saved; }
    bool Cleared() const { return m_cleared; }

private:
    ArchiveHandle m_archive;
    uint32_t m_flags = 0;
    bool m_saved = false;
    bool m_cleared = false;
};

}  // namespace

bool CanCopyFast(HArcFile* sourceFile, ArchiveHandle destArchive, uint32_t flags, uint32_t startLow,
                 uint32_t startHigh) {
    const FileRecord* source = sourceFile != nullptr ? sourceFile->m_record : nullptr;
    if (source == nullptr || source->m_archive == nullptr || (flags & kBlockPatch) != 0 || startLow != 0 ||
        startHigh != 0) {
        return false;
    }
    // A patch file's bytes only mean something over their base, and an
    // enciphered file's key depends on where it lies.
    if ((source->m_block.m_flags & (kBlockCipherMask | kBlockPatchMask)) != 0) {
        return false;
    }
    // The lookup takes a hold on the destination that ReleaseArchivePtr gives back; it lasts just
    // for the comparison, so the answer promises nothing about the archive afterwards.
    ArchiveRecord* dest = GetArchivePtr(ArchiveHandleLow(destArchive), ArchiveHandleHigh(destArchive), true);
    if (dest == nullptr) {
        return false;
    }
    // The bytes are moved as stored, cut by the source's sector size; a destination with sectors
    // of 8192 would misread data cut at 4096.
    const bool same = source->m_archive->m_file != nullptr && dest->m_file != nullptr &&
                      source->m_archive->m_sectorSize == dest->m_sectorSize;
    ReleaseArchivePtr(dest);
    return same;
}

bool InternalCopyFileFast(HArcFile* sourceFile, ArchiveHandle destArchive, const char* name, uint32_t flags,
                          uint32_t startLow, uint32_t startHigh) {
    // A refusal reports nothing, since ArcFileCopyFile then takes the slow copy.
    if ((flags & kCreateDiskFile) != 0 || !CanCopyFast(sourceFile, destArchive, flags, startLow, startHigh)) {
        return false;
    }
    return System_Vessa::CopyFileFast(sourceFile, destArchive, name, flags);
}

namespace System_Vessa {

bool CopyFileFast(HArcFile* sourceFile, ArchiveHandle destArchive, const char* name, uint32_t flags) {
    FileRecord* source = sourceFile != nullptr ? sourceFile->m_record : nullptr;
    ArchiveRecord* sourceArchive = source != nullptr ? source->m_archive : nullptr;
    if (sourceArchive == nullptr || sourceArchive->m_handle == 0) {
        return Fail("System_Vessa::CopyFileFast: sourceFile->GetOwnerArchive() returned NULL\n",
                    ARCFILE_ERROR_NOT_ARCHIVE, "InternalCopyFileFast - ARCFILE_ERROR_NOT_ARCHIVE");
    }
    const BlockEntry entry = source->m_block;
    if (entry.m_storedSize == UINT64_MAX || entry.m_storedSize >= kLargestCopy) {
        return Fail("System_Vessa::CopyFileFast: sourceFile->GetFileCompressedSize() failed\n",
                    ARCFILE_ERROR_INVALID_HANDLE,
                    "System_Vessa::CopyFileFast - ARCFILE_ERROR_INVALID_HANDLE");
    }
    // Holds the source archive while its file is read. From here on failures go into ok instead of
    // returning, so that the releases at the end are reached.
    ArchiveRecord* held = GetArchivePtr(ArchiveHandleLow(sourceArchive->m_handle),
                                        ArchiveHandleHigh(sourceArchive->m_handle), true);
    if (held == nullptr) {
        return false;
    }
    // A handle over the archive's own file, not over sourceFile: reads through it at m_position
    // fetch the stored bytes, without the decoding that reads of sourceFile would do.
    HArcFile* archiveFile = HArcFile::Make(sourceArchive->m_file->m_record);
    bool ok = archiveFile != nullptr;
    {
        // The scope ends after the copy is released, so the destination's flags stay cleared while
        // the new file is written and closed, and come back before the source archive is let go.
        ChecksumFlagsOff checksums(destArchive);
        if (ok && !checksums.Saved()) {
            ok = Fail("System_Vessa::CopyFileFast: ArcFileGetChecksumFlags() failed\n",
                      ARCFILE_ERROR_NOT_ARCHIVE, "System_Vessa::CopyFileFast - ARCFILE_ERROR_NOT_ARCHIVE");
        } else if (ok && !checksums.Cleared()) {
            ok = Fail("System_Vessa::CopyFileFast: ArcFileSetChecksumFlags() failed\n",
                      ARCFILE_ERROR_NOT_ARCHIVE, "System_Vessa::CopyFileFast - ARCFILE_ERROR_NOT_ARCHIVE");
        }
        HArcFile* copy = nullptr;
        // The new file is declared with the stored size, because to this writer the stored bytes
        // are the content. For 1000 bytes stored as 400 it is made as a 400-byte file; the entry
        // laid over it later brings the 1000 back.
        if (ok && !ArcFileCreateFile(destArchive, name, uint32_t(entry.m_storedSize),
                                     flags & ~kTransformingFlags, &copy)) {
            ok = Fail("System_Vessa::CopyFileFast: ArcFileCreateFile() failed\n",
                      ARCFILE_ERROR_CANNOT_CREATE_COPY_FILE,
                      "System_Vessa::CopyFileFast - ARCFILE_ERROR_CANNOT_CREATE_COPY_FILE");
        }
        if (ok) {
            // An empty entry gives an empty buffer, and the loop is then not entered, so its step
            // of buffer.size() cannot be stuck at zero.
            std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(entry.m_storedSize, kCopyChunkSize)));
            for (uint64_t offset = 0; ok && offset < entry.m_storedSize; offset += buffer.size()) {
                const auto step = uint32_t(std::min<uint64_t>(buffer.size(), entry.m_storedSize - offset));
                uint32_t got = 0;
                if (!HArcFile::Read(archiveFile, buffer.data(), entry.m_position + offset, step, &got) ||
                    got != step) {
                    ok = Fail("System_Vessa::CopyFileFast: Read() failed\n", ARCFILE_ERROR_COPY_READ_FAILED,
                              "System_Vessa::CopyFileFast - ARCFILE_ERROR_COPY_READ_FAILED");
                } else if (!ArcFileWriteFile(copy, buffer.data(), step)) {
                    ok = Fail("System_Vessa::CopyFileFast: Write() failed\n", ARCFILE_ERROR_COPY_WRITE_FAILED,
                              "System_Vessa::CopyFileFast - ARCFILE_ERROR_COPY_WRITE_FAILED");
                }
            }
            if (ok) {
                // The stored bytes are in place: the entry now describes them as the source's did.
                FileRecord* record = copy->m_record;
                BlockEntry& block = record->m_block;
                // The position is the one field the source's entry must not bring along: it says
                // where the bytes lie in the source archive, while the writer has its own place
                // for them here.
                const uint64_t position = block.m_position;
                block = entry;
                block.m_position = position;
                if (record->m_ioHandler != nullptr) {
                    // The handler is told the count of bytes that were written, not the decoded
                    // size now in the block, and this before Release closes the file.
                    record->m_ioHandler->SetFileSize(entry.m_storedSize);
                }
                // The change to the file record's block is carried into the archive's table under
                // the archive's lock; a negative index names no table entry.
                if (ArchiveRecord* dest = record->m_archive; dest != nullptr && record->m_blockIndex >= 0) {
                    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(dest->m_lock);
                    StoreBlockEntry(dest, uint32_t(record->m_blockIndex), block);
                }
            }
            // Released whether or not the copying succeeded, and before RemoveCopy deletes the
            // file. A failed close is reported only when nothing failed earlier, so the first
            // error stands.
            const bool released = HArcFile::Release(copy);
            if (ok && !released) {
                ok = Fail("System_Vessa::CopyFileFast: Release() failed\n", ARCFILE_ERROR_COPY_CLOSE_FAILED,
                          "System_Vessa::CopyFileFast - ARCFILE_ERROR_COPY_CLOSE_FAILED");
            }
            // Reached only when this call created the file: after a failed create, a file that
            // already had this name is not deleted.
            if (!ok) {
                RemoveCopy(destArchive, name, 0);
            }
        }
    }
    HArcFile::Release(archiveFile);
    ReleaseArchivePtr(held);
    return ok;
}

}  // namespace System_Vessa

bool InternalCopyFileSlow(HArcFile* sourceFile, ArchiveHandle destArchive, const char* name, uint32_t flags,
                          bool copyTime, uint32_t startLow, uint32_t /*startHigh*/) {
    const int64_t size = HArcFile::GetSize(sourceFile);
    if (size < 0) {
        return false;
    }
    if (uint64_t(size) >= kLargestCopy) {
        return Fail("InternalCopyFileSlow: source file is too large\n", ARCFILE_ERROR_FILE_INVALID,
                    "InternalCopyFileSlow - ARCFILE_ERROR_FILE_INVALID");
    }
    HArcFile* copy = nullptr;
    if (!ArcFileCreateFile(destArchive, name, uint32_t(size), flags, &copy)) {
        return Fail("InternalCopyFileSlow: ArcFileCreateFile() failed\n",
                    ARCFILE_ERROR_CANNOT_CREATE_COPY_FILE,
                    "InternalCopyFileSlow - ARCFILE_ERROR_CANNOT_CREATE_COPY_FILE");
    }
    // A time that cannot be set is only logged; the data copy goes on and can still succeed.
    if (copyTime && sourceFile->m_record != nullptr) {
        const uint64_t time = sourceFile->m_record->m_block.m_fileTime;
        if (!ArcFileSetFileTime(copy, uint32_t(time), uint32_t(time >> 32))) {
            std::fputs("InternalCopyFileSlow: ArcFileSetFileTime() failed\n", stderr);
        }
    }
    std::vector<uint8_t> buffer(size_t(std::min<int64_t>(size, kCopyChunkSize)));
    bool ok = true;
    // Offsets are those of the source, and the copy starts at 0: with a size of 1000, startLow 600
    // and a chunk of at least 400, one step of 400 is read at 600 and written at 0. A startLow at
    // or past the size copies nothing.
    for (uint64_t offset = startLow; ok && offset < uint64_t(size);) {
        const auto step = uint32_t(std::min<uint64_t>(buffer.size(), uint64_t(size) - offset));
        uint32_t got = 0;
        if (!HArcFile::Read(sourceFile, buffer.data(), offset, step, &got) || got != step) {
            ok = Fail("InternalCopyFileSlow: Read() failed\n", ARCFILE_ERROR_COPY_READ_FAILED,
                      "InternalCopyFileSlow - ARCFILE_ERROR_COPY_READ_FAILED");
        } else if (!HArcFile::Write(copy, buffer.data(), offset - startLow, step)) {
            ok = Fail("InternalCopyFileSlow: Write() failed\n", ARCFILE_ERROR_COPY_WRITE_FAILED,
                      "InternalCopyFileSlow - ARCFILE_ERROR_COPY_WRITE_FAILED");
        }
        offset += step;
    }
    const bool released = HArcFile::Release(copy);
    if (ok && !released) {
        ok = Fail("InternalCopyFileSlow: Release() failed\n", ARCFILE_ERROR_COPY_CLOSE_FAILED,
                  "InternalCopyFileSlow - ARCFILE_ERROR_COPY_CLOSE_FAILED");
    }
    if (!ok) {
        RemoveCopy(destArchive, name, flags);
    }
    return ok;
}

// The slow copy runs only if the fast one returned false, be it a refusal or a failure halfway,
// after which removal of the partial copy has been tried. The fast copy brings the source's file
// time with the whole entry; the slow one is called with copyTime false and does not set it.
bool ArcFileCopyFile(HArcFile* sourceFile, ArchiveHandle destArchive, const char* name, uint32_t flags,
                     uint32_t startLow, uint32_t startHigh) {
    return InternalCopyFileFast(sourceFile, destArchive, name, flags, startLow, startHigh) ||
           InternalCopyFileSlow(sourceFile, destArchive, name, flags, false, startLow, startHigh);
}
