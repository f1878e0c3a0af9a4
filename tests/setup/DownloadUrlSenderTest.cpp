// The real announce sender: what it escapes, and a request the download
// refuses frees its callback (the leak checker watches).
#include "setup/DownloadUrlSender.h"

#include <gtest/gtest.h>

namespace KvTest {
namespace {

using Bootstrapper::Tracker::DownloadUrlSender;
using Bootstrapper::Tracker::EscapeUnsafeUrlBytes;

TEST(DownloadUrlSenderTest, EscapesOnlyWhatCannotStandInAUrl) {
    EXPECT_EQ(EscapeUnsafeUrlBytes("http://h:3724/announce?a=%41&b=x y"), "http://h:3724/announce?a=%41&b=x%20y");
    EXPECT_EQ(EscapeUnsafeUrlBytes("<>\\^`{|}\"\x01\x7F\xC3\xA9"), "%3C%3E%5C%5E%60%7B%7C%7D%22%01%7F%C3%A9");
    EXPECT_EQ(EscapeUnsafeUrlBytes("a-b_c.d~e!*'();:@&=+$,/?#[]"), "a-b_c.d~e!*'();:@&=+$,/?#[]");
}

TEST(DownloadUrlSenderTest, ARefusedRequestFreesItsCallback) {
    DownloadUrlSender sender;
    sender.send("not a url", 10000);
    sender.send("", 10000);
}

}  // namespace
}  // namespace KvTest
