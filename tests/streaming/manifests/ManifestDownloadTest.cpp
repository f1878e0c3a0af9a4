// Manifest downloads from a loopback server: the MD5 a name carries, a name
// without one, retries with short delays, cancelling before and during a
// download, and nested manifests read from the store's servers.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "core/hash/MD5.h"
#include "streaming/manifests/ManifestInfo.h"
#include "testbed/net/LoopbackHttpServer.h"
#include "tests/streaming/manifests/ErrorChain.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransportedFiles.h"

namespace {

using KvTest::HasError;

// The tests run a ManifestInfo on the test thread against a loopback HTTP server and judge the
// outcome by the return value, the requests the server counted and the error records of the test
// thread. The handler answers any name under /m/ with the current body, except "missing", which
// gets a 404, so the requested name decides which check the store applies. SetBody and OnRequest
// change the answer under the lock the handler also takes, and a hook lets a test cancel while a
// request is open.
const std::string kManifest = "version=2\r\nserver=s\r\n\tlocation=http://s/\r\nfile=f.bin\r\n\tsize=10\r\n";

// The order of the members matters: the server is declared last and so destroyed first, while the
// lock, body and hook its handler uses still exist. The error chain guard is declared first and so
// clears the chain after all the others are gone.
struct ManifestDownload : ::testing::Test {
    ManifestDownload() {
        info.SetBaseDirectory(dir.Path().c_str());
        info.Limits().firstRetryDelayMs = 1;
        server.Routes().Get(R"(/m/(.*))",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                ++requests;
                                std::function<void()> hook;
                                std::string answer;
                                {
                                    std::lock_guard<std::mutex> hold(lock);
                                    hook = onRequest;
                                    answer = body;
                                }
                                // The hook runs after the lock is released, since a hook that
                                // called OnRequest or SetBody would otherwise deadlock on the
                                // non-recursive mutex. It runs before the answer is set, so a
                                // cancel arrives while the client still waits.
                                if (hook) {
                                    hook();
                                }
                                if (request.matches[1] == "missing") {
                                    response.status = 404;
                                    return;
                                }
                                response.set_content(answer, "text/plain");
                            });
        server.Start();
    }
    bool Fetch(const std::string& name) {
        return info.ReadIndirectFileByUrl(server.Url("/m/" + name).c_str());
    }

    KvTest::CleanErrorChain clean;
    KvTest::TempDir dir;
    ManifestInfo info;
    void OnRequest(std::function<void()> hook) {
        std::lock_guard<std::mutex> hold(lock);
        onRequest = std::move(hook);
    }
    void SetBody(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        body = text;
    }

    // Read by the server's thread.
    std::mutex lock;
    std::string body = kManifest;
    std::function<void()> onRequest;
    std::atomic<int> requests{0};
    KvTest::LoopbackHttpServer server;
};

TEST_F(ManifestDownload, AGoodDigestIsReadAtOnce) {
    EXPECT_TRUE(info.Load(server.Url("/m/manifest-" + KvTest::Md5Text(body)).c_str(), nullptr, true));
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(info.ServerItems().count("s"), 1u);
    EXPECT_TRUE(info.FromFallback());
    EXPECT_TRUE(KvTest::ErrorEntries().empty());
}

// The transfer itself succeeds each time and only the content check fails, which is why the last
// message speaks of no error. The empty server list shows that the refused text was never parsed.
TEST_F(ManifestDownload, ABadDigestIsRetriedTenTimesAndRefused) {
    const std::string name = "manifest-" + KvTest::Md5Text("something else");
    EXPECT_FALSE(Fetch(name));
    EXPECT_EQ(requests, 10);
    EXPECT_TRUE(info.ServerItems().empty());
    EXPECT_TRUE(HasError("ReadIndirectFile - MD5 validation failed for " + name));
    EXPECT_TRUE(HasError("FileManifest::ReadIndirectFile - DownloadURL failed with no error"));
}

TEST_F(ManifestDownload, ANameWithoutDigestIsAcceptedWithAWarningUnlessStrict) {
    EXPECT_TRUE(Fetch("manifest.txt"));
    EXPECT_TRUE(HasError("ValidateMD5 - Warning, failed to find MD5 from manifest.txt"));
    EXPECT_EQ(info.ServerItems().count("s"), 1u);

    // A second store has its own limits, so the short delay must be set again along with the
    // digest rule.
    ManifestInfo strict;
    strict.Limits().requireDigest = true;
    strict.Limits().firstRetryDelayMs = 1;
    EXPECT_FALSE(strict.ReadIndirectFileByUrl(server.Url("/m/manifest.txt").c_str()));
    EXPECT_TRUE(HasError("ValidateMD5 - No MD5 in manifest.txt, refused"));
    EXPECT_TRUE(strict.ServerItems().empty());
}

TEST_F(ManifestDownload, NotFoundEverywhereEndsWithTheResult) {
    EXPECT_FALSE(Fetch("missing"));
    EXPECT_EQ(requests, 10);
    auto entries = KvTest::ErrorEntries();
    ASSERT_FALSE(entries.empty());
    // Records are newest first, so the front entry is the final verdict and the messages of the
    // single attempts lie behind it.
    EXPECT_EQ(entries.front().message, "FileManifest::ReadIndirectFile - DownloadURL failed - missing");
    EXPECT_EQ(entries.front().code, 3);
    EXPECT_TRUE(HasError("ReadIndirectFile - HTTP Download failed for missing. Error Code: 3"));
}

TEST_F(ManifestDownload, CancelBeforeADownloadAnswersFalseQuietly) {
    info.AbortDownload();
    EXPECT_FALSE(Fetch("manifest.txt"));
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(KvTest::ErrorEntries().empty());
}

TEST_F(ManifestDownload, CancelDuringADownloadEndsIt) {
    // The body matches the digest in the name, so the cancel alone can make this download fail.
    OnRequest([this] { info.AbortDownload(); });
    EXPECT_FALSE(Fetch("manifest-" + KvTest::Md5Text(body)));
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(HasError("FileManifest::ReadIndirectFile - DownloadURL canceled"));
    EXPECT_TRUE(info.ServerItems().empty());
    // The flag stays for the store's life.
    OnRequest(nullptr);
    EXPECT_FALSE(Fetch("manifest-" + KvTest::Md5Text(body)));
    EXPECT_EQ(requests, 1);
}

TEST_F(ManifestDownload, CancelEndsTheWaitBetweenAttempts) {
    // Without an interruptible wait this would sleep for ten minutes.
    info.Limits().firstRetryDelayMs = 600000;
    // The 404 makes the attempt fail, and without the cancel a second request would follow after
    // the delay.
    OnRequest([this] { info.AbortDownload(); });
    EXPECT_FALSE(Fetch("missing"));
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(HasError("FileManifest::ReadIndirectFile - DownloadURL canceled"));
}

TEST_F(ManifestDownload, PartialManifestsComeFromTheStoresServers) {
    const std::string inner = "server=inner\r\n\tlocation=" + server.Url("/m/") + "\r\n";
    SetBody(inner);
    // The partial manifest is given by name only; the store joins it to the location of server
    // main, which gives /m/inner- plus the digest. Two digests are then known, one for each text
    // read.
    const std::string outer = "server=main\r\n\tlocation=" + server.Url("/m/") +
                              "\r\nmanifest_partial=inner-" + KvTest::Md5Text(inner) + "\r\n";
    EXPECT_TRUE(info.ReadDirectFileFromBuffer(outer.c_str(), outer.size()));
    EXPECT_EQ(info.ServerItems().count("inner"), 1u);
    EXPECT_EQ(info.Digests().size(), 2u);
}

}  // namespace
