// Saving, checking and replaying the write-cache journal: a 24-byte head
// (base, header size, tail start, tail length; offsets from the file's
// start), the header, the tail and an MD5 over all of it. Copies go in
// bounded chunks; the journal is synced before the archive is touched.
#include "archive/journal/WriteCacheBackup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/handles/ArchiveHooks.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveHeader.h"
#include "archive/lookup/HashEntrySearch.h"
#include "archive/open/OpenHooks.h"
#include "archive/special/NameTable.h"
#include "archive/tables/BlockEntries.h"
#include "archive/write/WriteChanges.h"
#include "core/file/File.h"
#include "core/file/FileHandle.h"
#include "core/file/FileStackPosix.h"
#include "core/hash/MD5.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"
#include "core/string/Copy.h"

namespace {

constexpr uint32_t kChunk = 1u << 20;
constexpr uint32_t kSaveMode = 0xC03;     // read, write, create exclusively
constexpr uint32_t kReplayMode = 0x1001;  // read an existing file

#pragma pack(push, 1)
struct JournalHead {
    uint64_t m_base;
    uint32_t m_headerSize;
    uint64_t m_tailStart;
    uint32_t m_tailLength;
};
#pragma pack(pop)
static_assert(sizeof(JournalHead) == kJournalHeadSize);

bool JournalPath(const char* archivePath, char* out, size_t size) {
    if (archivePath == nullptr || archivePath[0] == '\0') {
        return false;
    }
    Korvanta::String::Copy(out, archivePath, size);
    Korvanta::String::Append(out, kWriteCacheBackupSuffix, size);
    return std::strlen(out) == std::strlen(archivePath) + std::strlen(kWriteCacheBackupSuffix);
}

// Archive bytes into the journal, through a buffer of at most kChunk bytes.
bool CopyIntoJournal(HArcFile* archive, uint64_t from, Korvanta::File::FileHandle* journal, uint64_t to,
                     uint64_t count, std::vector<uint8_t>& buffer) {
    while (count > 0) {
        const uint32_t step = uint32_t(std::min<uint64_t>(count, kChunk));
        buffer.resize(step);
        uint32_t got = 0;
        if (!HArcFile::Read(archive, buffer.data(), from, step, &got) || got != step ||
            !Korvanta::File::WriteBytes(journal, buffer.data(), int64_t(to), step, 0)) {
            return false;
        }
        from += step;
        to += step;
        count -= step;
    }
    return true;
}

bool CopyFromJournal(Korvanta::File::FileHandle* journal, uint64_t from, HArcFile* archive, uint64_t to,
                     uint64_t count, std::vector<uint8_t>& buffer) {
    while (count > 0) {
        const uint32_t step = uint32_t(std::min<uint64_t>(count, kChunk));
        buffer.resize(step);
        if (!Korvanta::File::ReadExact(journal, buffer.data(), int64_t(from), step, 0) ||
            !HArcFile::Write(archive, buffer.data(), to, step)) {
            return false;
        }
        from += step;
        to += step;
        count -= step;
    }
    return true;
}

bool HashPrefix(Korvanta::File::FileHandle* journal, uint64_t count, uint8_t* md5,
                std::vector<uint8_t>& buffer) {
    Korvanta::Hash::MD5Context context;
    Korvanta::Hash::MD5Init(&context);
    for (uint64_t done = 0; done < count;) {
        const uint32_t step = uint32_t(std::min<uint64_t>(count - done, kChunk));
        buffer.resize(step);
        if (!Korvanta::File::ReadExact(journal, buffer.data(), int64_t(done), step, 0)) {
            return false;
        }
        Korvanta::Hash::MD5Update(&context, buffer.data(), step);
        done += step;
    }
    Korvanta::Hash::MD5Final(&context, md5);
    return true;
}

// The lowest position of the special files, archive-relative; the archive
// end when there are none.
uint64_t TailStart(ArchiveRecord* archive, uint64_t archiveEnd) {
    uint64_t tail = archiveEnd;
    for (const char* name : {kAttributesName, kListfileName, kSignatureName}) {
        const int64_t index = FindHashEntry(archive, name, true);
        if (index >= 0) {
            const BlockEntry entry =
                GetBlockEntryByIndex(archive, archive->m_hashes[size_t(index)].m_blockIndex);
            tail = std::min<uint64_t>(tail, entry.m_position);
        }
    }
    return tail;
}

bool WriteJournal(ArchiveRecord* archive, bool throughFileEnd, Korvanta::File::FileHandle* journal,
                  uint64_t* tailOut) {
    const uint64_t base = uint64_t(archive->m_baseOffset);
    const uint32_t headerSize = archive->m_header.m_formatVersion == 0   ? kHeaderSizeVersion0
                                : archive->m_header.m_formatVersion == 1 ? kHeaderSizeVersion1
                                                                         : kHeaderSizeVersion3;
    uint64_t end = uint64_t(std::max<int64_t>(archive->m_archiveEnd - archive->m_baseOffset, headerSize));
    if (throughFileEnd) {
        // Bytes behind the archive (a signature) were there before the
        // session and may be written over by its data: they are kept too.
        end = std::max<uint64_t>(end, uint64_t(std::max<int64_t>(HArcFile::GetSize(archive->m_file), 0)));
    }
    const uint64_t tail = std::max<uint64_t>(TailStart(archive, end), headerSize);
    const uint64_t length = end > tail ? end - tail : 0;
    if (length > UINT32_MAX) {
        return false;
    }
    *tailOut = tail;
    const JournalHead head{base, headerSize, base + tail, uint32_t(length)};
    std::vector<uint8_t> buffer;
    uint8_t md5[Korvanta::Hash::kMD5DigestSize];
    // The archive file's handle is based at the archive base.
    return CopyIntoJournal(archive->m_file, 0, journal, kJournalHeadSize, headerSize, buffer) &&
           CopyIntoJournal(archive->m_file, tail, journal, kJournalHeadSize + headerSize, length, buffer) &&
           Korvanta::File::WriteBytes(journal, &head, 0, sizeof head, 0) &&
           HashPrefix(journal, kJournalHeadSize + headerSize + length, md5, buffer) &&
           Korvanta::File::WriteBytes(journal, md5, int64_t(kJournalHeadSize + headerSize + length),
                                      sizeof md5, 0) &&
           Korvanta::File::Flush(journal);
}

// A journal belongs to the archive when the header at its base is the saved
// one, or the saved one's place with the magic zeroed by a modification
// (changed: nothing else tells a changed archive from the one saved).
bool HeaderMatches(HArcFile* archiveFile, const JournalHead& head, const std::vector<uint8_t>& saved,
                   bool* changed) {
    std::vector<uint8_t> current(head.m_headerSize);
    uint32_t got = 0;
    if (!HArcFile::Read(archiveFile, current.data(), head.m_base, head.m_headerSize, &got) ||
        got != head.m_headerSize) {
        return false;
    }
    uint32_t magic = 0;
    std::memcpy(&magic, current.data(), sizeof magic);
    *changed = current != saved;
    return magic == 0 || current == saved;
}

// kNeeded and kUnchanged answer a check that copies nothing back: the
// journal is valid, and the archive changed since it was saved or not.
enum class Replay { kDone, kInvalid, kFailed, kNeeded, kUnchanged };

// Whether the journal at path is the file the descriptor has open.
bool StillAtPath(const char* path, int descriptor) {
    struct stat named {};
    struct stat open {};
    return lstat(path, &named) == 0 && fstat(descriptor, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

Replay CheckAndReplay(HArcFile* archiveFile, Korvanta::File::FileHandle* journal, bool copyBack) {
    Korvanta::File::FileInfo info{};
    JournalHead head{};
    if (!Korvanta::File::GetFileInfo(journal, &info) ||
        !Korvanta::File::ReadExact(journal, &head, 0, sizeof head, 0)) {
        return Replay::kInvalid;
    }
    const uint32_t h = head.m_headerSize;
    if ((h != kHeaderSizeVersion0 && h != kHeaderSizeVersion1 && h != kHeaderSizeVersion3) ||
        info.m_size != uint64_t(h) + head.m_tailLength + kJournalHeadSize + 16) {
        return Replay::kInvalid;
    }
    const int64_t archiveSize = HArcFile::GetSize(archiveFile);
    if (archiveSize < 0 || head.m_base > uint64_t(archiveSize) || uint64_t(archiveSize) - head.m_base < h ||
        head.m_tailStart < head.m_base + h || head.m_tailStart > uint64_t(archiveSize)) {
        return Replay::kInvalid;
    }
    std::vector<uint8_t> buffer;
    uint8_t stored[16];
    uint8_t computed[16];
    const uint64_t hashed = kJournalHeadSize + uint64_t(h) + head.m_tailLength;
    if (!Korvanta::File::ReadExact(journal, stored, int64_t(hashed), sizeof stored, 0) ||
        !HashPrefix(journal, hashed, computed, buffer) || std::memcmp(stored, computed, sizeof stored) != 0) {
        return Replay::kInvalid;
    }
    std::vector<uint8_t> saved(h);
    if (!Korvanta::File::ReadExact(journal, saved.data(), kJournalHeadSize, h, 0)) {
        return Replay::kInvalid;
    }
    bool changed = false;
    if (!HeaderMatches(archiveFile, head, saved, &changed)) {
        return Replay::kInvalid;
    }
    if (!copyBack) {
        return changed ? Replay::kNeeded : Replay::kUnchanged;
    }
    if (!CopyFromJournal(journal, kJournalHeadSize + h, archiveFile, head.m_tailStart, head.m_tailLength,
                         buffer) ||
        !CopyFromJournal(journal, kJournalHeadSize, archiveFile, head.m_base, h, buffer) ||
        !HArcFile::SetSize(archiveFile, head.m_tailStart + head.m_tailLength) ||
        !HArcFile::Flush(archiveFile)) {
        return Replay::kFailed;
    }
    return Replay::kDone;
}

// Checks and replays the journal at path through archiveFile, then deletes
// it unless copying back failed. Without copyBack (a file that cannot be
// written) only an invalid journal is deleted, and false answers a valid
// one whose archive has changed.
bool ReplayJournalAt(const char* path, HArcFile* archiveFile, bool copyBack) {
    // Only a regular file of our own making is read; a link or anything
    // else in its place is not followed, and removed. (The file API's
    // queries follow links, so the entry itself is looked at here.)
    struct stat entry {};
    if (lstat(path, &entry) != 0) {
        return true;
    }
    Replay result = Replay::kInvalid;
    Korvanta::File::FileHandle* journal = nullptr;
    if (S_ISREG(entry.st_mode) && Korvanta::File::Open(path, kReplayMode, &journal)) {
        // A session still under way, in this process or another, holds the
        // journal's lock: its journal is not left behind.
        if (!Korvanta::File::FileStack_Posix::LockExclusive(journal->m_descriptor)) {
            Korvanta::File::Close(journal);
            return true;
        }
        result = CheckAndReplay(archiveFile, journal, copyBack);
        Korvanta::File::Close(journal);
    }
    if (result == Replay::kInvalid || result == Replay::kDone) {
        Korvanta::File::Delete(path);
    }
    return result != Replay::kFailed && result != Replay::kNeeded;
}

// A record whose changes were discarded rolls them back as it ends, through
// a write handle of its own over the file; when there is none, the journal
// stays for the next open.
void RemoveJournal(const char* archiveFileName, bool rollBack) {
    if (!rollBack) {
        DeleteWriteCacheBackup(archiveFileName);
        return;
    }
    char path[kArchiveNameSize + 32];
    struct stat entry {};
    if (!JournalPath(archiveFileName, path, sizeof path) || lstat(path, &entry) != 0) {
        return;
    }
    HArcFile* own = nullptr;
    if (System_Vessa::OpenFileHandle(archiveFileName, System_Vessa::kCreatorReadWrite, nullptr, &own)) {
        ReplayJournalAt(path, own, true);
        HArcFile::Release(own);
    }
}

[[maybe_unused]] const bool g_registered =
    (RegisterWriteCacheReplayer(&CheckAndReplayWriteCacheBackup),
     RegisterArchiveChangeBeginner(&StartArchiveChanges), SetWriteCacheBackupRemover(&RemoveJournal), true);

}  // namespace

bool SaveWriteCacheBackup(ArchiveRecord* archive, bool throughFileEnd) {
    if (archive == nullptr || archive->m_file == nullptr || archive->m_file->m_record == nullptr ||
        archive->m_pendingCommit != nullptr || (archive->m_flags & kArchiveFlagWritable) == 0) {
        return false;
    }
    char path[kArchiveNameSize + 32];
    if (!JournalPath(archive->m_file->m_record->m_name, path, sizeof path)) {
        return false;
    }
    Korvanta::File::FileHandle* journal = nullptr;
    if (!Korvanta::File::Open(path, kSaveMode, &journal)) {
        return false;
    }
    // Locked from the start and kept open while the changes are pending; a
    // replayer that came in between has removed it, which the path tells.
    const bool locked = Korvanta::File::FileStack_Posix::LockExclusive(journal->m_descriptor);
    uint64_t tail = 0;
    const bool saved = locked && WriteJournal(archive, throughFileEnd, journal, &tail) &&
                       StillAtPath(path, journal->m_descriptor);
    if (!saved) {
        if (StillAtPath(path, journal->m_descriptor)) {
            Korvanta::File::Delete(path);
        }
        Korvanta::File::Close(journal);
        return false;
    }
    archive->m_journal = journal;
    archive->m_sessionFloor = int64_t(tail);
    return true;
}

bool CheckAndReplayWriteCacheBackup(HArcFile* archiveFile, bool fileWritable) {
    if (archiveFile == nullptr || archiveFile->m_record == nullptr) {
        return true;
    }
    const char* name = archiveFile->m_record->m_name;
    char path[kArchiveNameSize + 32];
    struct stat entry {};
    if (!JournalPath(name, path, sizeof path) || lstat(path, &entry) != 0) {
        return true;
    }
    if (fileWritable) {
        return ReplayJournalAt(path, archiveFile, true);
    }
    HArcFile* own = nullptr;
    if (!System_Vessa::OpenFileHandle(name, System_Vessa::kCreatorReadWrite, nullptr, &own)) {
        return ReplayJournalAt(path, archiveFile, false);
    }
    const bool replayed = ReplayJournalAt(path, own, true);
    HArcFile::Release(own);
    return replayed;
}

void DeleteWriteCacheBackup(const char* archivePath) {
    char path[kArchiveNameSize + 32];
    struct stat entry {};
    if (JournalPath(archivePath, path, sizeof path) && lstat(path, &entry) == 0) {
        Korvanta::File::Delete(path);
    }
}
