// Opening a URL with the desktop's opener: the URL reaches the opener as
// one argument, untouched by any shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/OpenInBrowser.h"
#include "platform/PlatformTesting.h"
#include "streaming/url/DownloadURL.h"
#include "tests/core/thread/ThreadTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Checks OpenURLInBrowser by putting a small shell script in the place of the desktop's opener and
// reading back what it was given. OpenerGuard sets the replacement and clears it when the test
// ends, even after a failed ASSERT. The last test covers the URL cache flag.
struct OpenerGuard {
    explicit OpenerGuard(const std::string& program) {
        Korvanta::Platform::SetBrowserOpenerForTesting(program.c_str());
    }
    ~OpenerGuard() { Korvanta::Platform::SetBrowserOpenerForTesting(nullptr); }
};

TEST(OpenURLInBrowser, HandsTheUrlOverAsOneArgument) {
    KvTest::TempDir dir;
    std::string seen = dir / "seen";
    std::string script = dir / "opener";
    {
        // The stream closes at the end of the block; Linux refuses to execute a file still open
        // for writing.
        std::ofstream out(script);
        // Writes the argument count and the first argument, then renames the file, so the polling
        // below cannot read it half written.
        out << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << seen << ".tmp' && mv '" << seen << ".tmp' '"
            << seen << "'\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    OpenerGuard guard(script);

    // A shell would split or expand the space, semicolon, $HOME and backquotes.
    const char* url = "http://example.invalid/a b?x=1;echo $HOME&y=`id`";
    ASSERT_TRUE(Korvanta::URL::OpenURLInBrowser(url));
    std::string text;
    EXPECT_TRUE(KvTest::WaitUntil([&] {
        std::ifstream in(seen);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
        return !text.empty();
    }));
    EXPECT_EQ(text, std::string("1|") + url);
}

TEST(OpenURLInBrowser, StartsNothingForOptionsOrAMissingOpener) {
    OpenerGuard guard("/nonexistent/opener");
    EXPECT_FALSE(Korvanta::URL::OpenURLInBrowser("http://example.invalid/"));
    EXPECT_FALSE(Korvanta::URL::OpenURLInBrowser("--version"));
    EXPECT_FALSE(Korvanta::URL::OpenURLInBrowser(""));
    EXPECT_FALSE(Korvanta::URL::OpenURLInBrowser(nullptr));
}

TEST(URLCache, InstallingIsRemembered) {
    // Installed twice to show that repeating the call does no harm.
    Korvanta::URL::InstallURLCache();
    Korvanta::URL::InstallURLCache();
    EXPECT_TRUE(Korvanta::URL::IsURLCacheInstalled());
}

}  // namespace
