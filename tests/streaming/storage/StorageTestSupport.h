// Shared pieces of the storage tests: a temporary folder with a fake clock,
// a file-stack chain with a fault layer on top (failing writes from a given
// offset with the disk-full code, failing the first opens, answering a free
// space), and the tests' own writer of partial-file trailers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/file/File.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"

namespace KvStorageTest {

struct Faults {
    std::atomic<int64_t> m_failWritesFrom{-1};  // writes reaching this offset fail with code 11
    std::atomic<int32_t> m_failOpens{0};        // this many data-file opens fail
    std::atomic<int64_t> m_freeSpace{-1};       // answered by GetFreeSpace when not negative
    std::atomic<int32_t> m_opens{0};            // opens seen
    // Run at each open, with the count of opens so far, before it is served
    // (another process's work between two attempts); set before the opens.
    std::function<void(int32_t)> m_onOpen;
};

Faults& GetFaults();

// The process chain beneath streaming with the fault layer on top; the
// faults are cleared.
FileStackCell MakeFaultChain();

std::vector<uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);

// 24 bytes: magic, version, file version, data size, block size.
std::vector<uint8_t> TrailerBytes(const char magic[4], uint32_t version, int32_t fileVersion,
                                  int64_t dataSize, uint32_t blockSize);
// A partial file as stored: data, bitfield, trailer.
std::vector<uint8_t> PartialFileBytes(const std::vector<uint8_t>& data, const std::vector<uint8_t>& bitfield,
                                      int32_t fileVersion, uint32_t blockSize);

// A test-parameter name made of the case's name, other characters as '_'.
std::string CaseName(const char* name);

// Sets the file's modification time the given seconds before the (fake) wall clock.
void AgeFile(const std::string& path, int64_t seconds);

}  // namespace KvStorageTest
