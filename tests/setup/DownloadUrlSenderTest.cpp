// The real announce sender: what it escapes, and a request the download
// refuses frees its callback (the leak checker watches).
#include "setup/DownloadUrlSender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "streaming/StreamingTesting.h"

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#endif

namespace KvTest {
namespace {

using Bootstrapper::Tracker::DownloadUrlSender;
using Bootstrapper::Tracker::EscapeUnsafeUrlBytes;

TEST(DownloadUrlSenderTest, EscapesOnlyWhatCannotStandInAUrl) {
    EXPECT_EQ(EscapeUnsafeUrlBytes("http://h:3724/announce?a=%41&b=x y"),
              "http://h:3724/announce?a=%41&b=x%20y");
    EXPECT_EQ(EscapeUnsafeUrlBytes("<>\\^`{|}\"\x01\x7F\xC3\xA9"), "%3C%3E%5C%5E%60%7B%7C%7D%22%01%7F%C3%A9");
    EXPECT_EQ(EscapeUnsafeUrlBytes("a-b_c.d~e!*'();:@&=+$,/?#[]"), "a-b_c.d~e!*'();:@&=+$,/?#[]");
}

// Takes every announce; refuses to carry it, or carries it and ends it
// with a failure at once.
class AnnounceLoader : public Korvanta::URL::UrlLoader {
public:
    void LoadSynchronously(const Korvanta::URL::UrlRequest&, Korvanta::URL::SyncOutcome*) override { ++loads; }
    bool LoadAsynchronously(const Korvanta::URL::UrlRequest& request,
                            std::unique_ptr<Korvanta::URL::ConnectionDelegate> delegate) override {
        ++loads;
        urls.push_back(request.url);
        if (!carry) {
            return false;
        }
        delegate->DidFail({Korvanta::URL::UrlErrorDomain::Url, Korvanta::URL::UrlErrorCode::kCannotConnectToHost});
        return true;
    }
    bool carry = false;
    int loads = 0;
    std::vector<std::string> urls;
};

// Nothing the sender made is left without an owner (where the leak
// checker is built in).
bool NothingLeaked() {
#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
    return __lsan_do_recoverable_leak_check() == 0;
#else
    return true;
#endif
}

TEST(DownloadUrlSenderTest, ARefusedRequestFreesItsCallback) {
    AnnounceLoader loader;
    Korvanta::URL::ScopedUrlLoader installed(&loader);
    DownloadUrlSender sender;
    // Refused before any request is made.
    sender.send("not a url", 10000);
    sender.send("", 10000);
    EXPECT_EQ(loader.loads, 0);
    EXPECT_TRUE(NothingLeaked());
    // Refused by the loader, then carried to its end.
    sender.send("http://127.0.0.1:1/announce?a=b c", 10000);
    loader.carry = true;
    sender.send("http://127.0.0.1:1/announce", 10000);
    EXPECT_EQ(loader.urls,
              (std::vector<std::string>{"http://127.0.0.1:1/announce?a=b%20c", "http://127.0.0.1:1/announce"}));
    EXPECT_TRUE(NothingLeaked());
}

}  // namespace
}  // namespace KvTest
