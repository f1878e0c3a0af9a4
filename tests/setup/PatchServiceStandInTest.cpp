// The sample patch-service stand-in as a program against the setup's own
// Versioner: it answers the newer build and the manifest URL it was given,
// refuses a URL that would change its answer's XML, and ends on SIGTERM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/SetupLog.h"
#include "setup/Versioner.h"
#include "tests/setup/PatchServiceStandInSupport.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

TEST(PatchServiceStandIn, AnswersTheVersionerWithTheNewerBuildAndTheManifest) {
    TempDir dir;
    const std::string urlFile = dir / "patch-url";
    const std::string manifest = "http://127.0.0.1:9/setup-0123456789abcdef0123456789abcdef.mfil";
    StandIn standIn({"--manifest", manifest, "--build", "4242", "--url-file", urlFile});
    const std::string patchUrl = standIn.UrlFrom(urlFile);
    ASSERT_EQ(patchUrl.rfind("http://127.0.0.1:", 0), 0u) << patchUrl;

    Version::ComponentManager manager(0);
    Version::PostOptions options;
    options.m_sleep = [](uint32_t) {};
    Bootstrapper::Versioner versioner(patchUrl, &manager, options);
    std::string url;
    int32_t latest = 7;
    Bootstrapper::SetupLog log;
    log.open(dir.Path().c_str());
    versioner.getLatestVersion(&url, &latest, &log);
    EXPECT_EQ(url, manifest);
    EXPECT_EQ(latest, 4242);
    EXPECT_EQ(standIn.Stop(), 0);
}

TEST(PatchServiceStandIn, RefusesArgumentsItCannotAnswerWith) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--manifest", "http://host/a&b", "--build", "2"},
          {"--manifest", "http://host/m;1;2;3", "--build", "2"},
          {"--manifest", "file:///etc/passwd", "--build", "2"},
          {"--manifest", "http://host/m", "--build", "0"},
          {"--manifest", "http://host/m", "--build", "12x"},
          {"--manifest", "http://host/m"}}) {
        StandIn standIn(arguments);
        EXPECT_EQ(standIn.Wait(), 2) << arguments[1] << " " << arguments.back();
    }
}

}  // namespace
}  // namespace KvTest
