// The streaming layer end to end: a manifest whose servers are nginx on
// 127.0.0.1 (one good, one failing) and a slow loopback server; a streamed
// file opened and read through the file stack in steps across blocks, made
// remote and local again, and a download killed and resumed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "archive/ArcFile.h"
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/HArcFile.h"
#include "streaming/Streaming.h"
#include "streaming/StreamingTesting.h"
#include "streaming/layer/StreamingLayer.h"
#include "streaming/queue/BasicQueue.h"
#include "streaming/startup/ArchivedLocality.h"
#include "streaming/transported/ReadHttpRange.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "testbed/net/LoopbackHttpServer.h"
#include "testbed/net/LoopbackPort.h"
#include "tests/streaming/layer/StreamingRun.h"
#include "tests/streaming/queue/QueueTestSupport.h"
#include "tests/streaming/url/RawHttpResponder.h"
#include "tests/support/NginxServer.h"
#include "tests/support/StreamingManifest.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;

namespace {

constexpr int64_t kBlock = 16384;
constexpr int64_t kSize = 40 * kBlock + 123;

std::string FileBytes(int64_t size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>(KvQueueTest::ByteAt(i));
    }
    return bytes;
}

const KvTest::ManifestFile kBigFile{"Data/big.bin", "big.bin", kSize};

using KvTest::StreamingRun;

// Reads through the file stack; a read that fails after a server failed is
// tried again, as a caller would: the failing server is out of the choice then.
bool ReadStreamed(File::FileHandle* handle, int64_t offset, uint32_t count, std::string* out) {
    out->assign(count, '\0');
    for (int32_t attempt = 0; attempt < 6; ++attempt) {
        uint32_t got = count;
        if (File::Read(handle, out->data(), offset, &got, 0)) {
            out->resize(got);
            return true;
        }
    }
    return false;
}

bool WaitLocal(File::FileHandle* handle, int64_t offset, int64_t length) {
    for (int32_t i = 0; i < 5000; ++i) {
        if (Streaming::IsRangeLocal(handle, offset, length)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The names and kinds a listing through the file stack gives.
std::vector<std::pair<std::string, bool>> ListFolder(const std::string& folder) {
    std::vector<std::pair<std::string, bool>> listed;
    const bool ok = File::ProcessDirFast(
        folder.c_str(), &listed,
        [](const File::DirEntry* entry) {
            static_cast<std::vector<std::pair<std::string, bool>>*>(entry->m_context)
                ->emplace_back(entry->m_name, entry->m_isDirectory != 0);
            return true;
        },
        false);
    EXPECT_TRUE(ok) << folder;
    return listed;
}

// Runs one of the StreamedFileChild tests in a new process of this program
// on the manifest; it writes one byte to the pipe once it is ready to be
// killed. The byte it wrote, or 0 when none came.
char RunChildUntilReady(const std::string& test, const std::string& manifest, const std::string& base,
                        pid_t* child) {
    int ready[2];
    if (pipe(ready) != 0) {
        return 0;
    }
    // Everything the child needs is made before the fork: between fork and
    // exec a copy of this threaded process may not allocate.
    std::vector<std::string> settings = {"KV_STREAM_CHILD_MANIFEST=" + manifest, "KV_STREAM_CHILD_BASE=" + base,
                                         "KV_STREAM_CHILD_FD=" + std::to_string(ready[1])};
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.push_back(*variable);
    }
    for (std::string& setting : settings) {
        environment.push_back(setting.data());
    }
    environment.push_back(nullptr);
    std::string filter = "--gtest_filter=StreamedFileChild." + test;
    std::string program = "kv_streaming_tests";
    char* arguments[] = {program.data(), filter.data(), nullptr};
    *child = fork();
    if (*child == 0) {
        close(ready[0]);
        execve("/proc/self/exe", arguments, environment.data());
        _exit(127);
    }
    close(ready[1]);
    char signal = 0;
    pollfd waiting{ready[0], POLLIN, 0};
    if (*child < 0 || poll(&waiting, 1, 60000) != 1 || read(ready[0], &signal, 1) != 1) {
        signal = 0;
    }
    close(ready[0]);
    return signal;
}

void KillChild(pid_t child) {
    if (child > 0) {
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
    }
}

class StreamedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_served.Path() / "files");
        std::ofstream(m_served / "files/big.bin", std::ios::binary) << m_bytes;
        std::filesystem::create_directories(m_base.Path() / "Data");
        ASSERT_TRUE(m_good.Start()) << m_good.Error();
        ASSERT_TRUE(m_failing.Start()) << m_failing.Error();
        m_slow.Routes().Get(".*", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            response.status = 503;
        });
        m_slow.Start();
    }

    KvQueueTest::RateMeterGuard m_meter;
    Korvanta::Streaming::ShortStreamingDelays m_delays;
    std::string m_bytes = FileBytes(kSize);
    KvTest::TempDir m_served;
    KvTest::TempDir m_empty;
    KvTest::TempDir m_base;
    KvTest::NginxServer m_good{m_served.Path().string()};
    KvTest::NginxServer m_failing{m_empty.Path().string()};
    KvTest::LoopbackHttpServer m_slow;
};

TEST_F(StreamedFileTest, StreamedFileReadsInStepsAcrossBlocksAndRefetchesRemoteRanges) {
    const std::string manifest = KvTest::WriteManifest(
        m_base.Path(),
        {{"a-failing", m_failing.Url("/")}, {"b-slow", m_slow.Url("/")}, {"c-good", m_good.Url("/")}},
        kBigFile);
    const std::string fallback = m_base / "fallback.txt";
    StreamingRun run(manifest, m_base.Path().string(), fallback);
    ASSERT_TRUE(run.Ok()) << StreamingRun::Errors();
    const std::string path = m_base / "Data/big.bin";
    EXPECT_TRUE(Streaming::IsStreamedFile(path.c_str()));

    File::FileInfo info{};
    ASSERT_TRUE(File::GetFileInfoByPath(path.c_str(), &info));
    EXPECT_EQ(info.m_size, static_cast<uint64_t>(kSize));
    EXPECT_EQ(info.m_type, File::kPathFile);

    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &handle));
    EXPECT_EQ(handle->m_descriptor, -1);
    File::FileHandle* again = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &again));
    EXPECT_EQ(again, handle);  // one shared handle
    EXPECT_TRUE(File::Close(again));
    EXPECT_EQ(Streaming::GetLocalBytesOfFile(handle), 0);
    EXPECT_FALSE(File::SetPosition(handle, 10, 0));  // answered here, not by the disk layer

    // Steps that start and end inside blocks.
    for (int64_t offset = 0; offset < kSize; offset += 10000) {
        std::string got;
        ASSERT_TRUE(ReadStreamed(handle, offset, 10000, &got)) << offset;
        EXPECT_EQ(got, m_bytes.substr(static_cast<size_t>(offset), 10000)) << offset;
    }
    std::string tail;
    ASSERT_TRUE(ReadStreamed(handle, kSize - 10, 100, &tail));
    EXPECT_EQ(tail.size(), 10u);  // cut at the manifest size
    ASSERT_TRUE(WaitLocal(handle, 0, kSize));

    // A range marked remote is fetched again through the queue.
    ASSERT_TRUE(Streaming::MakeRangeRemote(handle, 3 * kBlock, 2 * kBlock));
    EXPECT_FALSE(Streaming::IsRangeLocal(handle, 3 * kBlock, 2 * kBlock));
    int32_t status = -1;
    ASSERT_TRUE(Streaming::MakeRangeLocalSync(handle, 3 * kBlock, 2 * kBlock, &status, 0));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Streaming::IsRangeLocal(handle, 3 * kBlock, 2 * kBlock));
    std::string refetched;
    ASSERT_TRUE(ReadStreamed(handle, 3 * kBlock, 2 * kBlock, &refetched));
    EXPECT_EQ(refetched, m_bytes.substr(3 * kBlock, 2 * kBlock));
    // The asynchronous request the archive library makes: its callback runs
    // once, after the blocks are written, with success.
    ASSERT_TRUE(Streaming::MakeRangeRemote(handle, 7 * kBlock, 3 * kBlock));
    KvQueueTest::CountingCallback callback;
    callback.AddRef();
    ASSERT_TRUE(
        Streaming::MakeRangeLocalAsync(handle, uint64_t{7 * kBlock}, uint64_t{3 * kBlock}, &callback, 0));
    callback.Release();
    for (int32_t i = 0; i < 20000 && callback.m_runs.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(callback.m_runs.load(), 1);
    EXPECT_EQ(callback.m_lastSuccess.load(), 1);
    EXPECT_TRUE(Streaming::IsRangeLocal(handle, 7 * kBlock, 3 * kBlock));
    // Already local: true at once, the status left alone.
    status = -1;
    EXPECT_TRUE(Streaming::MakeRangeLocalSync(handle, int64_t{0}, kBlock, &status, 0));
    EXPECT_EQ(status, -1);
    // Through the services the core and the archive library call.
    EXPECT_TRUE(Streaming::IsRangeLocal(handle, uint64_t{0}, uint64_t{kSize}));

    // Shutdown leaves the caller's handle an orphan; its Close frees it.
    Streaming::ShutdownStreamingAndCloseFiles();
    EXPECT_FALSE(Streaming::IsStreamingInitialized());
    EXPECT_EQ(Streaming::StreamingLayer::OpenRecordCount(), 0u);
    EXPECT_TRUE(File::Close(handle));

    // The fallback copy keeps the servers.
    std::ifstream copy(fallback, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(m_good.Url("/")), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(fallback + ".tmp"));
}

// Three servers of four fail at once (not found, a refused connection, an
// answer cut after its first bytes): every read is served by the good one
// in a single call, none fails while a server could serve it.
TEST_F(StreamedFileTest, ReadsPassOverServersThatFailAtOnce) {
    KvTest::RawHttpResponder cut({"HTTP/1.1 206 Partial Content\r\nContent-Length: 49152\r\n"
                                  "Content-Type: application/octet-stream\r\n\r\n",
                                  "only this"});
    const std::string refused = "http://127.0.0.1:" + std::to_string(KvTest::UnusedLoopbackPort()) + "/";
    const std::string manifest = KvTest::WriteManifest(m_base.Path(),
                                                       {{"a-missing", m_failing.Url("/")},
                                                        {"b-refused", refused},
                                                        {"c-cut", cut.Url("/")},
                                                        {"d-good", m_good.Url("/")}},
                                                       kBigFile);
    StreamingRun run(manifest, m_base.Path().string());
    ASSERT_TRUE(run.Ok()) << StreamingRun::Errors();
    const std::string path = m_base / "Data/big.bin";
    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &handle));
    for (int64_t offset = 0; offset < kSize; offset += 3 * kBlock) {
        std::string got(3 * kBlock, '\0');
        uint32_t count = 3 * kBlock;
        ASSERT_TRUE(File::Read(handle, got.data(), offset, &count, 0)) << offset << " " << StreamingRun::Errors();
        got.resize(count);
        EXPECT_EQ(got, m_bytes.substr(static_cast<size_t>(offset), count)) << offset;
    }
    EXPECT_TRUE(File::Close(handle));
}

// A dropped file leaves nothing on disk, and what was local is not found
// again: the next open starts from nothing. Paths that are not streamed
// are not streaming's to drop.
TEST_F(StreamedFileTest, ADroppedFileIsFetchedAfreshOnItsNextOpen) {
    const std::string manifest = KvTest::WriteManifest(m_base.Path(), {{"c-good", m_good.Url("/")}}, kBigFile);
    StreamingRun run(manifest, m_base.Path().string());
    ASSERT_TRUE(run.Ok()) << StreamingRun::Errors();
    const std::string path = m_base / "Data/big.bin";
    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &handle));
    int32_t status = -1;
    ASSERT_TRUE(Streaming::MakeRangeLocalSync(handle, 0, 4 * kBlock, &status, 0));
    EXPECT_TRUE(File::Close(handle));
    ASSERT_TRUE(std::filesystem::exists(path));

    EXPECT_TRUE(Streaming::DropStreamedFile(path.c_str()));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".meta"));
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));

    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &handle));
    EXPECT_EQ(Streaming::GetLocalBytesOfFile(handle), 0);
    std::string got;
    ASSERT_TRUE(ReadStreamed(handle, kBlock, 100, &got));
    EXPECT_EQ(got, m_bytes.substr(kBlock, 100));
    EXPECT_TRUE(File::Close(handle));

    const std::string plain = m_base / "plain.txt";
    std::ofstream(plain) << "mine";
    EXPECT_FALSE(Streaming::DropStreamedFile(plain.c_str()));
    EXPECT_TRUE(std::filesystem::exists(plain));
}

TEST_F(StreamedFileTest, StartUpKeepsTheWorkingFolderAndPlainFilesPassThrough) {
    const std::string manifest =
        KvTest::WriteManifest(m_base.Path(), {{"c-good", m_good.Url("/")}}, kBigFile);
    const std::filesystem::path before = std::filesystem::current_path();
    StreamingRun run(manifest, m_base.Path().string());
    ASSERT_TRUE(run.Ok()) << StreamingRun::Errors();
    EXPECT_EQ(std::filesystem::current_path(), before);
    const std::string plain = m_base / "plain.txt";
    std::ofstream(plain) << "plain";
    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(plain.c_str(), File::kModeReadExisting, &handle));
    EXPECT_NE(handle->m_descriptor, -1);
    EXPECT_EQ(Streaming::GetLocalBytesInRange(handle, int64_t{0}, int64_t{5}), -1);
    int32_t status = -1;
    EXPECT_TRUE(Streaming::MakeRangeLocalSync(handle, int64_t{0}, int64_t{5}, &status, 0));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(File::Close(handle));
    // Listings join the disk's entries with the manifest's streamed files.
    const auto root = ListFolder(m_base.Path().string());
    EXPECT_NE(std::find(root.begin(), root.end(), std::make_pair(std::string("Data"), true)), root.end());
    EXPECT_NE(std::find(root.begin(), root.end(), std::make_pair(std::string("plain.txt"), false)),
              root.end());
    const auto data = ListFolder(m_base / "Data");
    EXPECT_NE(std::find(data.begin(), data.end(), std::make_pair(std::string("big.bin"), false)), data.end());
    // Deleting a streamed path succeeds and deletes nothing.
    const std::string streamed = m_base / "Data/big.bin";
    EXPECT_TRUE(File::Delete(streamed.c_str()));
}

// Streaming on a manifest whose server is never asked: opening a streamed
// file fetches nothing.
class StreamedHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_base.Path() / "Data");
        const std::string manifest =
            KvTest::WriteManifest(m_base.Path(), {{"c-unused", "http://127.0.0.1:1/"}}, kBigFile);
        m_run.emplace(manifest, m_base.Path().string());
        ASSERT_TRUE(m_run->Ok()) << StreamingRun::Errors();
    }

    KvTest::TempDir m_base;
    std::optional<StreamingRun> m_run;
};

TEST_F(StreamedHandleTest, OnlyAStreamedHandleWithAStoreHasOne) {
    using Streaming::StreamingLayer::HasNoBackingStore;
    EXPECT_TRUE(HasNoBackingStore(nullptr));

    const std::string plain = m_base / "plain.txt";
    std::ofstream(plain) << "plain";
    File::FileHandle* disk = nullptr;
    ASSERT_TRUE(File::Open(plain.c_str(), File::kModeReadExisting, &disk));
    EXPECT_TRUE(HasNoBackingStore(disk));  // no stream link
    EXPECT_TRUE(File::Close(disk));

    const std::string path = m_base / "Data/big.bin";
    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &handle));
    EXPECT_FALSE(HasNoBackingStore(handle));
    // The entry without its store (closed with it: the lock goes).
    Storage::StorageEntry* entry = Streaming::StreamingLayer::EntryOf(handle);
    entry->SetBackingStore(nullptr, kSize);
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    EXPECT_TRUE(HasNoBackingStore(handle));
    // An orphan: its link holds no entry.
    Streaming::ShutdownStreamingAndCloseFiles();
    EXPECT_TRUE(HasNoBackingStore(handle));
    EXPECT_TRUE(File::Close(handle));
}

// Records forgotten while a handle is open: the next open makes a new
// shared handle, and closing the old one leaves the new one's record.
TEST_F(StreamedHandleTest, AHandleWhoseRecordWasForgottenClosesWithoutTheNewOnes) {
    const std::string path = m_base / "Data/big.bin";
    File::FileHandle* old = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &old));
    Streaming::StreamingLayer::DestroyOpenRecords();
    EXPECT_EQ(Streaming::StreamingLayer::OpenRecordCount(), 0u);
    File::FileHandle* fresh = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &fresh));
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(File::Close(old));
    EXPECT_EQ(Streaming::StreamingLayer::OpenRecordCount(), 1u);
    File::FileHandle* shared = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &shared));
    EXPECT_EQ(shared, fresh);
    EXPECT_TRUE(File::Close(shared));
    EXPECT_TRUE(File::Close(fresh));
    EXPECT_EQ(Streaming::StreamingLayer::OpenRecordCount(), 0u);
}

// The child downloads, makes what it has durable, and is killed during the
// rest; the next run finds that part local and fetches only the remainder.
TEST_F(StreamedFileTest, KilledDownloadResumesWithWhatWasStored) {
    std::atomic<int64_t> servedBytes{0};
    std::mutex rangesMutex;
    const std::string bytes = m_bytes;  // outlives the server that sends it
    KvTest::LoopbackHttpServer counting;
    counting.Routes().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string range = request.get_header_value("Range");
        long long first = 0;
        long long last = 0;
        if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) != 2 || last >= kSize) {
            response.status = 416;
            return;
        }
        servedBytes += last + 1 - first;
        // The server library answers the range from the whole content.
        response.set_content(bytes, "application/octet-stream");
    });
    counting.Start();
    const std::string manifest =
        KvTest::WriteManifest(m_base.Path(), {{"c-count", counting.Url("/")}}, kBigFile);
    const std::string path = m_base / "Data/big.bin";

    pid_t child = -1;
    const char signal = RunChildUntilReady("DownloadUntilKilled", manifest, m_base.Path().string(), &child);
    KillChild(child);
    ASSERT_EQ(signal, '1');

    servedBytes = 0;
    StreamingRun run(manifest, m_base.Path().string());
    ASSERT_TRUE(run.Ok()) << StreamingRun::Errors();
    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &handle));
    EXPECT_TRUE(Streaming::IsRangeLocal(handle, int64_t{0}, 20 * kBlock));
    std::string all;
    ASSERT_TRUE(ReadStreamed(handle, 0, static_cast<uint32_t>(kSize), &all)) << StreamingRun::Errors();
    EXPECT_EQ(all, m_bytes);
    EXPECT_LE(servedBytes.load(), kSize - 20 * kBlock);
    EXPECT_TRUE(File::Close(handle));
}

// The child reads the start of the file while stretches after it are still
// being fetched ahead (the server is slow), closes its last handle, opens
// the file again at once and is killed: what it read was stored with its
// bits, so the next run finds it local.
TEST_F(StreamedFileTest, TheLastCloseStoresWhatWasReadWhileStretchesAreFetchedAhead) {
    KvTest::NginxServer slow{m_served.Path().string()};
    slow.SetLimitRate("300k");
    ASSERT_TRUE(slow.Start()) << slow.Error();
    const std::string manifest =
        KvTest::WriteManifest(m_base.Path(), {{"c-slow", slow.Url("/")}}, kBigFile);
    pid_t child = -1;
    const char signal = RunChildUntilReady("CloseAndReopenUntilKilled", manifest, m_base.Path().string(), &child);
    KillChild(child);
    ASSERT_EQ(signal, '1');

    StreamingRun run(manifest, m_base.Path().string());
    ASSERT_TRUE(run.Ok()) << StreamingRun::Errors();
    const std::string path = m_base / "Data/big.bin";
    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &handle));
    EXPECT_TRUE(Streaming::IsRangeLocal(handle, int64_t{0}, 10 * kBlock));
    EXPECT_TRUE(File::Close(handle));
}

// An archive lying only on the server opens and reads through the archive
// library, its blocks fetched as the library reads them.
TEST_F(StreamedFileTest, ArchiveInStreamedStorageOpensAndReads) {
    std::vector<uint8_t> big(300000);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>((i * 31) ^ (i >> 9));
    }
    std::vector<uint8_t> small = {'s', 't', 'r', 'e', 'a', 'm'};
    KvTest::ArchiveFixtureWriter writer;
    writer.AddFile("Data\\big.bin", big, KvTest::FixtureFlags::kCompressed);
    writer.AddFile("small.txt", small);
    const std::vector<uint8_t> archive = writer.Build();
    std::ofstream(m_served / "files/game.vsa", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    const std::string manifest =
        KvTest::WriteManifest(m_base.Path(), {{"c-good", m_good.Url("/")}},
                              {"Data/game.vsa", "game.vsa", static_cast<int64_t>(archive.size())});
    StreamingRun run(manifest, m_base.Path().string());
    ASSERT_TRUE(run.Ok()) << StreamingRun::Errors();
    const std::string path = m_base / "Data/game.vsa";
    EXPECT_EQ(Streaming::GetLocalBytesInRangeByPath(path.c_str(), int64_t{0}, int64_t{100}), 0);

    ArchiveHandle handle = kNullArchiveHandle;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &handle)) << StreamingRun::Errors();
    EXPECT_FALSE(Streaming::IsArchivedRangeLocal(handle, "Data\\big.bin", 0, 100000));
    EXPECT_TRUE(
        Streaming::IsArchivedRangeLocal(handle, "Data\\big.bin", int64_t{1} << 40, 10));  // past the end
    // The small file made local by its handle, waiting: its block is local then.
    {
        HArcFile* file = nullptr;
        ASSERT_EQ(ArcFileOpenFile(handle, "small.txt", 0, &file), kOpenedArchivedFile);
        Streaming::RangeStatus status;
        EXPECT_TRUE(Streaming::MakeFileRangeLocal(file, 0, 100, true, &status, nullptr, 0));
        EXPECT_EQ(status.m_outcome, Streaming::kRangeComplete);
        EXPECT_TRUE(Streaming::IsSectorTableLocal(handle, 1));
        int64_t local = 0;
        int64_t total = 0;
        Streaming::AddOpenArchivedFileLocalAmount(file, &local, &total);
        EXPECT_EQ(total, int64_t(small.size()));
        EXPECT_EQ(local, total);
        HArcFile::Release(file);
    }
    for (const auto& [name, data] :
         {std::make_pair("Data\\big.bin", &big), std::make_pair("small.txt", &small)}) {
        HArcFile* file = nullptr;
        ASSERT_EQ(ArcFileOpenFile(handle, name, 0, &file), kOpenedArchivedFile) << name;
        std::vector<uint8_t> read(data->size());
        uint32_t got = 0;
        EXPECT_TRUE(ArcFileReadFile(file, read.data(), static_cast<uint32_t>(read.size()), &got)) << name;
        EXPECT_EQ(got, data->size());
        EXPECT_EQ(read, *data) << name;
        HArcFile::Release(file);
    }
    // Read whole, so all of it is local once the storage thread has written
    // what the reads fetched (the reader gets the bytes before the disk does).
    int64_t local = 0;
    int64_t total = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        local = 0;
        total = 0;
        Streaming::AddNamedArchivedFileLocalAmount(handle, "Data\\big.bin", &local, &total);
        if (total > 0 && local == total && Streaming::IsArchivedRangeLocal(handle, "small.txt", 0, 6)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(total, 0);
    EXPECT_EQ(local, total);
    EXPECT_TRUE(Streaming::IsArchivedRangeLocal(handle, "small.txt", 0, 6));
    EXPECT_GT(
        Streaming::GetLocalBytesInRangeByPath(path.c_str(), int64_t{0}, static_cast<int64_t>(archive.size())),
        0);
    EXPECT_TRUE(ArcFileCloseArchive(handle));
}

// What a StreamedFileChild test is given by RunChildUntilReady.
struct ChildSettings {
    bool Given() const { return m_manifest != nullptr && m_base != nullptr && m_fd != nullptr; }
    void Signal(char signal) const { (void)!write(std::atoi(m_fd), &signal, 1); }

    const char* m_manifest = getenv("KV_STREAM_CHILD_MANIFEST");
    const char* m_base = getenv("KV_STREAM_CHILD_BASE");
    const char* m_fd = getenv("KV_STREAM_CHILD_FD");
};

// The killed process of the test above; it does nothing when run otherwise.
TEST(StreamedFileChild, DownloadUntilKilled) {
    const ChildSettings settings;
    if (!settings.Given()) {
        GTEST_SKIP() << "run by KilledDownloadResumesWithWhatWasStored";
    }
    const char* manifest = settings.m_manifest;
    const char* base = settings.m_base;
    Korvanta::Streaming::ShortStreamingDelays delays;
    const std::string path = std::string(base) + "/Data/big.bin";
    bool ok = Streaming::InitializeStreaming(manifest, base, nullptr, nullptr);
    File::FileHandle* handle = nullptr;
    ok = ok && File::Open(path.c_str(), File::kModeReadExisting, &handle);
    int32_t status = 0;
    ok = ok && Streaming::MakeRangeLocalSync(handle, int64_t{0}, 20 * kBlock, &status, 0);
    // The bitfield reaches the disk when the stores close; here it is
    // written at once through the storage entry.
    if (ok) {
        Storage::StorageEntry::FlushAll(Streaming::StreamingLayer::EntryOf(handle));
    }
    const char signal = ok ? '1' : '0';
    settings.Signal(signal);
    for (int64_t offset = 20 * kBlock; ok; offset = offset + kBlock < kSize ? offset + kBlock : 20 * kBlock) {
        std::string rest;
        ReadStreamed(handle, offset, 1000, &rest);
    }
    _exit(ok ? 0 : 1);
}

// The killed process of TheLastCloseStoresWhatWasReadWhileStretchesAreFetchedAhead.
TEST(StreamedFileChild, CloseAndReopenUntilKilled) {
    const ChildSettings settings;
    if (!settings.Given()) {
        GTEST_SKIP() << "run by TheLastCloseStoresWhatWasReadWhileStretchesAreFetchedAhead";
    }
    const char* manifest = settings.m_manifest;
    const char* base = settings.m_base;
    const std::string path = std::string(base) + "/Data/big.bin";
    bool ok = Streaming::InitializeStreaming(manifest, base, nullptr, nullptr);
    File::FileHandle* handle = nullptr;
    ok = ok && File::Open(path.c_str(), File::kModeReadExisting, &handle);
    // Two reads one after the other: the second has the next stretches fetched ahead.
    std::string got;
    ok = ok && ReadStreamed(handle, 0, 5 * kBlock, &got) && ReadStreamed(handle, 5 * kBlock, 5 * kBlock, &got);
    ok = ok && File::Close(handle) && File::Open(path.c_str(), File::kModeReadExisting, &handle);
    const char signal = ok ? '1' : '0';
    settings.Signal(signal);
    for (;;) {
        pause();
    }
}

}  // namespace
