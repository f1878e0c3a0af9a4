// Extracting a generated installer archive with the setup's extractor (the
// tree written beside its target, committed and verified against the
// archive's MD5s) against bsdtar extracting a zip of the same files.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "archive/ArcFile.h"
#include "bench/BenchData.h"
#include "bench/BenchTree.h"
#include "bench/Benches.h"
#include "setup/Setup.h"
#include "testbed/archive/ArchiveFixtureSpecial.h"
#include "testbed/archive/ArchiveFixtureWriter.h"

namespace KvBench {
namespace {

// The same generated files go three ways: to disk as a tree, into an installer archive through the
// fixture writer, and into a zip that bsdtar makes from the tree. Only then are the two
// extractions timed in turns, each into a folder of its own. Preparation stays outside the clock,
// and the order matters, since the zip needs the tree and the file contents are moved away once
// the tree is written.
constexpr size_t kTreeBytes = 160u << 20;
constexpr int kRounds = 3;
constexpr uint32_t kAttributeColumns = 0x5;  // CRC-32 and MD5

}  // namespace

void RunExtractBench(Report& report, const std::string& workFolder) {
    namespace fs = std::filesystem;
    const fs::path folder = workFolder;
    const fs::path source = folder / "tree";
    std::vector<BenchFile> generated = MakeMixedFiles(kTreeBytes, 19);
    const std::vector<std::string> names = WriteTree(source, generated);
    std::vector<KvTest::FixtureFile> files;
    size_t bytes = 0;
    for (size_t i = 0; i < generated.size(); ++i) {
        bytes += generated[i].m_data.size();
        KvTest::FixtureFile archived;
        archived.m_name = names[i];
        // The archive's names use backslashes, while the tree on disk uses '/'.
        std::replace(archived.m_name.begin(), archived.m_name.end(), '/', '\\');
        // The size was added to the total above, because the move leaves this entry without its
        // bytes.
        archived.m_data = std::move(generated[i].m_data);
        archived.m_flags = KvTest::FixtureFlags::kCompressed;
        files.push_back(std::move(archived));
    }
    KvTest::ArchiveFixtureWriter writer;
    KvTest::FixtureSpecialOptions options;
    options.m_attributeFlags = kAttributeColumns;
    KvTest::AddFilesWithSpecials(writer, files, options);
    const std::string archive = (folder / "installer.vsa").string();
    writer.WriteFile(archive);
    const std::string zip = (folder / "tree.zip").string();
    // With -a bsdtar picks the format from the .zip ending, and -C makes the stored names start at
    // Client.
    if (RunTool({"bsdtar", "-a", "-cf", zip, "-C", source.string(), "Client"}) != 0) {
        std::printf("  (extraction skipped: bsdtar is not installed; Debian's libarchive-tools has it)\n");
        // Leaves without adding a ratio, so a missing tool does not count as a missed target.
        return;
    }

    const fs::path ours = folder / "ours";
    const fs::path theirs = folder / "theirs";
    double oursBest = 0;
    double theirsBest = 0;
    const double paired = TimePair(
        kRounds,
        [&] {
            // Each round starts from an empty target. The clearing is inside the clock on both
            // sides, so the ratio includes it for both.
            fs::remove_all(ours);
            fs::create_directories(ours);
            // An extractor works on the view of its prefix once it has
            // extracted, so the check takes one of its own, as the setup does.
            auto open = [&] {
                ArchiveHandle handle = 0;
                if (!ArcFileOpenArchive(archive.c_str(), 1, kOpenLoadTables, &handle)) {
                    throw std::runtime_error("cannot open the installer archive");
                }
                return handle;
            };
            // Extraction and verification are both timed on this side, whereas bsdtar's step
            // extracts only.
            Bootstrapper::ArchiveExtractor(ours.string(), open(), nullptr, nullptr).extract("Client");
            if (!Bootstrapper::ArchiveExtractor(ours.string(), open(), nullptr, nullptr).verify("Client")) {
                throw std::runtime_error("the extracted tree does not verify");
            }
        },
        [&] {
            fs::remove_all(theirs);
            fs::create_directories(theirs);
            if (RunTool({"bsdtar", "-xf", zip, "-C", theirs.string()}) != 0) {
                throw std::runtime_error("bsdtar failed");
            }
        },
        &oursBest, &theirsBest);
    // A target of 1.0 asks for extracting plus verifying to take no longer than bsdtar. The
    // throughput counts the files' expanded bytes, not the archive's size.
    report.Add({"extract and verify an installer tree", "bsdtar -xf of a zip of it", oursBest, theirsBest,
                1.0, double(bytes), paired});
}

}  // namespace KvBench
