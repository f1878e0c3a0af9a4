// The write side of raw-chunk validation over a record whose entries reach a
// byte vector: digests of every chunk written, gaps filled with zeros, the
// table behind the written bytes, and what reads back from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "archive/validation/MD5ValidationState.h"
#include "core/hash/MD5.h"
#include "core/iostack/FileRecord.h"
#include "tests/archive/filelayers/FileLayerTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Runs validated writes and reads against a byte vector in memory, which the record's read and
// write entries reach in place of a file. In the round trips a write-mode state starts at length
// 0, takes its data in one or more writes and then has its digest table written directly behind
// the last byte; a new read-mode state of the same length checks both. The vector outlives a
// single test, so SetUp empties it first.
constexpr uint32_t kChunk = 512;

Bytes& Store() {
    static Bytes store;
    return store;
}

bool StoreRead(System_Vessa::IOHandler*, void* buffer, uint64_t offset, uint32_t* amount) {
    // An offset equal to the size still succeeds, with an amount of 0; 200 bytes asked for at 6100
    // of 6192 become 92.
    if (offset > Store().size()) {
        return false;
    }
    *amount = static_cast<uint32_t>(std::min<uint64_t>(*amount, Store().size() - offset));
    std::memcpy(buffer, Store().data() + offset, *amount);
    return true;
}

bool StoreWrite(System_Vessa::IOHandler*, const void* buffer, uint64_t offset, uint32_t amount) {
    if (Store().size() < offset + amount) {
        // If the first write came at 5000, bytes 0 to 4999 would hold 0xEE, so zeros found there
        // were written by the layer.
        Store().resize(offset + amount, 0xEE);  // never read as zeros by accident
    }
    std::memcpy(Store().data() + offset, buffer, amount);
    return true;
}

class ValidatedWrite : public ::testing::Test {
protected:
    void SetUp() override {
        Store().clear();
        m_record.m_readEntry = StoreRead;
        m_record.m_writeEntry = StoreWrite;
    }

    // Lends the state its buffer for this one call: bytes ends with the function, so the pointer
    // is set afresh for the next write.
    bool Write(MD5ValidationState* state, uint64_t offset, Bytes bytes) {
        state->m_currentBuffer = bytes.data();
        state->m_currentAmount = static_cast<uint32_t>(bytes.size());
        return System_Vessa::ValidatedWrite(state, offset, bytes.size(), &m_record);
    }

    // Reads the data back whole through a read-mode state.
    bool ReadBack(int64_t dataSize, Bytes* out) {
        MD5ValidationState* state = System_Vessa::CreateMD5ValidationState(kChunk, dataSize, false);
        out->assign(size_t(dataSize), 0);
        state->m_currentBuffer = out->data();
        state->m_currentAmount = static_cast<uint32_t>(dataSize);
        const bool ok = System_Vessa::ValidatedRead(state, 0, &m_record);
        System_Vessa::DestroyMD5ValidationState(state);
        return ok;
    }

    FileRecord m_record{};
};

TEST_F(ValidatedWrite, AWriteBeyondTheEndFillsZerosAndEveryChunkGetsItsDigest) {
    MD5ValidationState* state = System_Vessa::CreateMD5ValidationState(kChunk, 0, true);
    ASSERT_NE(state, nullptr);
    const Bytes data = FileLayerTest::Pattern(1000, 4);
    ASSERT_TRUE(Write(state, 5000, data));
    EXPECT_EQ(state->m_writtenLength, 6000);
    ASSERT_TRUE(System_Vessa::WriteMD5Table(state, &m_record));
    System_Vessa::DestroyMD5ValidationState(state);

    // (6000 + 511) / 512 = 12 chunks, which puts 12 * 16 = 192 bytes of digests behind the data
    // and makes the store 6192 bytes long.
    const size_t chunks = (6000 + kChunk - 1) / kChunk;
    ASSERT_EQ(Store().size(), 6000 + 16 * chunks);
    EXPECT_TRUE(std::all_of(Store().begin(), Store().begin() + 5000, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Store().begin() + 5000));
    for (size_t i = 0; i < chunks; ++i) {
        SCOPED_TRACE(i);
        // The last chunk has 6000 - 11 * 512 = 368 bytes, and its digest covers just those, with
        // no padding.
        const size_t length = std::min<size_t>(kChunk, 6000 - i * kChunk);
        uint8_t digest[16];
        Korvanta::Hash::MD5Digest(digest, Store().data() + i * kChunk, length);
        EXPECT_EQ(std::memcmp(digest, Store().data() + 6000 + 16 * i, 16), 0);
    }
    Bytes back;
    ASSERT_TRUE(ReadBack(6000, &back));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), Store().begin()));
}

TEST_F(ValidatedWrite, WritesInStepsThatEndInsideChunksGiveTheSameTable) {
    const Bytes data = FileLayerTest::Pattern(3 * kChunk + 77, 9);
    // The first four steps end 100 bytes into chunk 0, 188 into chunk 1, on the end of chunk 1 and
    // 476 into chunk 2, so a chunk's digest must come out right when its bytes arrive in separate
    // writes.
    const size_t cuts[] = {0, 100, 700, 1024, 1500, data.size()};
    MD5ValidationState* state = System_Vessa::CreateMD5ValidationState(kChunk, 0, true);
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        ASSERT_TRUE(
            Write(state, cuts[i], Bytes(data.begin() + long(cuts[i]), data.begin() + long(cuts[i + 1]))));
    }
    ASSERT_TRUE(System_Vessa::WriteMD5Table(state, &m_record));
    System_Vessa::DestroyMD5ValidationState(state);
    Bytes back;
    ASSERT_TRUE(ReadBack(int64_t(data.size()), &back));
    EXPECT_EQ(back, data);
}

TEST_F(ValidatedWrite, AllZeroDigestsCountOnlyInWriteModeAndReadsPastTheDataFail) {
    Store().assign(kChunk + 16, 0);  // one chunk of zeros and an all-zero digest
    for (const bool writeMode : {true, false}) {
        SCOPED_TRACE(writeMode);
        MD5ValidationState* state = System_Vessa::CreateMD5ValidationState(kChunk, kChunk, writeMode);
        state->m_record = &m_record;
        ASSERT_TRUE(System_Vessa::InitializeMD5Buffer(state));
        std::memset(state->m_digests.data(), 0, 16);
        bool repaired = true;
        // 512 zeros do not hash to an all-zero MD5, so the read-mode state must report a mismatch.
        EXPECT_EQ(System_Vessa::ValidateBlock(state, Store().data(), 0, kChunk, &repaired), writeMode);
        EXPECT_FALSE(repaired);
        System_Vessa::DestroyMD5ValidationState(state);
    }
    MD5ValidationState* state = System_Vessa::CreateMD5ValidationState(kChunk, kChunk, false);
    uint8_t byte = 0;
    state->m_currentBuffer = &byte;
    state->m_currentAmount = 1;
    FileLayerTest::ClearErrors();
    // The store holds 528 bytes and would serve offset 513, so the refusal has to come from the
    // state's data size of 512.
    EXPECT_FALSE(System_Vessa::ValidatedRead(state, kChunk + 1, &m_record));
    EXPECT_EQ(FileLayerTest::NewestMessage(), "");  // no message for a read past the data
    System_Vessa::DestroyMD5ValidationState(state);
}

}  // namespace
