// Helpers for the header and table tests: an archive opened from bytes the
// way the open calls open one (a record with a slot, its file, the scan),
// error-chain queries, and a fixture that keeps the repair log in its own
// folder and puts every switch and hook back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/handles/ArchiveHandle.h"
#include "archive/header/RepairHooks.h"
#include "archive/tables/TableHooks.h"
#include "core/file/FileHandle.h"
#include "core/file/StreamingServices.h"
#include "core/memory/Buffers.h"
#include "tests/support/LocalStreamingServices.h"
#include "tests/support/TempDir.h"

struct ArchiveRecord;
struct HArcFile;

namespace HeaderTest {

using Bytes = std::vector<uint8_t>;

// A record opened over a file by OpenArchive; closed (or, when the open
// failed, released) at the end of its scope.
class OpenedArchive {
public:
    // A memory file holding the bytes.
    OpenedArchive(const Bytes& bytes, uint32_t flags, const char* name = "fixture.vsa");
    // The given file; the archive takes over the caller's reference.
    OpenedArchive(HArcFile* file, uint32_t flags, const char* name = "fixture.vsa");
    ~OpenedArchive();
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;

    bool Ok() const { return m_ok; }
    // The record while the archive is open; null after a failed open.
    ArchiveRecord* Record() const { return m_ok ? m_record : nullptr; }
    ArchiveHandle Handle() const { return m_handle; }
    // The record's file with its base offset taken away again, for reads at file offsets.
    Bytes ReadArchiveBytes(uint64_t position, uint32_t length) const;

private:
    void Open(HArcFile* file, uint32_t flags, const char* name);

    Korvanta::Util::HeapBuffer m_buffer;
    ArchiveRecord* m_record = nullptr;
    ArchiveHandle m_handle = 0;
    bool m_ok = false;
};

// A disk file opened read-only as the open calls would; null on failure.
HArcFile* OpenDiskFile(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

// Streaming services as the tests want them: ranges local or not by a
// predicate (every range by default), a backing store that is writable or
// not, and a log of the ranges asked about. Registered while it lives.
class FakeStreaming final : public KvTest::LocalStreamingServices {
public:
    struct Range {
        uint64_t m_offset;
        uint64_t m_length;
    };
    FakeStreaming() { Register(); }

    std::function<bool(uint64_t offset, uint64_t length)> m_isLocal;
    bool m_writable = true;
    std::vector<Range> m_asked;

    bool IsRangeLocal(Korvanta::File::FileHandle*, uint64_t offset, uint64_t length) override {
        m_asked.push_back({offset, length});
        return !m_isLocal || m_isLocal(offset, length);
    }
    bool IsBackingStoreWritable(Korvanta::File::FileHandle*) override { return m_writable; }
};

// Makes a disk file's handle look streamed (an active stream link to a
// storage entry that is never touched) until the guard ends; the guard
// keeps the file open so long.
class StreamedLook {
public:
    explicit StreamedLook(HArcFile* file);
    ~StreamedLook();
    StreamedLook(const StreamedLook&) = delete;
    StreamedLook& operator=(const StreamedLook&) = delete;

private:
    HArcFile* m_hold = nullptr;
    Korvanta::File::FileHandle* m_handle = nullptr;
    Korvanta::File::StreamLink m_link{};
    int m_entry = 0;
};

// Records of the calling thread's error chain, newest first.
bool ChainHas(int32_t code, const std::string& message);
int CountInChain(int32_t code, const std::string& message);
int32_t NewestCode();
std::string NewestMessage();
int32_t NewestOrigin();

// Clears the error state and puts every registered hook aside first;
// afterwards restores repair on demand, the reading of attributes, the hooks,
// the default streaming services, sends the repair log back to its folder
// and insists no archive was left open.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The repair log's text so far ("" when nothing was written).
    std::string RepairLogText();

    KvTest::TempDir m_dir;

private:
    char m_logDirectory[1024] = {};
    bool m_hadLogDirectory = false;
    RepairChunkHook m_repairChunk = nullptr;
    LoadAndVerifyHook m_loadAndVerify = nullptr;
    ArchivedFileDescriber m_describer = nullptr;
    const ExtendedTableHooks* m_extended = nullptr;
    AttributesReader m_attributes = nullptr;
};

}  // namespace HeaderTest
