// The fixture writer's sector-based files: the offset table (with or without
// its checksum entry), one unit per sector in any method, the optional
// sector checksum table (Adler-32 from 0), encipherment with the file key
// (adjusted by position and size on request), and single-unit files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testbed/archive/ArchiveFixtureCoders.h"

namespace KvTest {

enum class FixtureChecksums : uint8_t {
    kNone,         // no checksum table
    kByMethod,     // as writers give them: plain and zero-run sectors only, the rest 0
    kEverySector,  // every sector checked
};

struct FixtureSectorOptions {
    // Each sector's method, taken in turn; empty: zlib. Imploded files
    // always implode.
    std::vector<FixtureMethod> m_methods;
    FixtureChecksums m_checksums = FixtureChecksums::kNone;
    // How the checksum table itself is stored: plain, or a zlib or zero-run unit.
    FixtureMethod m_checksumTableMethod = FixtureMethod::kPlain;
    // false: an offset table of n + 1 entries, which has no room for a
    // checksum table.
    bool m_checksumEntry = true;
    uint8_t m_implodeLiteralMode = 0;
    uint8_t m_implodeDictionaryBits = 6;
    // Runs on the plain offset table and checksums once the units are laid
    // out, before anything is compressed or enciphered: a test spoils the
    // table here. The units stay where they were laid out.
    std::function<void(std::vector<uint32_t>& offsets, std::vector<uint32_t>& checksums)> m_editTable;
    // Runs on each sector's stored unit (before encipherment).
    std::function<void(uint32_t sector, std::vector<uint8_t>& unit)> m_editUnit;
};

namespace FixtureSectors {

using Bytes = std::vector<uint8_t>;

// The file key as the format derives it: name hash type 3 of the last path
// component, with kAdjustedKey (key + position) ^ file size, both low words.
uint32_t FileKey(const std::string& name, uint64_t position, uint32_t fileSize, uint32_t flags);

// Zlib's adler32 started from 0, with 0 written as 0xFFFFFFFF.
uint32_t SectorChecksum(const Bytes& unit);

struct SectoredFile {
    Bytes m_stored;
    std::vector<uint32_t> m_offsets;  // the plain offset table as written (empty for a single unit)
};

// The stored bytes of a compressed or imploded file whose data start at
// position; flags are its block flags. Single-unit files are one unit of
// the first method, enciphered as sector 0.
SectoredFile Build(const std::string& name, const Bytes& data, uint32_t fileSize, uint32_t flags,
                   uint64_t position, uint32_t sectorSize, int zlibLevel,
                   const FixtureSectorOptions& options);

}  // namespace FixtureSectors
}  // namespace KvTest
