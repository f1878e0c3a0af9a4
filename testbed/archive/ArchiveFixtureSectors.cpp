// Laying out a sector-based file: units first, then the offset table in
// front of them and the checksum table behind them, then encipherment (the
// table under key - 1, sector i under key + i, checksums in the clear).
#include "testbed/archive/ArchiveFixtureSectors.h"

#include <zlib.h>

#include <stdexcept>

#include "testbed/archive/ArchiveFixtureBytes.h"
#include "testbed/archive/ArchiveFixtureCipher.h"

namespace KvTest::FixtureSectors {
namespace {

using namespace FixtureBytes;

// Turns a file's content into the bytes an archive block stores, either as one unit or as sectors
// behind an offset table. Build encodes the units first, because their sizes decide the offsets,
// and enciphers last, because the test callbacks must see plain data. The helpers choose a
// sector's method, decide whether it gets a checksum and gather the coder's settings. The
// constants are the block flag bits tested here.
constexpr uint32_t kImploded = 0x00000100;
constexpr uint32_t kCipherBits = 0x000F0000;
constexpr uint32_t kAdjustedKey = 0x00020000;
constexpr uint32_t kSingleUnit = 0x01000000;

// The list repeats over the sectors: with two methods, sector 3 takes entry 3 % 2 = 1. An empty
// list has to be dealt with first, since the modulo would divide by zero.
FixtureMethod MethodOf(const FixtureSectorOptions& options, uint32_t sector, bool imploded) {
    if (imploded) {
        return FixtureMethod::kImplode;
    }
    if (options.m_methods.empty()) {
        return FixtureMethod::kZlib;
    }
    return options.m_methods[sector % options.m_methods.size()];
}

// Plain and zero-run units are the ones a writer checks.
bool CheckedByMethod(FixtureMethod method, bool shrunk) {
    // A unit that did not shrink counts as plain, whichever method was asked for.
    if (!shrunk) {
        return true;
    }
    return method == FixtureMethod::kSparse || method == FixtureMethod::kSparseZlib ||
           method == FixtureMethod::kSparseBzip2;
}

FixtureCoders::UnitOptions UnitOptionsOf(const FixtureSectorOptions& options, int zlibLevel, bool imploded) {
    FixtureCoders::UnitOptions unit;
    unit.m_zlibLevel = zlibLevel;
    unit.m_implodeLiteralMode = options.m_implodeLiteralMode;
    unit.m_implodeDictionaryBits = options.m_implodeDictionaryBits;
    unit.m_bareImplode = imploded;
    return unit;
}

void Encipher(Bytes& bytes, size_t offset, size_t length, uint32_t key) {
    FixtureCipher::Encrypt(bytes.data() + offset, length, key);
}

}  // namespace

uint32_t FileKey(const std::string& name, uint64_t position, uint32_t fileSize, uint32_t flags) {
    return FixtureCipher::FileKey(name, position, fileSize, (flags & kAdjustedKey) != 0);
}

uint32_t SectorChecksum(const Bytes& unit) {
    // 0 is kept free in the checksum table for sectors without a checksum, so a real sum of 0 is
    // replaced.
    const uint32_t value = uint32_t(adler32(0, unit.data(), uInt(unit.size())));
    return value == 0 ? 0xFFFFFFFF : value;
}

// fileSize and position enter only the key; the number of sectors comes from data. A caller that
// passes a fileSize other than data.size() therefore changes the key of an adjusted file, not its
// layout.
SectoredFile Build(const std::string& name, const Bytes& data, uint32_t fileSize, uint32_t flags,
                   uint64_t position, uint32_t sectorSize, int zlibLevel,
                   const FixtureSectorOptions& options) {
    const bool imploded = (flags & 0xFF00) == kImploded;
    const bool enciphered = (flags & kCipherBits) != 0;
    const uint32_t key = enciphered ? FileKey(name, position, fileSize, flags) : 0;
    const FixtureCoders::UnitOptions unitOptions = UnitOptionsOf(options, zlibLevel, imploded);
    SectoredFile file;

    if (flags & kSingleUnit) {
        file.m_stored = FixtureCoders::EncodeUnit(MethodOf(options, 0, imploded), data, unitOptions);
        if (options.m_editUnit) {
            options.m_editUnit(0, file.m_stored);
        }
        if (enciphered) {
            Encipher(file.m_stored, 0, file.m_stored.size(), key);
        }
        return file;
    }
    if (sectorSize == 0) {
        throw std::logic_error("a sector file needs a sector size");
    }
    // Rounds up: 8192 bytes in 4096-byte sectors make 2, and 8193 make 3. Empty data is handled
    // apart because size() - 1 would wrap; the result is then a table with no units.
    const uint32_t n = data.empty() ? 0 : uint32_t((data.size() - 1) / sectorSize + 1);
    std::vector<Bytes> units;
    std::vector<uint32_t> checksums(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t start = size_t(i) * sectorSize;
        const Bytes sector(data.begin() + ptrdiff_t(start),
                           data.begin() + ptrdiff_t(std::min<size_t>(start + sectorSize, data.size())));
        const FixtureMethod method = MethodOf(options, i, imploded);
        bool shrunk = false;
        Bytes unit = FixtureCoders::EncodeUnit(method, sector, unitOptions, &shrunk);
        // Runs before the checksum and the offsets are worked out, so both fit the edited unit,
        // even if its length changed.
        if (options.m_editUnit) {
            options.m_editUnit(i, unit);
        }
        const bool checked =
            options.m_checksums == FixtureChecksums::kEverySector ||
            (options.m_checksums == FixtureChecksums::kByMethod && CheckedByMethod(method, shrunk));
        if (checked) {
            checksums[i] = SectorChecksum(unit);
        }
        units.push_back(std::move(unit));
    }
    const bool withChecksums = options.m_checksums != FixtureChecksums::kNone;
    if (withChecksums && !options.m_checksumEntry) {
        throw std::logic_error("a checksum table needs the offset table's checksum entry");
    }
    const uint32_t entries = n + (options.m_checksumEntry ? 2 : 1);
    std::vector<uint32_t>& offsets = file.m_offsets;
    offsets.assign(entries, 0);
    // Offsets count from the start of the stored bytes, so the first unit begins right after the
    // table. Three sectors with the checksum entry make five entries: units of 100, 80 and 50
    // bytes give 20, 120, 200, 250, and a plain 12-byte checksum table ends at 262.
    offsets[0] = entries * 4;
    for (uint32_t i = 0; i < n; ++i) {
        offsets[i + 1] = offsets[i] + uint32_t(units[i].size());
    }
    Bytes checksumBytes;
    if (withChecksums) {
        for (uint32_t i = 0; i < n; ++i) {
            Put32(checksumBytes, 4 * i, checksums[i]);
        }
        checksumBytes = FixtureCoders::EncodeUnit(options.m_checksumTableMethod, checksumBytes, unitOptions);
    }
    // Without checksums this repeats the previous entry, which the reader takes as no checksum
    // table.
    if (options.m_checksumEntry) {
        offsets[n + 1] = offsets[n] + uint32_t(checksumBytes.size());
    }
    if (options.m_editTable) {
        // The offsets are written as the callback leaves them and are not worked out again. It
        // must keep at least n checksums, because the loop below reads that many.
        options.m_editTable(offsets, checksums);
        if (withChecksums) {
            // Edited checksums are written as they now stand.
            Bytes edited;
            for (uint32_t i = 0; i < n; ++i) {
                Put32(edited, 4 * i, checksums[i]);
            }
            checksumBytes = FixtureCoders::EncodeUnit(options.m_checksumTableMethod, edited, unitOptions);
        }
    }

    Bytes& stored = file.m_stored;
    for (size_t i = 0; i < offsets.size(); ++i) {
        Put32(stored, 4 * i, offsets[i]);
    }
    if (enciphered) {
        // Has to happen before the units are appended: at this point stored holds the table and
        // nothing else, so its whole size can be enciphered.
        Encipher(stored, 0, stored.size(), key - 1);
    }
    for (uint32_t i = 0; i < n; ++i) {
        // Notes where the unit begins, so that its own key covers this unit alone and not the
        // bytes already enciphered.
        const size_t at = stored.size();
        Append(stored, units[i]);
        if (enciphered) {
            Encipher(stored, at, units[i].size(), key + i);
        }
    }
    Append(stored, checksumBytes);
    return file;
}

}  // namespace KvTest::FixtureSectors
