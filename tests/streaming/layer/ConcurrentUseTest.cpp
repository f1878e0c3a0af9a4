// Streamed files asked about on other threads while the manifest's files
// change and while streaming shuts down (meant for the thread sanitizer):
// every answer comes from a store that stays as it is until it is given.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/file/File.h"
#include "streaming/Streaming.h"
#include "streaming/StreamingTesting.h"
#include "streaming/layer/PathIdRegistry.h"
#include "streaming/manifests/ManifestInfo.h"
#include "tests/streaming/layer/StreamingRun.h"
#include "tests/streaming/url/RawHttpResponder.h"
#include "tests/support/StreamingManifest.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;

namespace {

const KvTest::ManifestFile kFile{"Data/big.bin", "big.bin", 100000};

// Asks about the path on its own thread until it is stopped.
class Asker {
public:
    explicit Asker(std::string path) : m_path(std::move(path)), m_thread([this] { Run(); }) {}
    ~Asker() {
        m_stop = true;
        m_thread.join();
    }
    int64_t Rounds() const { return m_rounds.load(); }

private:
    void Run() {
        while (!m_stop.load()) {
            int64_t size = 0;
            Streaming::IsStreamedFile(m_path.c_str());
            Streaming::GetStreamedFileSize(m_path.c_str(), &size);
            File::FileInfo info{};
            File::GetFileInfoByPath(m_path.c_str(), &info);
            m_rounds.fetch_add(1);
        }
    }

    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_rounds{0};
    std::thread m_thread;
};

class ConcurrentUseTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_base.Path() / "Data");
        m_manifest = KvTest::WriteManifest(m_base.Path(), {{"c-unused", "http://127.0.0.1:1/"}}, kFile);
    }

    KvTest::TempDir m_base;
    std::string m_manifest;
    std::string m_path = m_base / "Data/big.bin";
};

TEST_F(ConcurrentUseTest, FilesChangeWhileOtherThreadsAskAboutThem) {
    KvTest::StreamingRun run(m_manifest, m_base.Path().string());
    ASSERT_TRUE(run.Ok()) << KvTest::StreamingRun::Errors();
    const uint32_t id = Streaming::PathIdRegistry::GetId(m_path.c_str());
    ASSERT_NE(id, 0u);
    {
        Asker asker(m_path);
        ManifestInfo* manifest = ManifestInfo::Instance();
        for (int i = 0; i < 200 || asker.Rounds() < 10; ++i) {
            manifest->SetFileActive(id, i % 2 != 0);
            manifest->SetFilePath(m_path.c_str(), i % 2 != 0 ? "files/" : "other/");
        }
        manifest->SetFileActive(id, true);
    }
    EXPECT_TRUE(Streaming::IsStreamedFile(m_path.c_str()));
}

TEST_F(ConcurrentUseTest, CallsInFlightEndBeforeShutdownTakesTheStoreAway) {
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(Streaming::InitializeStreaming(m_manifest.c_str(), m_base.Path().c_str(), nullptr, nullptr))
            << KvTest::StreamingRun::Errors();
        Asker asker(m_path);
        while (asker.Rounds() < 5) {
            std::this_thread::yield();
        }
        Streaming::ShutdownStreamingAndCloseFiles();
    }
    EXPECT_FALSE(Streaming::IsStreamedFile(m_path.c_str()));
}

// A read of a streamed file is under way on another thread (its server
// trickles an answer and cuts it, so the read fails and marks the server)
// when streaming shuts down: the shutdown waits for it before the store goes.
TEST_F(ConcurrentUseTest, AReadInFlightEndsBeforeShutdownTakesTheStoreAway) {
    Korvanta::Streaming::ShortStreamingDelays delays;
    std::vector<std::string> pieces = {"HTTP/1.1 206 Partial Content\r\nContent-Length: 32768\r\n\r\n"};
    pieces.insert(pieces.end(), 8, "trickle");
    KvTest::RawHttpResponder cutting(pieces, 50);
    const std::string manifest = KvTest::WriteManifest(m_base.Path(), {{"c-cut", cutting.Url("/")}}, kFile);
    ASSERT_TRUE(Streaming::InitializeStreaming(manifest.c_str(), m_base.Path().c_str(), nullptr, nullptr))
        << KvTest::StreamingRun::Errors();
    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(m_path.c_str(), File::kModeReadExisting, &handle));
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        std::string bytes(20000, '\0');
        uint32_t count = 20000;
        reading = true;
        EXPECT_FALSE(File::Read(handle, bytes.data(), 0, &count, 0));
    });
    while (!reading.load()) {
        std::this_thread::yield();
    }
    Streaming::ShutdownStreamingAndCloseFiles();
    reader.join();
    EXPECT_TRUE(File::Close(handle));
}

}  // namespace
