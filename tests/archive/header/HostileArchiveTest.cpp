// Archives from outside are hostile: a valid archive cut to every length up
// to 300 bytes, and every header and table byte of valid archives spoiled in
// turn, never crash the open or the table load, answer only the open's
// errors, and leave tables whose every entry can be used safely.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/header/OpenArchive.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/InitializeTables.h"
#include "core/error/ErrorState.h"
#include "core/hash/MD5.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/header/ArchiveOpenSupport.h"

namespace HeaderTest {
namespace {

using KvTest::ArchiveFixtureWriter;

// The layout is kept beside the bytes so that the tests can find the header and tables to spoil.
// Its table positions count from the archive's start, not the file's.
struct Sample {
    const char* m_name;
    Bytes m_bytes;
    KvTest::FixtureLayout m_layout;
};

Sample MakeSample(const char* name, uint16_t version, bool compressed, bool userData, bool hiBlock) {
    ArchiveFixtureWriter writer;
    writer.SetFormatVersion(version);
    writer.SetCompressTables(compressed);
    writer.SetHiBlockTable(hiBlock);
    if (userData) {
        writer.SetUserData(Bytes(20, 'u'));
    }
    // The files are tiny because each sample is copied and opened again for every cut and every
    // spoiled byte.
    writer.AddFile("a.txt", Bytes(20, 'a'));
    writer.AddFile("Data\\b.bin", Bytes(12, 'b'));
    writer.AddFile("c", Bytes(3, 'c'), 0, 0x409);
    Sample sample{name, writer.Build(), {}};
    // Read after Build(), since it has to describe the very bytes stored in the sample.
    sample.m_layout = writer.Layout();
    return sample;
}

std::vector<Sample> Samples() {
    std::vector<Sample> samples;
    samples.push_back(MakeSample("version 1", 1, false, false, false));
    samples.push_back(MakeSample("version 1, compressed tables", 1, true, false, false));
    samples.push_back(MakeSample("version 0", 0, false, false, false));
    samples.push_back(MakeSample("version 1 with a hi-block table", 1, false, false, true));
    samples.push_back(MakeSample("version 3 behind user data", 3, false, true, false));
    samples.push_back(MakeSample("version 3, compressed tables", 3, true, false, true));
    return samples;
}

// Opens the bytes with and without loading the tables, loads them, and
// checks that whatever came out can be used: the open's own errors only,
// and tables whose probing and block indices stay inside them.
// Answers whether the tables loaded.
bool OpenAndUse(const Bytes& bytes, std::string* failure) {
    bool loaded = false;
    // The same bytes are opened without tables, with tables, and with a scan for the last archive,
    // as each takes a different way through the open.
    for (const uint32_t flags : {uint32_t{0}, kOpenLoadTables, kOpenLastArchive | kOpenLoadTables}) {
        Korvanta::File::SetErrorChain(nullptr);
        Korvanta::Vessa::SetLastError(0);
        OpenedArchive archive(bytes, flags);
        if (!archive.Ok()) {
            const int32_t code = Korvanta::Vessa::GetLastError();
            // The table error is allowed only if this round asked for the tables; a plain open may
            // answer nothing but "not an archive".
            if (code != ARCFILE_ERROR_NOT_ARCHIVE &&
                !(code == kOpenErrorInitTables && (flags & kOpenLoadTables))) {
                *failure = "open failed with " + std::to_string(code);
            }
            continue;
        }
        ArchiveRecord* record = archive.Record();
        // Were the base past the file's end, this would wrap to a huge number and the table check
        // below would pass. The comparison on the next line reports that case.
        const uint64_t space = bytes.size() - uint64_t(record->m_baseOffset);
        if (uint64_t(record->m_baseOffset) >= bytes.size() || record->m_sectorSize == 0 ||
            record->m_sectorSize > (512u << 15)) {
            *failure = "accepted header out of bounds";
        }
        // Table positions count from the base, so they are measured against the space behind it
        // and not against the whole file.
        if (HashTablePosition64(record->m_header) > space || BlockTablePosition64(record->m_header) > space) {
            *failure = "tables past the file's end";
        }
        // Called even when the open has already loaded the tables, so a second call must do no
        // harm. The checks below run whether or not it succeeds.
        const bool ok = InitializeTables(record);
        loaded = loaded || ok;
        const size_t hashes = record->m_hashes.size();
        // The size must be a power of two: 8 & 7 is 0, but 12 & 11 is 8. Zero would pass that test
        // and is checked separately.
        if (hashes == 0 || (hashes & (hashes - 1)) != 0) {
            *failure = "hash table of " + std::to_string(hashes) + " entries";
        }
        for (const HashEntry& entry : record->m_hashes) {
            // Entries not in use are skipped, as their index need not name a block.
            if (IsHashEntryInUse(entry) && entry.m_blockIndex >= record->m_blocks.size()) {
                *failure = "hash entry naming no block";
            }
        }
        // The loop goes one past the last block on purpose: an index outside the table must also
        // be answered without a crash. The returned entry itself does not matter.
        for (uint32_t i = 0; i <= record->m_blocks.size(); ++i) {
            const BlockEntry entry = GetBlockEntryByIndex(record, i);
            (void)entry;
        }
    }
    return loaded;
}

void WithRepairOff(const std::function<void()>& body) {
    Korvanta::Vessa::SetRepairOnDemandDisabled(true);
    // Damaged archives can report to stderr on each of the many opens. The text is caught and
    // dropped, and the capture ends as soon as the body returns.
    testing::internal::CaptureStderr();
    body();
    testing::internal::GetCapturedStderr();
}

class HostileArchiveTest : public ArchiveTest {};

TEST_F(HostileArchiveTest, EveryCutUpTo300Bytes) {
    WithRepairOff([] {
        for (const Sample& sample : Samples()) {
            SCOPED_TRACE(sample.m_name);
            for (size_t length = 0; length <= 300; ++length) {
                SCOPED_TRACE(length);
                // For a sample shorter than 300 bytes, the lengths beyond its size all open the
                // whole archive again.
                const size_t kept = std::min(length, sample.m_bytes.size());
                const Bytes cut(sample.m_bytes.begin(), sample.m_bytes.begin() + ptrdiff_t(kept));
                std::string failure;
                const bool loaded = OpenAndUse(cut, &failure);
                EXPECT_EQ(failure, "");
                // The tables may load only from the complete sample; a cut of a single byte must
                // already prevent it.
                EXPECT_EQ(loaded, kept == sample.m_bytes.size());
            }
        }
    });
}

// The header's own MD5 made to match again after a change, so that the
// checks behind it see the spoiled fields.
void RehashHeader(Bytes& bytes, const Sample& sample) {
    // Shorter headers have no MD5 field. Writing one would overwrite the data behind the header.
    if (sample.m_layout.m_headerSize < 208) {
        return;
    }
    uint8_t* header = bytes.data() + sample.m_layout.m_archiveOffset;
    // If the spoiled byte lies in the MD5 itself, this puts the right value back, and that round
    // opens an intact header.
    Korvanta::Hash::MD5Digest(header + 192, header, 192);
}

// Answers pairs of start and length, with starts counted from the beginning of the file. The base
// is therefore added to each position from the layout.
std::vector<std::pair<uint64_t, uint64_t>> SpoiledRegions(const Sample& sample) {
    const KvTest::FixtureLayout& layout = sample.m_layout;
    const uint64_t base = layout.m_archiveOffset;
    std::vector<std::pair<uint64_t, uint64_t>> regions;
    if (base > 0) {
        regions.push_back({0, 12});  // the user data block
    }
    regions.push_back({base, layout.m_headerSize});
    // The stored length is used because a compressed table is not 16 bytes per entry in the file.
    regions.push_back({base + layout.m_hashTablePosition, layout.m_hashTableStoredSize});
    regions.push_back({base + layout.m_blockTablePosition, layout.m_blockTableStoredSize});
    if (layout.m_hiBlockTablePosition != 0) {
        // This table has one 16-bit value for each block entry, hence twice the entry count.
        // Position 0 means that the archive has none.
        regions.push_back({base + layout.m_hiBlockTablePosition, 2 * layout.m_blockTable.size()});
    }
    return regions;
}

TEST_F(HostileArchiveTest, EverySpoiledHeaderAndTableByte) {
    WithRepairOff([] {
        for (const Sample& sample : Samples()) {
            SCOPED_TRACE(sample.m_name);
            for (const auto& [start, length] : SpoiledRegions(sample)) {
                for (uint64_t at = start; at < start + length; ++at) {
                    for (const int change : {0x01, 0x80, 0xFF, -1, -2}) {
                        SCOPED_TRACE(testing::Message() << "byte " << at << " change " << change);
                        Bytes bytes = sample.m_bytes;
                        // Positive changes flip bits, while -1 and -2 stand for setting the byte
                        // to 0 and to 0xFF. A byte 0x2C thus becomes 0x2D, 0xAC, 0xD3, 0x00 and
                        // 0xFF in turn.
                        bytes[at] = change == -1 ? 0 : change == -2 ? 0xFF : bytes[at] ^ uint8_t(change);
                        // The order matters, since rehashing alters the bytes in place. First the
                        // stale MD5 is tried, then the matching one that lets the spoiled fields
                        // through to later checks.
                        for (const bool rehash : {false, true}) {
                            if (rehash) {
                                RehashHeader(bytes, sample);
                            }
                            std::string failure;
                            // Whether the tables load is ignored: some changes are harmless, and
                            // an archive that still loads is fine as long as its tables hold
                            // together.
                            OpenAndUse(bytes, &failure);
                            EXPECT_EQ(failure, "");
                        }
                    }
                }
            }
        }
    });
}

TEST_F(HostileArchiveTest, RandomBurstsOverHeaderAndTables) {
    WithRepairOff([] {
        // The fixed seed gives the same bursts on every run. One generator serves all samples, so
        // a failing round can only be repeated by running from the start.
        std::mt19937 random(20240611);
        for (const Sample& sample : Samples()) {
            SCOPED_TRACE(sample.m_name);
            const auto regions = SpoiledRegions(sample);
            for (int round = 0; round < 400; ++round) {
                Bytes bytes = sample.m_bytes;
                const int changes = 1 + int(random() % 6);
                for (int i = 0; i < changes; ++i) {
                    // The region is drawn before the byte, so the short header is hit as often as
                    // a longer table. One burst makes 1 to 6 changes, and these may fall on the
                    // same byte.
                    const auto& [start, length] = regions[random() % regions.size()];
                    bytes[start + random() % length] = uint8_t(random());
                }
                RehashHeader(bytes, sample);
                std::string failure;
                OpenAndUse(bytes, &failure);
                EXPECT_EQ(failure, "") << "round " << round;
            }
        }
    });
}

}  // namespace
}  // namespace HeaderTest
