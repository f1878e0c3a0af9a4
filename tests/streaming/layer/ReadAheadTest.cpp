// Fetching ahead of a streamed file's reader, end to end through the file
// stack against a loopback server that records the ranges asked of it: a
// front-to-back reader gets every byte once from the server, stretches
// ahead included; scattered reads fetch nothing ahead; shutdown waits for a
// stretch under way even when the reader has closed its file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/file/File.h"
#include "streaming/Streaming.h"
#include "streaming/StreamingTesting.h"
#include "testbed/net/LoopbackHttpServer.h"
#include "tests/streaming/layer/StreamingRun.h"
#include "tests/streaming/queue/QueueTestSupport.h"
#include "tests/support/StreamingManifest.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;

namespace {

constexpr int64_t kBlock = 16384;
constexpr int64_t kSize = 40 * kBlock + 123;
constexpr uint32_t kStep = 4 * kBlock;

using Range = std::pair<int64_t, int64_t>;  // first and last byte

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int64_t i = 0; i < kSize; ++i) {
            m_bytes[static_cast<size_t>(i)] = static_cast<char>(KvQueueTest::ByteAt(i));
        }
        m_server.Routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            long long first = -1;
            long long last = -1;
            std::sscanf(request.get_header_value("Range").c_str(), "bytes=%lld-%lld", &first, &last);
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_asked.emplace_back(first, last);
            }
            if (first == m_holdFrom.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                m_heldAnswered.store(true);
            }
            response.set_content(m_bytes, "application/octet-stream");
        });
        m_server.Start();
        m_manifest = KvTest::WriteManifest(m_base.Path(), {{"loopback", m_server.Url("/")}},
                                           {"Data/big.bin", "big.bin", kSize});
        m_path = (m_base.Path() / "Data/big.bin").string();
    }

    std::vector<Range> Asked() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_asked;
    }

    bool HasAsked(int64_t first) {
        for (const Range& range : Asked()) {
            if (range.first == first) {
                return true;
            }
        }
        return false;
    }

    static std::string Read(File::FileHandle* handle, int64_t offset, uint32_t count) {
        std::string out(count, '\0');
        uint32_t got = count;
        if (!File::Read(handle, out.data(), offset, &got, 0)) {
            return "(read failed)";
        }
        out.resize(got);
        return out;
    }

    Korvanta::Streaming::ShortStreamingDelays m_delays;
    std::string m_bytes = std::string(static_cast<size_t>(kSize), '\0');
    KvTest::TempDir m_base;
    std::string m_manifest;
    std::string m_path;
    std::mutex m_mutex;
    std::vector<Range> m_asked;
    std::atomic<int64_t> m_holdFrom{-2};
    std::atomic<bool> m_heldAnswered{false};
    // Last, so that it stops before what its handler uses goes.
    KvTest::LoopbackHttpServer m_server;
};

// Steps of whole blocks, and steps that start and end inside blocks.
class FrontToBackRead : public ReadAheadTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FrontToBackRead, GetsEveryByteAndStoresTheStretchesFetchedAhead) {
    const uint32_t step = GetParam();
    const bool wholeBlocks = step % kBlock == 0;
    {
        KvTest::StreamingRun run(m_manifest, m_base.Path().string());
        ASSERT_TRUE(run.Ok()) << KvTest::StreamingRun::Errors();
        File::FileHandle* handle = nullptr;
        ASSERT_TRUE(File::Open(m_path.c_str(), File::kModeReadExisting, &handle));
        for (int64_t offset = 0; offset < kSize; offset += step) {
            ASSERT_EQ(Read(handle, offset, step), m_bytes.substr(static_cast<size_t>(offset), step)) << offset;
            if (wholeBlocks && offset == step) {
                // The second step in a row has the next two fetched ahead.
                for (int i = 0; i < 5000 && Asked().size() < 4; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const std::vector<Range> asked = Asked();
                const std::set<Range> ranges(asked.begin(), asked.end());
                EXPECT_EQ(ranges.count({2 * step, 3 * step - 1}), 1u);
                EXPECT_EQ(ranges.count({3 * step, 4 * step - 1}), 1u);
            }
        }
        // Whatever was fetched, ahead or not, reaches the store.
        bool local = false;
        for (int i = 0; i < 5000 && !local; ++i) {
            local = Streaming::IsRangeLocal(handle, int64_t{0}, kSize);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(local);
        EXPECT_TRUE(File::Close(handle));
    }
    if (!wholeBlocks) {
        return;  // a block still on its way to the store is fetched again
    }
    // Shutdown waited for every stretch: the ranges asked cover the file
    // once, none twice, the last one cut at the file's end.
    std::set<Range> asked;
    for (const Range& range : Asked()) {
        EXPECT_TRUE(asked.insert(range).second) << range.first << "-" << range.second << " asked twice";
    }
    int64_t next = 0;
    for (const Range& range : asked) {
        EXPECT_EQ(range.first, next);
        next = range.second + 1;
    }
    EXPECT_EQ(next, kSize);
}

INSTANTIATE_TEST_SUITE_P(Steps, FrontToBackRead, ::testing::Values(kStep, 10000u));

TEST_F(ReadAheadTest, ScatteredReadsFetchNothingAhead) {
    {
        KvTest::StreamingRun run(m_manifest, m_base.Path().string());
        ASSERT_TRUE(run.Ok()) << KvTest::StreamingRun::Errors();
        File::FileHandle* handle = nullptr;
        ASSERT_TRUE(File::Open(m_path.c_str(), File::kModeReadExisting, &handle));
        for (const int64_t offset : {20 * kBlock, 4 * kBlock, 30 * kBlock, 2 * kBlock}) {
            EXPECT_EQ(Read(handle, offset, 2 * kBlock), m_bytes.substr(static_cast<size_t>(offset), 2 * kBlock));
        }
        EXPECT_TRUE(File::Close(handle));
    }
    EXPECT_EQ(Asked(), (std::vector<Range>{{20 * kBlock, 22 * kBlock - 1},
                                           {4 * kBlock, 6 * kBlock - 1},
                                           {30 * kBlock, 32 * kBlock - 1},
                                           {2 * kBlock, 4 * kBlock - 1}}));
}

TEST_F(ReadAheadTest, ShutdownWaitsForAStretchUnderWayAfterTheFileIsClosed) {
    m_holdFrom.store(2 * kStep);
    KvTest::StreamingRun run(m_manifest, m_base.Path().string());
    ASSERT_TRUE(run.Ok()) << KvTest::StreamingRun::Errors();
    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(m_path.c_str(), File::kModeReadExisting, &handle));
    ASSERT_EQ(Read(handle, 0, kStep), m_bytes.substr(0, kStep));
    ASSERT_EQ(Read(handle, kStep, kStep), m_bytes.substr(kStep, kStep));
    // Closed while the held stretch is on its way.
    for (int i = 0; i < 5000 && !HasAsked(2 * kStep); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(HasAsked(2 * kStep));
    EXPECT_TRUE(File::Close(handle));
    Streaming::ShutdownStreamingAndCloseFiles();
    EXPECT_TRUE(m_heldAnswered.load());
    EXPECT_FALSE(Streaming::IsStreamingInitialized());
}

}  // namespace
