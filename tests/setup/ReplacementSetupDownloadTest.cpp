// The replacement setup's download end to end: nginx on 127.0.0.1 serving a
// manifest and a setup archive signed with the tests' key, streamed into the
// per-game folder block by block, checked and unpacked; changed, unsigned
// and wrongly signed archives refused, a server that dies half-way, a cancel,
// a file already complete locally, and the block walk's progress steps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArcFile.h"
#include "setup/BootstrapperException.h"
#include "setup/ReplacementSetupDownload.h"
#include "setup/SetupWorker.h"
#include "streaming/Streaming.h"
#include "streaming/StreamingTesting.h"
#include "testbed/net/LoopbackHttpServer.h"
#include "tests/setup/ExtractTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/NginxServer.h"
#include "tests/support/SignatureFixture.h"
#include "tests/support/StreamingManifest.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

namespace fs = std::filesystem;
using Bootstrapper::SetupWorker;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kDownloadStage = 1;
constexpr int64_t kBlock = 16384;
const char kNewerPlist[] = "Korvanta Setup.app\\Contents\\Info.plist";

// The tests' key as the default signature key; the key before is put back.
class TestKeyAsDefault {
public:
    TestKeyAsDefault() : m_saved(Korvanta::Vessa::DefaultSignatureKey()) {
        const SignatureTestKey& key = TestSigningKey();
        EXPECT_TRUE(Korvanta::Vessa::SetDefaultSignatureKey(key.m_modulus.data(), key.m_modulus.size(),
                                                            key.m_exponent.data(), key.m_exponent.size()));
    }
    ~TestKeyAsDefault() {
        Korvanta::Vessa::SetDefaultSignatureKey(m_saved.m_modulus.data(), m_saved.m_modulus.size(),
                                                m_saved.m_exponent.data(), m_saved.m_exponent.size());
    }

private:
    Korvanta::Vessa::SignatureKey m_saved;
};

// The real hooks while the test lives; none afterwards, as the process had.
class RealDownloadHooks {
public:
    RealDownloadHooks() { Bootstrapper::InstallReplacementSetupDownload(); }
    ~RealDownloadHooks() {
        Korvanta::Streaming::ShutdownStreamingAndCloseFiles();
        SetupWorker::SetStreamingHooks({});
    }
};

Bytes NoiseBytes(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (uint8_t& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = uint8_t(seed >> 16);
    }
    return bytes;
}

// A setup archive of a few dozen blocks (the program's bytes do not compress).
Bytes NewerSetupArchive() {
    const Bytes program = NoiseBytes(20 * kBlock + 321, 99);
    return InstallerArchiveBytes(
        {{kNewerPlist, "newer setup"},
         {"Korvanta Setup.app\\Contents\\MacOS\\Setup", std::string(program.begin(), program.end())}});
}

size_t Count(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

Bytes Signed(Bytes archive) {
    const Bytes tail = SignWithOpenSSL(archive, TestSigningKey());
    archive.insert(archive.end(), tail.begin(), tail.end());
    return archive;
}

class ReplacementSetupDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ui.stage = kDownloadStage;
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.Error();
        fs::create_directories(m_served / "files");
        m_log.open(m_logs.Path().c_str());
    }

    // A service folder of its own with the per-game setup paths derived.
    void UseServiceFolder(const std::string& name) {
        m_service = m_dir / name;
        fs::create_directories(m_service);
        m_settings.setServiceFolder(m_service);
        m_settings.setSetupFolder(m_service + "/Setup");
        m_settings.derivePerGamePaths();
        ASSERT_EQ(m_settings.getPerGameSetupArchivePath().rfind(m_service + "/", 0), 0u);
    }

    // Serves the bytes as the per-game "SetupOSX.vsa"; answers the manifest's URL.
    // The file server is nginx unless another is named.
    std::string Serve(const Bytes& bytes, const std::string& fileServer = "") {
        WriteBytes(m_served / "files/SetupOSX.vsa", bytes);
        const std::string local = m_settings.getPerGameSetupArchivePath().substr(m_service.size() + 1);
        WriteManifest(m_served.Path(), {{"local-server", fileServer.empty() ? m_nginx.Url("/") : fileServer}},
                      {local, "SetupOSX.vsa", int64_t(bytes.size())});
        return m_nginx.Url("/manifest.txt");
    }

    SetupWorker Worker(const std::string& manifest) {
        return SetupWorker(&m_ui, SetupWorker::Options{manifest, 0, 0}, &m_settings, &m_log);
    }

    std::string LogText() const { return ReadText(m_log.path()); }

    // The progress the walk of a file of the size must report.
    static std::vector<std::pair<int32_t, float>> Steps(int64_t size) {
        std::vector<std::pair<int32_t, float>> steps;
        for (int64_t done = 0; done < size;) {
            done = std::min(done + kBlock, size);
            steps.emplace_back(kDownloadStage, float(double(done) / double(size)));
        }
        return steps;
    }

    std::string UnpackedPlist() const {
        return m_settings.getPerGameSetupFolder() + "/Korvanta Setup.app/Contents/Info.plist";
    }

    Korvanta::Streaming::ShortStreamingDelays m_delays;
    TestKeyAsDefault m_key;
    RealDownloadHooks m_hooks;
    TempDir m_dir, m_served, m_logs;
    NginxServer m_nginx{m_served.Path().string()};
    FakeUi m_ui;
    Bootstrapper::SetupSettings m_settings;
    Bootstrapper::SetupLog m_log;
    std::string m_service;
};

TEST_F(ReplacementSetupDownloadTest, ASignedReplacementIsDownloadedCheckedAndUnpacked) {
    UseServiceFolder("Tovrisk");
    const Bytes newer = Signed(NewerSetupArchive());
    const std::string manifest = Serve(newer);
    {
        SetupWorker worker = Worker(manifest);
        worker.downloadReplacementSetup();
        EXPECT_TRUE(Korvanta::Streaming::IsStreamingInitialized()) << "streaming stays up for the worker";
        ASSERT_NE(worker.getDownloadedFile(), nullptr);
        EXPECT_EQ(m_ui.progress, Steps(int64_t(newer.size())));
        worker.unpackReplacementSetup();
        EXPECT_EQ(ReadText(UnpackedPlist()), "newer setup");
    }
    EXPECT_FALSE(Korvanta::Streaming::IsStreamingInitialized()) << "the worker shuts streaming down";

    // The next run finds every block local: the same steps with the server
    // gone and the manifest read from its copy on disk.
    m_nginx.Stop();
    m_ui.progress.clear();
    fs::remove_all(m_settings.getPerGameSetupFolder() + "/Korvanta Setup.app");
    SetupWorker again = Worker(m_served / "manifest.txt");
    again.downloadReplacementSetup();
    EXPECT_EQ(m_ui.progress, Steps(int64_t(newer.size())));
    again.unpackReplacementSetup();
    EXPECT_EQ(ReadText(UnpackedPlist()), "newer setup");
}

TEST_F(ReplacementSetupDownloadTest, ArchivesWithoutAValidSignatureAreNeitherKeptNorUnpacked) {
    const Bytes archive = NewerSetupArchive();
    Bytes changed = Signed(archive);
    changed[changed.size() / 2] ^= 0x20;
    Bytes otherBytes = archive;
    const Bytes foreignTail = SignWithOpenSSL(NoiseBytes(archive.size(), 5), TestSigningKey());
    otherBytes.insert(otherBytes.end(), foreignTail.begin(), foreignTail.end());
    const struct {
        const char* what;
        Bytes bytes;
        bool builtInKey;
    } cases[] = {{"a byte changed after signing", changed, false},
                 {"no signature", archive, false},
                 {"the signature of other bytes", otherBytes, false},
                 {"not an archive", NoiseBytes(3 * kBlock, 11), false},
                 {"signed, but not with the built-in key", Signed(archive), true}};
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.builtInKey) {
            Korvanta::Vessa::ResetDefaultSignatureKey();
        }
        UseServiceFolder("Tovrisk" + std::to_string(serial++));
        m_ui.progress.clear();
        const size_t refusals =
            Count(LogText(), "The downloaded replacement Setup failed its signature check.");
        SetupWorker worker = Worker(Serve(c.bytes));
        EXPECT_THROW(worker.downloadReplacementSetup(), Bootstrapper::DownloadFailedException);
        EXPECT_EQ(m_ui.progress, Steps(int64_t(c.bytes.size()))) << "the whole file came";
        EXPECT_EQ(Count(LogText(), "The downloaded replacement Setup failed its signature check."),
                  refusals + 1);
        EXPECT_EQ(worker.getDownloadedFile(), nullptr);
        EXPECT_THROW(worker.unpackReplacementSetup(), Bootstrapper::OpenFileException);
        EXPECT_FALSE(fs::exists(UnpackedPlist()));
    }
}

// A refused download leaves nothing that counts as present: the next run,
// served the right archive of the same size, fetches it afresh and takes it.
TEST_F(ReplacementSetupDownloadTest, ARefusedDownloadIsFetchedAfreshByTheNextRun) {
    UseServiceFolder("Tovrisk");
    const Bytes newer = Signed(NewerSetupArchive());
    Bytes changed = newer;
    changed[changed.size() / 2] ^= 0x20;
    const std::string archive = m_settings.getPerGameSetupArchivePath();
    {
        SetupWorker worker = Worker(Serve(changed));
        EXPECT_THROW(worker.downloadReplacementSetup(), Bootstrapper::DownloadFailedException);
        EXPECT_FALSE(fs::exists(archive)) << "the refused file is dropped";
        EXPECT_FALSE(fs::exists(archive + ".meta"));
    }
    m_ui.progress.clear();
    SetupWorker again = Worker(Serve(newer));
    again.downloadReplacementSetup();
    EXPECT_EQ(m_ui.progress, Steps(int64_t(newer.size())));
    ASSERT_NE(again.getDownloadedFile(), nullptr) << LogText();
    again.unpackReplacementSetup();
    EXPECT_EQ(ReadText(UnpackedPlist()), "newer setup");
}

TEST_F(ReplacementSetupDownloadTest, AServerThatDiesHalfWayFailsTheDownload) {
    UseServiceFolder("Tovrisk");
    const Bytes newer = Signed(NewerSetupArchive());
    SetupWorker worker = Worker(Serve(newer));
    m_ui.afterProgress = [this](size_t steps) {
        if (steps == 3) {
            m_nginx.Stop();
        }
    };
    EXPECT_THROW(worker.downloadReplacementSetup(), Bootstrapper::DownloadFailedException);
    ASSERT_GE(m_ui.progress.size(), 3u);
    EXPECT_LT(m_ui.progress.back().second, 1.0f);
    EXPECT_EQ(worker.getDownloadedFile(), nullptr);
    EXPECT_THROW(worker.unpackReplacementSetup(), Bootstrapper::OpenFileException);
    EXPECT_NE(LogText().find("Failed to download replacement Setup executable."), std::string::npos);
}

TEST_F(ReplacementSetupDownloadTest, ARequestGivenUpWhileWaitingIsNoDownload) {
    UseServiceFolder("Tovrisk");
    // A file server that holds every request until the test ends; the
    // worker's wait for a block is cut to a millisecond, after which the
    // request is abandoned and counts as answered.
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    LoopbackHttpServer held;
    held.Routes().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return release; });
        response.status = 503;
    });
    held.Start();
    const uint64_t limit = Korvanta::Streaming::GetMakeLocalWaitLimitMs();
    Korvanta::Streaming::SetMakeLocalWaitLimitMs(1);
    SetupWorker worker = Worker(Serve(Signed(NewerSetupArchive()), held.Url("/")));
    struct Release {
        std::function<void()> run;
        ~Release() { run(); }
    } releaseFirst{[&] {
        Korvanta::Streaming::SetMakeLocalWaitLimitMs(limit);
        std::lock_guard<std::mutex> hold(lock);
        release = true;
        changed.notify_all();
    }};
    EXPECT_THROW(worker.downloadReplacementSetup(), Bootstrapper::DownloadFailedException);
    EXPECT_TRUE(m_ui.progress.empty());
    EXPECT_EQ(worker.getDownloadedFile(), nullptr);
    EXPECT_NE(LogText().find("Failed to download replacement Setup executable."), std::string::npos);
}

TEST_F(ReplacementSetupDownloadTest, ACancelEndsTheWalkWithoutKeepingTheFile) {
    UseServiceFolder("Tovrisk");
    SetupWorker worker = Worker(Serve(Signed(NewerSetupArchive())));
    m_ui.cancelAfter = 1;  // after the first block
    worker.downloadReplacementSetup();
    EXPECT_EQ(m_ui.progress.size(), 1u);
    EXPECT_EQ(worker.getDownloadedFile(), nullptr);
    worker.unpackReplacementSetup();  // cancelled: nothing to do
    EXPECT_FALSE(fs::exists(UnpackedPlist()));
}

TEST_F(ReplacementSetupDownloadTest, TheWalkGoesBlockByBlock) {
    // 40000 bytes: blocks of 16384, 16384 and 7232 at 0.41, 0.82 and 1.0;
    // such a file is no signed archive and is refused after its walk.
    UseServiceFolder("Tovrisk");
    SetupWorker worker = Worker(Serve(NoiseBytes(40000, 3)));
    EXPECT_THROW(worker.downloadReplacementSetup(), Bootstrapper::DownloadFailedException);
    ASSERT_EQ(m_ui.progress.size(), 3u) << LogText();
    EXPECT_NEAR(m_ui.progress[0].second, 0.41f, 0.005f);
    EXPECT_NEAR(m_ui.progress[1].second, 0.82f, 0.005f);
    EXPECT_EQ(m_ui.progress[2].second, 1.0f);

    // An empty file (here one on disk that the manifest does not stream)
    // ends the walk at once, and is no archive either.
    UseServiceFolder("Empty");
    m_ui.progress.clear();
    const std::string manifest = Serve(NoiseBytes(10, 1));
    fs::create_directories(m_settings.getPerGameSetupFolder());
    WriteBytes(m_settings.getPerGameSetupArchivePath(), {});
    WriteManifest(m_served.Path(), {{"local-nginx", m_nginx.Url("/")}},
                  {"Other/file.bin", "SetupOSX.vsa", 10});
    SetupWorker empty = Worker(manifest);
    EXPECT_THROW(empty.downloadReplacementSetup(), Bootstrapper::DownloadFailedException);
    EXPECT_TRUE(m_ui.progress.empty());
}

TEST_F(ReplacementSetupDownloadTest, AFileThatCannotBeOpenedPlainIsAnOpenFailure) {
    UseServiceFolder("Tovrisk");
    SetupWorker worker = Worker(Serve(Signed(NewerSetupArchive())));
    // The per-game path is a folder: nothing can be opened there, however
    // often the storage tries (its pauses pass on the fake clock).
    fs::create_directories(m_settings.getPerGameSetupArchivePath());
    FakeClock clock;
    EXPECT_THROW(worker.downloadReplacementSetup(), Bootstrapper::OpenFileException);
    EXPECT_NE(LogText().find("Failed to open file or preallocate space for " +
                             m_settings.getPerGameSetupArchivePath() + "."),
              std::string::npos);
    EXPECT_TRUE(m_ui.progress.empty());
}

TEST_F(ReplacementSetupDownloadTest, StreamingThatCannotStartFailsTheDownload) {
    UseServiceFolder("Tovrisk");
    const std::string missing = m_dir / "missing-manifest.txt";
    SetupWorker worker = Worker(missing);
    EXPECT_THROW(worker.downloadReplacementSetup(), Bootstrapper::DownloadFailedException);
    EXPECT_NE(LogText().find("Failed to initialize streaming from " + missing + "."), std::string::npos);
    EXPECT_TRUE(m_ui.progress.empty());
}

}  // namespace
}  // namespace KvTest
