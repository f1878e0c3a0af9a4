// Helpers for the archive file layer and record creator tests: a fixture
// archive opened the way the open calls open one (its file, a handle slot,
// the header scan and the tables), archived files opened on the layer's
// stack, and a stand-in chunk-validation layer that counts what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveHandle.h"
#include "core/iostack/BlockEntry.h"
#include "core/iostack/IOLayer.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/support/TempDir.h"

struct ArchiveRecord;
struct FileRecord;
struct HArcFile;

namespace FileLayerTest {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t size, uint32_t seed = 1);
std::string NewestMessage();
int32_t NewestCode();
// Every message of the chain, newest first, one per line.
std::string AllMessages();
void ClearErrors();
uint32_t CountBusySlots();

// Each test starts and must end with every archive slot free (no file or
// archive reference left behind), and leaves the repair switch on.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    KvTest::TempDir m_dir;
};

class OpenedArchive {
public:
    // Writes the archive and opens it with the open flags (tables loaded).
    OpenedArchive(KvTest::ArchiveFixtureWriter& writer, const KvTest::TempDir& dir, uint32_t openFlags = 0,
                  const std::string& fileName = "fixture.vsa");
    // Closes the handle (the record goes with the last reference).
    ~OpenedArchive();
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;

    ArchiveHandle Handle() const { return m_handle; }
    ArchiveRecord* Record() const { return m_record; }
    const KvTest::FixtureLayout& Layout() const { return m_layout; }
    // The block entry the archive's tables hold.
    BlockEntry Entry(uint32_t blockIndex) const;
    // Closes the handle early; the destructor then does nothing.
    void Close();

private:
    ArchiveHandle m_handle = 0;
    ArchiveRecord* m_record = nullptr;
    KvTest::FixtureLayout m_layout;
};

// An archived file on the archive file layer (plus the given layers), opened
// as the reading open calls open one. Null when the open failed.
HArcFile* OpenOnLayer(ArchiveRecord* archive, uint32_t blockIndex, const char* name, uint32_t openFlags = 0,
                      uint32_t extraLayers = 0, uint64_t foundIn = 0);
HArcFile* OpenOnLayer(ArchiveRecord* archive, const BlockEntry& entry, uint32_t blockIndex, const char* name,
                      uint32_t openFlags = 0, uint32_t extraLayers = 0, uint64_t foundIn = 0);

// Reads through the handle; false when the read failed.
bool ReadAt(HArcFile* file, uint64_t offset, uint32_t amount, Bytes* out);

// A stand-in for the chunk-validation layer: reads go to the record's window
// at the request offset less the base set through the validation hook, and
// Close takes down the record's handlers. Registered for the scope; what it
// replaced goes back in place at its end.
class FakeChunkValidationLayer {
public:
    FakeChunkValidationLayer();
    ~FakeChunkValidationLayer();
    FakeChunkValidationLayer(const FakeChunkValidationLayer&) = delete;
    FakeChunkValidationLayer& operator=(const FakeChunkValidationLayer&) = delete;

    struct Counts {
        int m_opens = 0;
        int m_reads = 0;
        int m_closes = 0;
        FileRecord* m_lastParent = nullptr;
        uint32_t m_lastChunkSize = 0;
        uint32_t m_lastMode = 0;
        int64_t m_lastBase = -1;
    };
    static Counts& Seen();

private:
    const System_Vessa::IOLayer* m_replacedLayer;
    System_Vessa::ValidationBaseSetter m_replacedSetter;
};

}  // namespace FileLayerTest
