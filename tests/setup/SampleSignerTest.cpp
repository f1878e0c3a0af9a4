// The sample signer as a program: a key pair of its own kept readable by its
// owner alone, its public half printed, and a setup archive signed so that
// the archive's strong check passes under that public key and fails under
// the built-in one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "tests/setup/ExtractTestSupport.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

// Runs the signer program through the shell and judges it by its exit status, its output and the
// files it leaves behind. The public half it prints is decoded into key bytes, which are then
// handed to the archive library to check the signed file. One temporary folder holds the key and
// the archives, and the steps build on each other: the key has to exist before its public half can
// be printed or an archive signed with it.
struct SignerRun {
    int status;
    std::string out;
};

// The arguments go through a shell, so paths in them must come already quoted. A status of -1
// means that the pipe did not open or that the program did not exit normally; a real exit status
// is zero or more.
SignerRun Signer(const std::string& arguments) {
    const std::string command = std::string("'") + KV_SAMPLE_SIGNER + "' " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    SignerRun run{-1, ""};
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.out.append(buffer, got);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Takes the digits from behind "name=" to the end of that line, two to a byte: "exponent=00010001"
// gives 00 01 00 01. A name that is not found gives no bytes, and an odd last digit is dropped.
std::vector<uint8_t> HexValue(const std::string& text, const std::string& name) {
    const size_t at = text.find(name + "=");
    std::vector<uint8_t> bytes;
    if (at == std::string::npos) {
        return bytes;
    }
    const std::string hex = text.substr(at + name.size() + 1, text.find('\n', at) - at - name.size() - 1);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Empty key vectors are passed as null pointers, which selects the built-in key.
int32_t Authenticate(const std::string& path, const std::vector<uint8_t>& modulus,
                     const std::vector<uint8_t>& exponent) {
    ArchiveHandle archive = 0;
    EXPECT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    int32_t result = -1;
    ArcFileAuthenticateArchiveEx(archive, &result, modulus.empty() ? nullptr : modulus.data(), modulus.size(),
                                 exponent.empty() ? nullptr : exponent.data(), exponent.size(), nullptr);
    ArcFileCloseArchive(archive);
    return result;
}

TEST(SampleSigner, SignsAnArchiveForItsOwnKeyOnly) {
    TempDir dir;
    const std::string key = dir / "sample.key";
    const std::string archive = dir / "SetupOSX.vsa";
    ASSERT_EQ(Signer("keygen '" + key + "'").status, 0);
    struct stat info {};
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Signer("keygen '" + key + "'").status, 1) << "an existing key file is kept";

    const SignerRun publicHalf = Signer("public '" + key + "'");
    ASSERT_EQ(publicHalf.status, 0);
    EXPECT_EQ(publicHalf.out.find("private"), std::string::npos);
    const std::vector<uint8_t> modulus = HexValue(publicHalf.out, "modulus");
    const std::vector<uint8_t> exponent = HexValue(publicHalf.out, "exponent");
    // An empty modulus would make Authenticate fall back to the built-in key, so the sizes are
    // settled before the bytes are used.
    ASSERT_EQ(modulus.size(), 256u);
    ASSERT_EQ(exponent.size(), 4u);

    WriteBytes(archive, InstallerArchiveBytes({{"Korvanta Setup.app\\Contents\\Info.plist", "sample"}}));
    ASSERT_EQ(Signer("sign '" + key + "' '" + archive + "'").status, 0);
    EXPECT_EQ(Authenticate(archive, modulus, exponent), kArcFileAuthAuthenticated);
    EXPECT_NE(Authenticate(archive, {}, {}), kArcFileAuthAuthenticated)
        << "the built-in key does not pass it";
    // Signing again replaces the tail instead of stacking a second one.
    ASSERT_EQ(Signer("sign '" + key + "' '" + archive + "'").status, 0);
    EXPECT_EQ(Authenticate(archive, modulus, exponent), kArcFileAuthAuthenticated);

    // Bytes behind the archive other than a signature are not cut off.
    std::vector<uint8_t> trailing = InstallerArchiveBytes({{"a", "b"}});
    trailing.insert(trailing.end(), 300, 'x');
    WriteBytes(dir / "trailing.vsa", trailing);
    EXPECT_EQ(Signer("sign '" + key + "' '" + (dir / "trailing.vsa") + "'").status, 1);
    // The refusal must also leave the file at its full length.
    EXPECT_EQ(ReadText(dir / "trailing.vsa").size(), trailing.size());

    WriteText(dir / "not-an-archive", "text");
    EXPECT_EQ(Signer("sign '" + key + "' '" + (dir / "not-an-archive") + "'").status, 1);
    // A command without its arguments answers 2, apart from the 1 for a refused file.
    EXPECT_EQ(Signer("sign").status, 2);
}

}  // namespace
}  // namespace KvTest
