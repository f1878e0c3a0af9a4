// Installer archives for the extraction tests, written by the fixture writer.
#include "tests/setup/ExtractTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureSpecial.h"
#include "testbed/archive/ArchiveFixtureWriter.h"

namespace KvTest {

// Builds archives in memory from names and texts, stores them as files and opens one that lies
// inside another. The nested installer takes two passes: the finished bytes of the inner archive
// become the data of a file in the outer one. OpenNestedSetup walks that layout back, so the name
// "SetupOSX.vsa" has to agree on both sides. The byte and text helpers use binary mode, which
// keeps line ends as given.
std::vector<uint8_t> InstallerArchiveBytes(const std::vector<TreeEntry>& entries, bool withMd5) {
    ArchiveFixtureWriter writer;
    std::vector<FixtureFile> files;
    for (const TreeEntry& entry : entries) {
        FixtureFile file;
        file.m_name = entry.name;
        file.m_data.assign(entry.data.begin(), entry.data.end());
        files.push_back(std::move(file));
    }
    FixtureSpecialOptions options;
    // The two values differ in bit 0x4 alone; 0x1 is set either way.
    options.m_attributeFlags = withMd5 ? 0x5 : 0x1;
    AddFilesWithSpecials(writer, files, options);
    return writer.Build();
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteInstallerWithNestedSetup(const std::string& path, const std::vector<TreeEntry>& inner) {
    const std::vector<uint8_t> nested = InstallerArchiveBytes(inner);
    ArchiveFixtureWriter writer;
    FixtureFile file;
    file.m_name = "SetupOSX.vsa";
    file.m_data = nested;
    FixtureFile db;
    db.m_name = "Launcher.db";
    db.m_data = {'f', 'r', 'F', 'R'};
    AddFilesWithSpecials(writer, {file, db}, FixtureSpecialOptions{});
    WriteBytes(path, writer.Build());
}

ArchiveHandle OpenNestedSetup(const std::string& path) {
    ArchiveHandle outer = 0;
    if (!ArcFileOpenArchive(path.c_str(), 1, 2048, &outer)) {
        ADD_FAILURE() << "the installer archive does not open";
        return 0;
    }
    // Stays null when the lookup fails, so the nested open and the release are both skipped.
    HArcFile* inner = nullptr;
    ArchiveHandle nested = 0;
    if (ArcFileOpenFile(outer, "SetupOSX.vsa", 0, &inner) != kOpenedNothing && inner != nullptr) {
        OpenArchiveFromFile(inner, "SetupOSX.vsa", 1, 2048, &nested);
        HArcFile::Release(inner);
    }
    // Runs whether or not the inner file opened. Callers go on using the nested handle after this
    // close.
    ArcFileCloseArchive(outer);
    // Records a failure but does not stop, so the caller can still receive 0.
    EXPECT_NE(nested, 0u);
    return nested;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace KvTest
