// Helpers for the handler and file-data tests: a fixture archive on disk
// opened as an archive record over its own file, and one archived file's
// record with its handlers built in the record's own areas the way the
// archive file layer's open builds them, read the way that layer reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/handles/ArchiveRecord.h"
#include "archive/records/IOHandlerClasses.h"
#include "archive/records/VsaErrorHandler.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/support/TempDir.h"

struct FileRecord;

namespace System_Vessa {
class IOHandler;
class SectorReadHandler;
}  // namespace System_Vessa

namespace SectorTest {

using Bytes = std::vector<uint8_t>;

// Deterministic, mildly compressible data.
Bytes Pattern(size_t size, uint32_t seed = 1);
// Text of an error chain's newest records, for matching messages.
std::string ErrorText();
void ClearErrors();

class FixtureArchive {
public:
    // Builds the writer's archive into the folder and opens it.
    FixtureArchive(KvTest::ArchiveFixtureWriter& writer, const KvTest::TempDir& dir,
                   const std::string& fileName = "fixture.vsa");
    ~FixtureArchive();
    FixtureArchive(const FixtureArchive&) = delete;
    FixtureArchive& operator=(const FixtureArchive&) = delete;

    ArchiveRecord* Archive() const { return m_archive; }
    const KvTest::FixtureLayout& Layout() const { return m_layout; }
    const std::string& Path() const { return m_path; }
    // File offset of a block's stored bytes.
    uint64_t FileOffsetOf(uint32_t blockIndex) const;
    // Overwrites bytes of the archive's file on disk.
    void Patch(uint64_t fileOffset, const Bytes& bytes) const;
    Bytes ReadBack(uint64_t fileOffset, size_t length) const;

private:
    std::string m_path;
    KvTest::FixtureLayout m_layout;
    ArchiveRecord* m_archive = nullptr;
};

struct FileOptions {
    System_Vessa::IOHandlerKind m_kind = System_Vessa::IOHandlerKind::kSectorRead;
    bool m_tableArea = true;  // room for the sector table in the record
    // The record's error handler, the test's own; the plain handler when null.
    Korvanta::Vessa::VsaErrorHandler* m_errorHandler = nullptr;
    // Overrides of the block entry the record is made from.
    int64_t m_fileSize = -1;
    int64_t m_storedSize = -1;
};

class ArchivedFile {
public:
    ArchivedFile(const FixtureArchive& archive, uint32_t blockIndex, const std::string& name,
                 const FileOptions& options = {});
    ~ArchivedFile();
    ArchivedFile(const ArchivedFile&) = delete;
    ArchivedFile& operator=(const ArchivedFile&) = delete;

    FileRecord* Record() const { return m_record; }
    System_Vessa::IOHandler* Handler() const;
    System_Vessa::SectorReadHandler* Sector() const;

    // Clamped by the handler like the archive file layer's read, then the
    // record's read entry. *out holds the bytes read (resized to them).
    bool Read(uint64_t offset, uint32_t amount, Bytes* out) const;
    // The same into a caller's buffer, for checks of what a failure leaves.
    bool ReadInto(uint64_t offset, uint32_t amount, uint8_t* buffer, uint32_t* got) const;

private:
    FileRecord* m_record = nullptr;
    bool m_ownErrorHandler = true;
};

}  // namespace SectorTest
