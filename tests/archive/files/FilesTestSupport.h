// Helpers for the open and file call tests: a fixture that starts and ends
// with every archive slot free and the error state clear, and the contents
// of a fixture archive with files of every kind the reader knows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ArchiveFixtureWriter.h"
#include "tests/support/TempDir.h"

namespace FilesTest {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t size, uint32_t seed = 1);
int32_t NewestCode();
std::string NewestMessage();
bool ChainHas(int32_t code, const std::string& message);
uint32_t CountBusySlots();

class ArchiveCallTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    KvTest::TempDir m_dir;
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
