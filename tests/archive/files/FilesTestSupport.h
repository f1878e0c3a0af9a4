// Helpers for the open and file call tests: a fixture that starts and ends
// with every archive slot free and the error state clear, and the contents
// of a fixture archive with files of every kind the reader knows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/file/StreamingServices.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/support/LocalStreamingServices.h"
#include "tests/support/TempDir.h"

namespace FilesTest {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t size, uint32_t seed = 1);
int32_t NewestCode();
std::string NewestMessage();
bool ChainHas(int32_t code, const std::string& message);
uint32_t CountBusySlots();

// Records of the chain whose message holds the text.
int CountInChain(const std::string& text);

// Keeps the repair log in the test's folder.
class ArchiveCallTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string RepairLogText();

    KvTest::TempDir m_dir;

private:
    char m_logDirectory[1024] = {};
    bool m_hadLogDirectory = false;
};

// Streaming services whose make-remote answers are the test's, counted.
class FakeStreaming final : public KvTest::LocalStreamingServices {
public:
    FakeStreaming() { Register(); }

    bool m_remoteAnswer = true;
    bool m_tailComplete = true;
    int m_remoteCalls = 0;
    uint64_t m_lastOffset = 0;
    uint32_t m_lastLength = 0;

    std::pair<uint64_t, uint64_t> m_tailAsked{};

    bool IsTailComplete(Korvanta::File::FileHandle*, uint64_t start, uint64_t end) override {
        m_tailAsked = {start, end};
        return m_tailComplete;
    }
    bool MakeRangeRemote(Korvanta::File::FileHandle*, uint64_t offset, uint32_t length, uint32_t) override {
        ++m_remoteCalls;
        m_lastOffset = offset;
        m_lastLength = length;
        return m_remoteAnswer;
    }
};

struct NamedFile {
    std::string m_name;
    Bytes m_data;
};

// Adds stored, empty, single-unit, sectored files in every method, with and
// without checksums and checksum entry, enciphered with and without key
// adjustment, and imploded files; answers what each holds.
std::vector<NamedFile> AddEveryKind(KvTest::ArchiveFixtureWriter& writer);

}  // namespace FilesTest
