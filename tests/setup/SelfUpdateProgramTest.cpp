// The sample's self-update road end to end without a display: nginx serves
// the newer setup archive through a manifest, the patch-service stand-in
// announces its build, and the sample program run with "--forceupdate"
// downloads, verifies and unpacks it and restarts into the newer copy; an
// archive changed after signing is refused with the download error.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/setup/ExtractTestSupport.h"
#include "tests/setup/PatchServiceStandInSupport.h"
#include "tests/setup/SampleRunSupport.h"
#include "tests/support/NginxServer.h"
#include "tests/support/StreamingManifest.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

namespace fs = std::filesystem;

// Each test serves a signed archive from a local nginx, runs the program once and judges it by its
// exit status, its setup logs and the files below the service folder. Serve prepares what the
// program will contact and returns the option that leads it there, so it comes before the run. A
// restarted copy can only be found by its program path, and it has to end before the logs are
// read. The small helpers reduce log lines to stage names or search them for whole lines and
// beginnings.
constexpr const char kNewerBuild[] = "101";  // the build of the sample's newer setup archive
constexpr const char kPerGameArchive[] = "Setup/ald_enus/SetupOSX.vsa";
constexpr const char kNewerProgram[] = "Setup/ald_enus/Aldermoor Setup.app/Contents/MacOS/Aldermoor Setup";

// The empty values replace inherited ones, so the child finds no display even when the tests are
// started from a desktop.
std::map<std::string, std::string> Headless() {
    return {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
}

// The process running the program file, found in /proc (0 when none): the
// restarted copy is no child of the test.
pid_t ProcessRunning(const std::string& program) {
    DIR* processes = opendir("/proc");
    pid_t found = 0;
    for (dirent* entry; processes != nullptr && found == 0 && (entry = readdir(processes)) != nullptr;) {
        // Entries that are not processes, such as "meminfo", turn into 0 here and are passed over
        // below.
        const pid_t pid = std::atoi(entry->d_name);
        std::error_code error;
        // A process can end between the listing and this read, or its link may not be readable.
        // With the error argument the call then gives an empty path, which matches no program,
        // instead of throwing.
        if (pid > 0 && fs::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", error) == program) {
            found = pid;
        }
    }
    if (processes != nullptr) {
        closedir(processes);
    }
    return found;
}

// Waits until no process runs the program any more; one still running when
// the test ends is killed.
class RestartedCopy {
public:
    explicit RestartedCopy(std::string program) : m_program(std::move(program)) {}
    ~RestartedCopy() {
        if (const pid_t pid = ProcessRunning(m_program); pid > 0) {
            kill(pid, SIGKILL);
        }
    }
    bool WaitForEnd() const {
        // 3000 rounds of a tenth of a second allow about five minutes. A program that is not
        // running, or was never started, answers true at the first look.
        for (int round = 0; round < 3000; ++round) {
            if (ProcessRunning(m_program) == 0) {
                return true;
            }
            usleep(100 * 1000);
        }
        return false;
    }

private:
    std::string m_program;
};

std::vector<std::string> StagesOf(const std::vector<std::string>& lines) {
    static const std::string kPrefix = "Bootstrapper Stage: ";
    std::vector<std::string> stages;
    for (const std::string& line : lines) {
        // Searching backwards from position 0 can only match at the beginning of the line, so
        // "Bootstrapper Stage: CHECK_ELEVATION" gives "CHECK_ELEVATION" and a line that merely
        // mentions the prefix later gives nothing.
        if (line.rfind(kPrefix, 0) == 0) {
            stages.push_back(line.substr(kPrefix.size()));
        }
    }
    return stages;
}

bool Has(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// For lines whose end varies from run to run, such as those with a path in them; Has compares the
// whole line.
bool HasStart(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

class SelfUpdateProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_served / "files");
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.Error();
    }

    // Serves the sample's newer setup archive signed with the sample key
    // (with one byte changed afterwards when tampered) and starts the
    // stand-in announcing it; answers the patch-service option.
    std::string Serve(bool tampered) {
        const fs::path served = m_served / "files/SetupOSX.vsa";
        fs::copy_file(KV_SAMPLE_UPDATE, served);
        const std::string sign =
            std::string("'") + KV_SAMPLE_SIGNER + "' sign '" + KV_SAMPLE_KEY + "' '" + served.string() + "'";
        EXPECT_EQ(std::system(sign.c_str()), 0) << sign;
        // Taken after signing, because the signature changes the file and the manifest has to
        // state the length that is really served.
        const int64_t size = int64_t(fs::file_size(served));
        m_servedSize = size;
        if (tampered) {
            std::fstream file(served, std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(size / 2);
            const char byte = char(file.get());
            // Reading the byte moved the file position on by one, and a stream needs a seek
            // between reading and writing. Without it the changed byte would not land where it was
            // read.
            file.seekp(size / 2);
            // Flips a single bit, so 0x41 becomes 0x61 and the length stays the same. The size in
            // the manifest still fits, which leaves the content as the only difference.
            file.put(char(byte ^ 0x20));
        }
        WriteManifest(m_served.Path(), {{"local-nginx", m_nginx.Url("/")}},
                      {kPerGameArchive, "SetupOSX.vsa", size});
        const std::string urlFile = m_state / "patch-url";
        m_standIn = std::make_unique<StandIn>(std::vector<std::string>{
            "--manifest", m_nginx.Url("/manifest.txt"), "--build", kNewerBuild, "--url-file", urlFile});
        return "--patchurl=" + m_standIn->UrlFrom(urlFile);
    }

    TempDir m_served, m_state;
    NginxServer m_nginx{m_served.Path().string()};
    std::unique_ptr<StandIn> m_standIn;
    int64_t m_servedSize = 0;
};

TEST_F(SelfUpdateProgramTest, DownloadsVerifiesUnpacksAndRestartsIntoTheNewerSetup) {
    SampleRun run;
    const std::string patchService = Serve(false);
    // Declared after the run and so destroyed before it: a copy still running is killed before the
    // SampleRun goes away.
    RestartedCopy restarted(run.ServiceFolder() + "/" + kNewerProgram);
    EXPECT_EQ(run.Run({"--no-window", "--forceupdate", patchService}, Headless()), 0) << run.Output();
    // The first program exits while the newer copy may still be at work, so the logs are complete
    // only after this wait.
    ASSERT_TRUE(restarted.WaitForEnd());

    const std::vector<std::vector<std::string>> logs = run.Logs();
    ASSERT_EQ(logs.size(), 2u) << run.Output();
    const std::vector<std::string>& first = logs[0];
    EXPECT_EQ(StagesOf(first),
              (std::vector<std::string>{"CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE", "CHECK_ELEVATION",
                                        "UPDATE_BOOTSTRAPPER", "TRIGGER_RESTART"}));
    EXPECT_TRUE(HasStart(first, "Korvanta Setup v100 at "));
    EXPECT_TRUE(Has(first, "Checking patch service for updates."));
    // The count is the size of the signed archive as Serve measured it, so a partial download
    // would not match.
    EXPECT_TRUE(Has(first, "Downloaded the replacement Setup (" + std::to_string(m_servedSize) +
                               " bytes); its signature is valid."));
    EXPECT_FALSE(Has(first, "The downloaded replacement Setup failed its signature check."));
    EXPECT_TRUE(HasStart(first, "Spawning elevated Setup with argument string: "));

    // The restarted copy is the newer build, and goes the whole road.
    const std::vector<std::string>& second = logs[1];
    EXPECT_TRUE(HasStart(second, "Korvanta Setup v" + std::string(kNewerBuild) + " at '" +
                                     run.ServiceFolder() + "/Setup/ald_enus/Aldermoor Setup.app' "));
    const std::vector<std::string> stages = StagesOf(second);
    EXPECT_NE(std::find(stages.begin(), stages.end(), "LAUNCH_CLIENT"), stages.end());
    // A restart stage here would mean that the newer copy tried to replace itself again.
    EXPECT_EQ(std::find(stages.begin(), stages.end(), "TRIGGER_RESTART"), stages.end());
    EXPECT_TRUE(Has(second, "Bootstrap::run exited."));
    EXPECT_EQ(run.Output().find("Error code: "), std::string::npos) << run.Output();

    const std::string app = run.ServiceFolder() + "/Setup/ald_enus/Aldermoor Setup.app/Contents";
    EXPECT_NE(ReadText(app + "/Info.plist").find("1.0.0." + std::string(kNewerBuild)), std::string::npos);
    // Compares the two programs byte for byte, so a file cut short or altered while unpacking is
    // noticed.
    EXPECT_EQ(
        ReadText(app + "/MacOS/Aldermoor Setup"),
        ReadText(std::string(KV_SAMPLE_DISK) + "/Korvanta Installer.app/Contents/MacOS/Korvanta Installer"));
    EXPECT_EQ(m_standIn->Stop(), 0);
}

TEST_F(SelfUpdateProgramTest, ATamperedReplacementIsRefusedWithTheDownloadError) {
    SampleRun run;
    const std::string patchService = Serve(true);
    RestartedCopy restarted(run.ServiceFolder() + "/" + kNewerProgram);
    EXPECT_EQ(run.Run({"--no-window", "--forceupdate", patchService}, Headless()), 1) << run.Output();
    // Normally answers at once because nothing was started. Had a copy been started, waiting for
    // it would let its log show up in the count below.
    EXPECT_TRUE(restarted.WaitForEnd());

    const std::vector<std::vector<std::string>> logs = run.Logs();
    ASSERT_EQ(logs.size(), 1u) << "nothing restarted";
    EXPECT_TRUE(Has(logs[0], "The downloaded replacement Setup failed its signature check."));
    // The refusal still leaves by the ordinary end of the run, not by a crash.
    EXPECT_TRUE(Has(logs[0], "Bootstrap::run exited."));
    EXPECT_NE(run.Output().find("Error code: KVAPTS00006\n"), std::string::npos) << run.Output();
    EXPECT_FALSE(fs::exists(run.ServiceFolder() + "/" + kNewerProgram)) << "nothing unpacked";
}

}  // namespace
}  // namespace KvTest
