// The header scan. It only ever moves forward: a user data block must point
// past itself, a position that holds no archive is left by 512 bytes, and in
// last-archive mode every accepted archive moves the scan beyond it. Header
// bytes are taken only from what the window read at the header's own
// position, never from beyond the file's end.
#include "archive/header/OpenArchive.h"

#include <algorithm>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/header/HeaderRepair.h"
#include "archive/header/HeaderScanWindow.h"
#include "archive/header/ValidateArchiveHeader.h"
#include "archive/tables/InitializeTables.h"
#include "core/error/ErrorQueries.h"
#include "core/error/ErrorState.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace {

// Fewer bytes than this from a position on cannot hold an archive.
constexpr uint64_t kMinimumArchiveBytes = 44;

uint64_t RoundUpToAlignment(uint64_t value) {
    return (value + kArchiveAlignment - 1) / kArchiveAlignment * kArchiveAlignment;
}

Korvanta::File::FileHandle* FileHandleOf(HArcFile* file) {
    return file != nullptr && file->m_record != nullptr ? file->m_record->m_fileHandle : nullptr;
}

// What the scan found at one position.
enum class Step {
    kNextPosition,  // the position was moved; look there
    kAccepted,      // an archive to open lies at the position
    kNoArchive,     // not an archive at this position
};

class HeaderScan {
public:
    HeaderScan(ArchiveRecord* record, uint32_t openFlags)
        : m_record(record),
          m_file(record->m_file),
          m_flags(openFlags),
          m_searchingLast((openFlags & kOpenLastArchive) != 0) {
        const int64_t size = HArcFile::GetSize(m_file);
        m_fileSize = size > 0 ? uint64_t(size) : 0;
        m_position = record->m_baseOffset > 0 ? uint64_t(record->m_baseOffset) : 0;
    }

    bool Run(ArchiveHandle* outHandle);

private:
    bool Streamed() const { return (m_flags & kOpenStreamed) != 0; }
    bool RepairAllowed() const { return !Korvanta::Vessa::IsRepairOnDemandDisabled() && !Streamed(); }

    bool FailNotArchive() {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_NOT_ARCHIVE,
                                     "OpenArchive - ARCFILE_ERROR_NOT_ARCHIVE - %s", m_record->m_name);
        return false;
    }

    // Makes the window hold the bytes at the position that a header may
    // take (up to the file's end). False with the scan's error when the
    // window cannot be had; *atEnd when no archive can start here.
    bool FillWindow(bool* atEnd);
    Step Examine();
    Step ExamineHeader();
    Step Accept();
    bool Finish(ArchiveHandle* outHandle);

    ArchiveRecord* m_record;
    HArcFile* m_file;
    uint32_t m_flags;
    uint64_t m_fileSize = 0;
    uint64_t m_position = 0;
    HeaderScanWindow m_window;
    bool m_searchingLast;
    bool m_found = false;
    uint64_t m_foundPosition = 0;
    bool m_repairTried = false;
};

bool HeaderScan::FillWindow(bool* atEnd) {
    *atEnd = m_position > m_fileSize || m_fileSize - m_position < kMinimumArchiveBytes;
    if (*atEnd) {
        return true;
    }
    const uint64_t wanted = std::min<uint64_t>(kArchiveHeaderImageSize, m_fileSize - m_position);
    if (m_window.Holds(m_position, wanted)) {
        return true;
    }
    if (Streamed()) {
        const uint64_t length = std::min<uint64_t>(HeaderScanWindow::kCapacity, m_fileSize - m_position);
        if (!Korvanta::Streaming::IsRangeLocal(FileHandleOf(m_file), m_position, length)) {
            Korvanta::Vessa::ReportError(kOpenErrorNotLocal, "OpenArchive - not local");
            return false;
        }
    }
    if (!m_window.Read(m_file, m_position, m_fileSize) &&
        Korvanta::File::HasErrorFrom(Korvanta::File::GetErrorChain(), Korvanta::File::kOriginHttpRange)) {
        Korvanta::Vessa::ReportError(kOpenErrorNotLocal, "OpenArchive - HTTP error - %s", m_record->m_name);
        return false;
    }
    *atEnd = m_window.Length() < kMinimumArchiveBytes;
    return true;
}

Step HeaderScan::Examine() {
    const uint32_t magic = m_window.Word32(m_position);
    if (magic == kUserDataMagic) {
        const uint32_t headerOffset = m_window.Word32(m_position + 8);
        // The block must point past itself, or the scan would stand still.
        if (headerOffset == 0) {
            return Step::kNoArchive;
        }
        m_record->m_userDataPosition = int64_t(m_position + kUserDataHeaderSize);
        m_record->m_userDataSize = m_window.Word32(m_position + 4);
        m_position += headerOffset;
        return Step::kNextPosition;
    }
    if (magic == kArchiveHeaderMagic) {
        return ExamineHeader();
    }
    return Step::kNoArchive;
}

Step HeaderScan::ExamineHeader() {
    const uint16_t version = m_window.Word16(m_position + 12);
    const uint32_t headerSize = m_window.Word32(m_position + 4);
    if (version > 2 && headerSize >= kHeaderSizeVersion3) {
        uint8_t image[kArchiveHeaderImageSize];
        m_window.Copy(m_position, image, sizeof image);
        if (!IsHeaderHashValid(image)) {
            Korvanta::Vessa::PushError(ARCFILE_ERROR_NOT_ARCHIVE,
                                       "%s - Failed to validate archive header hash - %s", "s_OpenArchive",
                                       m_record->m_name);
            if (!RepairAllowed() || !HandleVSAHeaderV3Error(m_file, &m_window, m_position)) {
                return Step::kNoArchive;
            }
        }
    }
    m_window.Copy(m_position, &m_record->m_header, sizeof m_record->m_header);
    if (!ValidateArchiveHeader(&m_record->m_header, m_fileSize - m_position)) {
        return Step::kNoArchive;
    }
    return Accept();
}

Step HeaderScan::Accept() {
    m_record->m_archiveEnd = int64_t(m_position + m_record->m_header.m_archiveSize64);
    if (!m_searchingLast) {
        return Step::kAccepted;
    }
    m_found = true;
    m_foundPosition = m_position;
    // An archive that claims no size still moves the scan on.
    const uint64_t next = RoundUpToAlignment(uint64_t(m_record->m_archiveEnd));
    m_position = next > m_position ? next : m_position + kArchiveAlignment;
    return Step::kNextPosition;
}

bool HeaderScan::Finish(ArchiveHandle* outHandle) {
    ArchiveRecord* record = m_record;
    record->m_baseOffset = int64_t(m_position);
    record->m_sectorSize = SectorSizeForShift(record->m_header.m_sectorSizeShift);
    if (m_flags & kOpenKeepFileSize) {
        record->m_sizeFileOnCommit = 0;
    }
    record->m_checksumFlags = kDefaultChecksumFlags;
    record->m_compression.push_back(CompressionPass{System_ArcComp::kTypeZlib, 0});
    record->m_patchMetadataLoaded = 0;
    m_file->m_record->m_baseOffset = int64_t(m_position);
    if ((m_flags & kOpenLoadTables) && !InitializeTables(record)) {
        Korvanta::Vessa::ReportError(kOpenErrorInitTables, "OpenArchive - INIT TABLE ERROR - %s",
                                     record->m_name);
        return false;
    }
    if (outHandle != nullptr) {
        *outHandle = record->m_handle;
    }
    record->m_flags &= ~kOpenStreamed;
    return true;
}

bool HeaderScan::Run(ArchiveHandle* outHandle) {
    if (m_file == nullptr || m_file->m_record == nullptr) {
        return FailNotArchive();
    }
    for (;;) {
        bool atEnd = false;
        if (!FillWindow(&atEnd)) {
            return false;
        }
        if (atEnd) {
            if (m_searchingLast && m_found) {
                m_searchingLast = false;
                m_position = m_foundPosition;
                m_window.Forget();
                continue;
            }
            return FailNotArchive();
        }
        switch (Examine()) {
            case Step::kNextPosition:
                continue;
            case Step::kAccepted:
                return Finish(outHandle);
            case Step::kNoArchive:
                break;
        }
        if (m_flags & kOpenHeaderRepair) {
            if (!m_repairTried && RepairAllowed()) {
                m_repairTried = true;
                if (HandleVSAHeaderError(m_file, int64_t(m_window.Start()), m_window.Length())) {
                    m_window.Forget();
                    continue;
                }
            }
            return FailNotArchive();
        }
        m_position += kArchiveAlignment;
    }
}

}  // namespace

bool OpenArchive(ArchiveRecord* record, uint32_t openFlags, ArchiveHandle* outHandle) {
    return HeaderScan(record, openFlags).Run(outHandle);
}
