// IOAlignUnit against a model byte vector under seeded random reads, writes
// and size changes, and against a bottom layer that counts its calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/CoreTesting.h"
#include "core/error/ErrorState.h"
#include "core/iolayers/IOAlignUnit.h"
#include "tests/core/file/PosixTestSupport.h"
#include "tests/core/iostack/IOStackTestSupport.h"

using namespace System_Vessa;
using Bytes = std::vector<uint8_t>;

namespace {

// Puts the unit cache on top of a byte vector that records each request, then checks both the data
// and the requests that arrive beneath. Partial units go through cache slots and are written back
// later, while runs of whole units pass straight down, so the two paths must agree on what is
// current. RunModel compares long random sequences with a plain vector; the later tests fix the
// exact requests, the slot order and the behaviour when the layer beneath fails or returns too
// little.
constexpr int64_t kMiB = 1048576;

// The same size and seed give the same bytes, so a failing run can be repeated.
Bytes Pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    std::mt19937 random(seed);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random() | 1);  // never 0, so stray zeros show
    }
    return bytes;
}

// offset + length must not pass the end of bytes; nothing is clipped here.
Bytes Slice(const Bytes& bytes, int64_t offset, int64_t length) {
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + length);
}

// A record with the unit cache over a counting vector file.
class AlignedFile : public ::testing::Test {
protected:
    void SetUp() override {
        KvTest::ClearErrors();
        KvTest::UseVectorFile(&m_file);
    }
    // The geometry is set for the whole process, not for one record. Left at 64-byte units it
    // would upset the tests that count in MiB.
    void TearDown() override { SetIOAlignUnitGeometryForTesting(0, 0); }

    // The content is in place before the record opens, since opening asks for the size. The calls
    // made by the open are then forgotten, so tests count from zero. A failed ASSERT here returns
    // only from Open, not from the test.
    void Open(Bytes content) {
        m_file.m_data = std::move(content);
        m_record = std::make_unique<KvTest::StackedRecord>(
            std::initializer_list<const IOLayer*>{&KvTest::kVectorLayer, &IOAlignUnit::kTemplate});
        ASSERT_TRUE(m_record->Opened());
        m_file.ClearCalls();
    }
    // Valid only while the record is open: after Close or a failed open the pointer is null.
    IOAlignUnit& State() { return *m_record->Record()->m_alignment; }
    std::vector<KvTest::VectorCall> Reads() const { return m_file.CallsOf(kIORead); }
    std::vector<KvTest::VectorCall> Writes() const { return m_file.CallsOf(kIOWrite); }

    // Declared before m_record and so destroyed after it; the record never outlives the file it
    // works on.
    KvTest::VectorFile m_file;
    std::unique_ptr<KvTest::StackedRecord> m_record;
};

bool Same(const KvTest::VectorCall& call, uint32_t code, int64_t offset, uint32_t count) {
    return call.m_code == code && call.m_offset == offset && call.m_count == count;
}

// ---- The model ----------------------------------------------------------------------

void RunModel(KvTest::StackedRecord& record, KvTest::VectorFile& file, uint32_t seed, int steps, int64_t unit,
              int64_t span) {
    std::mt19937_64 random(seed);
    // Each random step is applied to the record and to this vector, and the answers are compared.
    // The file beneath may lag behind between flushes, so it is compared only after Flush and
    // Close.
    Bytes model = file.m_data;
    // Both ends are included: pick(3) gives 0, 1, 2 or 3.
    auto pick = [&](int64_t limit) { return limit <= 0 ? 0 : static_cast<int64_t>(random() % (limit + 1)); };
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
        const int64_t size = static_cast<int64_t>(model.size());
        // Lengths around the unit size and its multiples; offsets on and off unit boundaries.
        auto length = [&] {
            switch (random() % 4) {
                case 0:
                    return pick(8);
                case 1:
                    return pick(unit);
                case 2:
                    return pick(3 * unit);
                default:
                    // One byte below, on or above a multiple of the unit. With 64-byte units that
                    // gives 63, 64, 65 up to 193; the maximum turns the one case of -1 into 0.
                    return std::max<int64_t>(0, unit * pick(3) + pick(2) - 1);
            }
        };
        auto offset = [&](int64_t limit) {
            // About one in three lies on a unit boundary: with limit 200 and unit 64 that is 0,
            // 64, 128 or 192.
            return random() % 3 == 0 ? std::min(limit, unit * pick(limit / unit)) : pick(limit);
        };
        switch (random() % 9) {
            case 0:
            case 1:
            case 2: {
                // A write may start up to two units behind the end and leave a gap. span limits
                // where it starts, not where it ends, so the file can grow somewhat past it.
                int64_t at = offset(std::min(size + 2 * unit, span));
                Bytes data = Pattern(static_cast<size_t>(length()), static_cast<uint32_t>(random()));
                ASSERT_TRUE(record.Write(at, data));
                // The gap reads as zeros. An empty write does not grow the file, even when it
                // starts past the end.
                if (at + static_cast<int64_t>(data.size()) > size && !data.empty()) {
                    model.resize(static_cast<size_t>(at) + data.size(), 0);
                }
                // Matters for an empty write past the end: begin() + at would lie outside the
                // vector, although nothing is copied.
                std::copy(data.begin(), data.end(), model.begin() + std::min<int64_t>(at, model.size()));
                break;
            }
            case 3:
            case 4:
            case 5: {
                // One read in eight starts at the end or up to a unit past it.
                int64_t at = random() % 8 == 0 ? size + pick(unit) : offset(size);
                int64_t wanted = length();
                Bytes got;
                bool answered = record.Read(at, static_cast<uint32_t>(wanted), &got);
                // Past the end, a read of at least one byte fails. A read exactly at the end, or
                // of zero bytes, succeeds with nothing.
                if (at > size && wanted > 0) {
                    EXPECT_FALSE(answered);
                } else {
                    ASSERT_TRUE(answered);
                    // Clipped at the end of the file: with size 100, a read of 64 bytes at 90
                    // returns 10.
                    int64_t expected = std::min(wanted, size - std::min(at, size));
                    ASSERT_EQ(got, Slice(model, std::min(at, size), expected));
                }
                break;
            }
            case 6: {
                int64_t newSize = pick(std::min(size + 2 * unit, span));
                ASSERT_TRUE(record.SetSize(newSize));
                // Bytes cut off by a shrink must come back as zeros after a later growth, not with
                // their old values.
                model.resize(static_cast<size_t>(newSize), 0);
                break;
            }
            case 7:
                ASSERT_TRUE(record.Flush());
                ASSERT_EQ(file.m_data, model);
                break;
            default:
                // Drops the buffers in mid-sequence. Changes not yet written must reach the file
                // first, or the following reads would miss them.
                record.ReleaseBuffers();
                break;
        }
        ASSERT_EQ(record.GetSize(), static_cast<int64_t>(model.size()));
        const IOAlignUnit& state = *record.Record()->m_alignment;
        // The stored size tells how far the file beneath holds data. It may lag behind the logical
        // size until a write-back but must not exceed it.
        ASSERT_LE(state.StoredSize(), state.Size());
    }
    ASSERT_TRUE(record.Close());
    EXPECT_EQ(file.m_data, model);
}

TEST_F(AlignedFile, MatchesAByteVectorModelWithSmallUnits) {
    SetIOAlignUnitGeometryForTesting(64, 16);
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        // Start sizes run from 37 to 444 bytes, none of them a whole number of units.
        Open(Pattern(seed * 37, seed));
        RunModel(*m_record, m_file, seed, 3000, 64, 20 * 64);
        // Open replaces the vector before it replaces the record, so the old record has to be gone
        // by then, also when RunModel returned early and left it open.
        m_record.reset();
        // A failed ASSERT in RunModel returns only from RunModel; this ends the test instead of
        // going on to the next seed.
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(AlignedFile, MatchesAByteVectorModelWithMegabyteUnits) {
    Open(Pattern(static_cast<size_t>(3 * kMiB + 12345), 99));
    // Seven units are more than the cache holds, so units get evicted along the way.
    RunModel(*m_record, m_file, 77, 250, kMiB, 7 * kMiB);
}

// ---- I/O counts with the real geometry ------------------------------------------

TEST_F(AlignedFile, ASmallReadFillsOneUnitOnceAndIsThenServedFromTheCache) {
    Bytes content = Pattern(static_cast<size_t>(3 * kMiB), 1);
    Open(content);
    Bytes got;
    ASSERT_TRUE(m_record->Read(5, 10, &got));
    EXPECT_EQ(got, Slice(content, 5, 10));
    ASSERT_EQ(m_file.m_calls.size(), 1u);
    // Ten bytes are asked for, but the whole unit is fetched.
    EXPECT_TRUE(Same(m_file.m_calls[0], kIORead, 0, kMiB));
    ASSERT_TRUE(m_record->Read(5, 10, &got));
    EXPECT_EQ(got, Slice(content, 5, 10));
    EXPECT_EQ(m_file.m_calls.size(), 1u);
}

TEST_F(AlignedFile, WholeUnitsGoStraightDownAndThePartialRestThroughTheCache) {
    Bytes content = Pattern(static_cast<size_t>(3 * kMiB), 2);
    Open(content);
    Bytes got;
    ASSERT_TRUE(m_record->Read(0, static_cast<uint32_t>(5 * kMiB / 2), &got));
    EXPECT_EQ(got, Slice(content, 0, 5 * kMiB / 2));
    ASSERT_EQ(m_file.m_calls.size(), 2u);
    // Units 0 and 1 are complete and go down as one request. Of unit 2 only half is wanted, so it
    // is fetched whole into the cache.
    EXPECT_TRUE(Same(m_file.m_calls[0], kIORead, 0, 2 * kMiB));
    EXPECT_TRUE(Same(m_file.m_calls[1], kIORead, 2 * kMiB, kMiB));
    // SlotUnit gives the byte offset of the cached unit, not its index.
    EXPECT_EQ(State().SlotUnit(0), 2 * kMiB);
}

TEST_F(AlignedFile, AReadThatEndsAtTheEndOfTheFileReadsItsTailDirectly) {
    Bytes content = Pattern(static_cast<size_t>(3 * kMiB), 3);
    Open(content);
    Bytes got;
    // Asks for 1.5 to 3.5 MiB of a 3 MiB file, so 1.5 MiB come back.
    ASSERT_TRUE(m_record->Read(kMiB + kMiB / 2, static_cast<uint32_t>(2 * kMiB), &got));
    EXPECT_EQ(got, Slice(content, kMiB + kMiB / 2, kMiB + kMiB / 2));
    ASSERT_EQ(m_file.m_calls.size(), 2u);
    EXPECT_TRUE(Same(m_file.m_calls[0], kIORead, kMiB, kMiB));  // the head, through the cache
    EXPECT_TRUE(Same(m_file.m_calls[1], kIORead, 2 * kMiB, kMiB));
}

TEST_F(AlignedFile, AWriteAcrossAUnitBoundaryDirtiesBothUnitsAndWritesNothingUntilFlush) {
    Bytes content = Pattern(static_cast<size_t>(3 * kMiB), 4);
    Open(content);
    Bytes data = Pattern(100, 40);
    // The boundary is at 1048576: 6 bytes fall into unit 0 and 94 into unit 1.
    ASSERT_TRUE(m_record->Write(1048570, data));
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Reads().size(), 2u);  // both units are read before they change
    EXPECT_TRUE(State().SlotDirty(0) && State().SlotDirty(1));
    // Minimum and maximum leave open which of the two slots holds which unit.
    EXPECT_EQ(std::min(State().SlotUnit(0), State().SlotUnit(1)), 0);
    EXPECT_EQ(std::max(State().SlotUnit(0), State().SlotUnit(1)), kMiB);
    // Reads that stay in the cache write nothing either.
    Bytes got;
    // Ten old bytes followed by the first 30 new ones, so the cached unit must hold both.
    ASSERT_TRUE(m_record->Read(1048560, 40, &got));
    std::copy(data.begin(), data.end(), content.begin() + 1048570);
    EXPECT_EQ(got, Slice(content, 1048560, 40));
    EXPECT_TRUE(Writes().empty());

    ASSERT_TRUE(m_record->Flush());
    ASSERT_EQ(Writes().size(), 2u);
    // Whole units are written although only 100 bytes changed, the lower offset first.
    EXPECT_TRUE(Same(Writes()[0], kIOWrite, 0, kMiB));
    EXPECT_TRUE(Same(Writes()[1], kIOWrite, kMiB, kMiB));
    EXPECT_EQ(m_file.m_data, content);
    ASSERT_TRUE(m_record->Flush());
    EXPECT_EQ(Writes().size(), 2u);  // nothing is dirty any more
}

TEST_F(AlignedFile, ADirectReadOverDirtyUnitsWritesThemBackFirst) {
    Bytes content = Pattern(static_cast<size_t>(3 * kMiB), 5);
    Open(content);
    Bytes data = Pattern(100, 50);
    ASSERT_TRUE(m_record->Write(1048570, data));
    std::copy(data.begin(), data.end(), content.begin() + 1048570);
    m_file.ClearCalls();
    Bytes got;
    ASSERT_TRUE(m_record->Read(0, static_cast<uint32_t>(3 * kMiB), &got));
    EXPECT_EQ(got, content);
    ASSERT_EQ(m_file.m_calls.size(), 3u);
    EXPECT_EQ(m_file.m_calls[0].m_code, kIOWrite);
    EXPECT_EQ(m_file.m_calls[1].m_code, kIOWrite);
    // The read comes last. Before the two write-backs it would have fetched the old bytes from the
    // file.
    EXPECT_TRUE(Same(m_file.m_calls[2], kIORead, 0, 3 * kMiB));
}

TEST_F(AlignedFile, AFifthUnitEvictsTheLeastRecentlyUsedOneWrittenBackFirst) {
    Open(Bytes(static_cast<size_t>(5 * kMiB), 7));
    const uint8_t byte = 0x42;
    // Touches units 0 to 3 in turn, which fills the four slots and leaves unit 0 as the least
    // recently used.
    for (int unit = 0; unit < 4; ++unit) {
        ASSERT_TRUE(m_record->Write(unit * kMiB + 10, &byte, 1));
    }
    EXPECT_TRUE(Writes().empty());
    m_file.ClearCalls();
    ASSERT_TRUE(m_record->Write(4 * kMiB + 10, &byte, 1));
    ASSERT_EQ(m_file.m_calls.size(), 2u);
    // The order is essential: the slot's old content must be written before the new unit is read
    // over it.
    EXPECT_TRUE(Same(m_file.m_calls[0], kIOWrite, 0, kMiB));
    EXPECT_TRUE(Same(m_file.m_calls[1], kIORead, 4 * kMiB, kMiB));
    EXPECT_EQ(m_file.m_data[10], 0x42);
    // Slots run from the most to the least recently used, here units 4, 3, 2, 1.
    EXPECT_EQ(State().SlotUnit(0), 4 * kMiB);
    EXPECT_EQ(State().SlotUnit(3), kMiB);
}

TEST_F(AlignedFile, ARunOfWholeUnitsIsWrittenInOneRequestOverTheCache) {
    Bytes content = Pattern(static_cast<size_t>(4 * kMiB), 6);
    Open(content);
    Bytes got;
    ASSERT_TRUE(m_record->Read(kMiB + 1, 1, &got));  // unit 1 cached, clean
    // From 10 bytes before unit 1: 10 bytes in unit 0, units 1 and 2 whole, 10 bytes in unit 3.
    Bytes data = Pattern(static_cast<size_t>(2 * kMiB + 20), 60);
    m_file.ClearCalls();
    ASSERT_TRUE(m_record->Write(kMiB - 10, data));
    std::copy(data.begin(), data.end(), content.begin() + kMiB - 10);
    // Head into unit 0 (read first), units 1 and 2 in one write, tail into unit 3.
    ASSERT_EQ(Writes().size(), 1u);
    EXPECT_TRUE(Same(Writes()[0], kIOWrite, kMiB, 2 * kMiB));
    ASSERT_TRUE(m_record->Read(kMiB + 5, 10, &got));
    EXPECT_EQ(got, Slice(content, kMiB + 5, 10)) << "no stale copy of unit 1";
    ASSERT_TRUE(m_record->Close());
    EXPECT_EQ(m_file.m_data, content);
}

TEST_F(AlignedFile, ShrinkingKeepsTheUnitOfTheNewLastByteZeroedAndDropsLaterOnes) {
    Bytes content = Pattern(static_cast<size_t>(3 * kMiB), 8);
    Open(content);
    Bytes got;
    ASSERT_TRUE(m_record->Read(kMiB + 5, 10, &got));
    ASSERT_TRUE(m_record->Read(2 * kMiB + 5, 10, &got));
    // 1500000 is 1048576 + 451424, so the new last byte lies in unit 1.
    ASSERT_TRUE(m_record->SetSize(1500000));
    EXPECT_EQ(m_record->GetSize(), 1500000);
    EXPECT_EQ(m_file.m_data.size(), 1500000u);
    EXPECT_EQ(State().SlotUnit(0), kMiB);
    // -1 marks an empty slot. Unit 2 was the most recent one; with it dropped, unit 1 is in slot
    // 0.
    EXPECT_EQ(State().SlotUnit(1), -1);
    // Growing again shows zeros past the old cut, straight from the cache.
    ASSERT_TRUE(m_record->SetSize(3 * kMiB));
    m_file.ClearCalls();
    ASSERT_TRUE(m_record->Read(1499990, 100, &got));
    // Ten bytes before the cut and 90 zeros behind it. The kept unit has to be zeroed past the
    // cut, since it answers this read without asking the file.
    Bytes expected = Slice(content, 1499990, 10);
    expected.resize(100, 0);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(Reads().empty());
}

TEST_F(AlignedFile, ReadsBeyondTheSizeAreRangeErrorsAndAtTheSizeReadNothing) {
    Open(Pattern(static_cast<size_t>(3 * kMiB), 9));
    Bytes got;
    EXPECT_FALSE(m_record->Read(3 * kMiB + 1, 10, &got));
    EXPECT_EQ(Korvanta::File::GetLastError(), Korvanta::File::kErrorRange);
    EXPECT_EQ(KvTest::LastMessage(), "IOAlignUnit::Read - Range Error");
    ASSERT_NE(Korvanta::File::GetErrorChain(), nullptr);
    EXPECT_EQ(Korvanta::File::GetErrorChain()->m_origin, Korvanta::File::kOriginCoreFile);
    // Cleared between the cases so that each check sees its own error and not the one before.
    KvTest::ClearErrors();
    EXPECT_FALSE(m_record->Read(-1, 10, &got));
    EXPECT_EQ(Korvanta::File::GetLastError(), Korvanta::File::kErrorRange);
    KvTest::ClearErrors();
    EXPECT_TRUE(m_record->Read(3 * kMiB, 10, &got));
    EXPECT_TRUE(got.empty());
    // With a count of 0 even an offset past the end is no error.
    EXPECT_TRUE(m_record->Read(3 * kMiB + 5, 0, &got));
    EXPECT_EQ(Korvanta::File::GetLastError(), 0);
    // Neither the refused reads nor the empty ones reach the layer beneath.
    EXPECT_TRUE(m_file.m_calls.empty());
}

TEST_F(AlignedFile, BuffersComeOnFirstUseAlignedAndGoWithReleaseBuffersAfterAWriteBack) {
    Open(Pattern(static_cast<size_t>(2 * kMiB), 10));
    EXPECT_FALSE(State().HasBuffers());
    const uint8_t byte = 1;
    ASSERT_TRUE(m_record->Write(7, &byte, 1));
    ASSERT_TRUE(State().HasBuffers());
    // The written byte exists only in the cache at this point, so releasing the buffers has to
    // write its unit first.
    m_record->ReleaseBuffers();
    EXPECT_FALSE(State().HasBuffers());
    ASSERT_EQ(Writes().size(), 1u);
    EXPECT_EQ(m_file.m_data[7], 1);
}

// ---- Faults beneath -------------------------------------------------------------------

TEST_F(AlignedFile, AShrinkLowersTheStoredSizeSoRegrownUnitsAreNotReadBack) {
    Bytes content = Pattern(static_cast<size_t>(3 * kMiB), 11);
    Open(content);
    ASSERT_TRUE(m_record->SetSize(1500000));
    EXPECT_EQ(State().StoredSize(), 1500000);
    m_file.ClearCalls();
    const uint8_t byte = 0x33;
    // Unit 2 starts at 2097152, past the 1500000 stored bytes, so it can start as zeros with no
    // read. The write moves the end of the file to 2097158, which is why the read below gets 6
    // bytes.
    ASSERT_TRUE(m_record->Write(2 * kMiB + 5, &byte, 1));
    EXPECT_TRUE(Reads().empty()) << "unit 2 lies past the stored bytes";
    Bytes got;
    ASSERT_TRUE(m_record->Read(2 * kMiB, 10, &got));
    Bytes expected(6, 0);  // the file now ends behind the written byte
    expected[5] = 0x33;
    EXPECT_EQ(got, expected);
}

TEST_F(AlignedFile, BytesPastAShortReadAreZeroNotStale) {
    Open(Bytes(static_cast<size_t>(6 * kMiB), 0xAA));
    Bytes got;
    // Fills the slots with 0xAA, so that leftovers in a reused buffer would show as 0xAA where
    // zeros are due.
    for (int unit = 0; unit < 4; ++unit) {
        ASSERT_TRUE(m_record->Read(unit * kMiB + 1, 1, &got));
    }
    m_file.m_halfReads = true;
    ASSERT_TRUE(m_record->Read(4 * kMiB + 1, 100, &got));  // evicts a slot full of 0xAA
    EXPECT_EQ(got, Bytes(100, 0xAA));
    // The halved read delivered only the first 512 KiB of unit 4. Ten of these bytes lie before
    // that point and ten behind it.
    ASSERT_TRUE(m_record->Read(4 * kMiB + kMiB / 2 - 10, 20, &got));
    Bytes expected(20, 0);
    std::fill(expected.begin(), expected.begin() + 10, 0xAA);
    EXPECT_EQ(got, expected);
}

TEST_F(AlignedFile, ShortCountsFromBeneathAreReportedAsSuch) {
    Bytes content = Pattern(static_cast<size_t>(3 * kMiB), 12);
    Open(content);
    m_file.m_halfReads = true;
    Bytes got;
    // A run of whole units.
    ASSERT_TRUE(m_record->Read(0, static_cast<uint32_t>(2 * kMiB + 10), &got));
    EXPECT_EQ(got, Slice(content, 0, kMiB));
    // The file's tail after a cached head.
    m_file.m_halfReads = false;
    // Caches unit 1 while reads are still complete, so that below only the direct read of the tail
    // is cut short.
    ASSERT_TRUE(m_record->Read(2 * kMiB - 100, 1, &got));
    m_file.m_halfReads = true;
    ASSERT_TRUE(m_record->Read(2 * kMiB - 100, static_cast<uint32_t>(kMiB + 100), &got));
    // 100 bytes from the cache plus half of the last MiB.
    EXPECT_EQ(got, Slice(content, 2 * kMiB - 100, 100 + kMiB / 2));
}

TEST_F(AlignedFile, AFailedWriteBackFailsTheReadInsteadOfReadingStaleBytes) {
    Open(Pattern(static_cast<size_t>(3 * kMiB), 13));
    const uint8_t byte = 0x55;
    ASSERT_TRUE(m_record->Write(5, &byte, 1));
    m_file.m_failWrites = true;
    m_file.ClearCalls();
    Bytes got;
    EXPECT_FALSE(m_record->Read(0, static_cast<uint32_t>(3 * kMiB), &got));  // the tail path
    EXPECT_FALSE(m_record->Read(0, static_cast<uint32_t>(2 * kMiB), &got));  // the whole-unit path
    // The failed write-back ends the request before anything is read.
    EXPECT_TRUE(Reads().empty());
    // The unit stays dirty, since the cache still holds the only copy of the change.
    EXPECT_TRUE(State().SlotDirty(0));
    // Once the file beneath takes writes again nothing was lost.
    m_file.m_failWrites = false;
    ASSERT_TRUE(m_record->Read(0, 10, &got));
    EXPECT_EQ(got[5], 0x55);
    ASSERT_TRUE(m_record->Flush());
    EXPECT_EQ(m_file.m_data[5], 0x55);
}

TEST_F(AlignedFile, CloseIsPassedDownEvenWhenAWriteBackFails) {
    Open(Pattern(static_cast<size_t>(kMiB), 14));
    const uint8_t byte = 1;
    ASSERT_TRUE(m_record->Write(5, &byte, 1));
    m_file.m_failWrites = true;
    // The result reports the failed write-back, yet the layer beneath is closed once and the cache
    // state is gone.
    EXPECT_FALSE(m_record->Close());
    EXPECT_EQ(m_file.m_closes, 1);
    EXPECT_EQ(m_record->Record()->m_alignment, nullptr);
}

TEST_F(AlignedFile, AFailedOpenClosesTheLayerBeneath) {
    m_file.m_failGetSize = true;
    // Built here and not through Open, which asserts success. The layer beneath had already opened
    // when the size request failed, so it must be closed again.
    KvTest::StackedRecord record({&KvTest::kVectorLayer, &IOAlignUnit::kTemplate});
    EXPECT_FALSE(record.Opened());
    EXPECT_EQ(m_file.m_opens, 1);
    EXPECT_EQ(m_file.m_closes, 1);
    EXPECT_EQ(record.Record()->m_alignment, nullptr);
}

TEST_F(AlignedFile, FailuresBeneathFailReadsAndWritesThatNeedThem) {
    Open(Pattern(static_cast<size_t>(3 * kMiB), 15));
    m_file.m_failReads = true;
    Bytes got;
    EXPECT_FALSE(m_record->Read(5, 10, &got));
    const uint8_t byte = 1;
    EXPECT_FALSE(m_record->Write(5, &byte, 1));  // the unit must be read first
    m_file.m_failReads = false;
    m_file.m_failWrites = true;
    Bytes run(static_cast<size_t>(kMiB), 2);
    // A whole unit goes straight down, so the failure shows in the write itself and not only at a
    // later flush.
    EXPECT_FALSE(m_record->Write(kMiB, run));
    EXPECT_FALSE(m_record->Write(-1, &byte, 1));
}

}  // namespace
