// Writes the sample bundle's installer archive: a "SetupOSX.vsa" holding the
// given files (with a listfile and MD5 attributes), nested in an installer
// archive beside "Launcher.db", or (--setup) the "SetupOSX.vsa" alone, as a
// newer per-game setup archive is served. A build-time tool of the sample bundle.
//   kv_sample_bundle_writer <installer archive> <locale> <name>=<file>...
//   kv_sample_bundle_writer --setup <setup archive> <name>=<file>...
// Names use '/'; they are stored with the archive's '\' separators.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testbed/archive/ArchiveFixtureSpecial.h"
#include "testbed/archive/ArchiveFixtureWriter.h"

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    data->assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

std::vector<uint8_t> ArchiveOf(const std::vector<KvTest::FixtureFile>& files, uint32_t attributeFlags) {
    KvTest::ArchiveFixtureWriter writer;
    KvTest::FixtureSpecialOptions options;
    options.m_attributeFlags = attributeFlags;
    KvTest::AddFilesWithSpecials(writer, files, options);
    return writer.Build();
}

constexpr uint32_t kCrcAndMd5 = 0x5;

bool WriteFile(const std::string& output, const std::vector<uint8_t>& data) {
    const std::string temporary = output + ".part";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    out.close();
    if (!out || std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "cannot write %s\n", output.c_str());
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool setupOnly = argc > 1 && std::string(argv[1]) == "--setup";
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s <installer archive> <locale> <name>=<file>...\n"
                     "       %s --setup <setup archive> <name>=<file>...\n",
                     argv[0], argv[0]);
        return 2;
    }
    std::vector<KvTest::FixtureFile> inner;
    for (int i = 3; i < argc; ++i) {
        const std::string entry = argv[i];
        const size_t assign = entry.find('=');
        if (assign == std::string::npos || assign == 0) {
            std::fprintf(stderr, "not <name>=<file>: %s\n", argv[i]);
            return 2;
        }
        KvTest::FixtureFile file;
        file.m_name = entry.substr(0, assign);
        for (char& c : file.m_name) {
            c = c == '/' ? '\\' : c;
        }
        file.m_flags = KvTest::FixtureFlags::kCompressed;
        if (!ReadFile(entry.substr(assign + 1), &file.m_data)) {
            std::fprintf(stderr, "cannot read %s\n", entry.substr(assign + 1).c_str());
            return 1;
        }
        inner.push_back(std::move(file));
    }
    KvTest::FixtureFile setup;
    setup.m_name = "SetupOSX.vsa";
    setup.m_data = ArchiveOf(inner, kCrcAndMd5);
    if (setupOnly) {
        return WriteFile(argv[2], setup.m_data) ? 0 : 1;
    }
    KvTest::FixtureFile launcherDb;
    launcherDb.m_name = "Launcher.db";
    const std::string locale = argv[2];
    launcherDb.m_data.assign(locale.begin(), locale.end());
    const std::vector<uint8_t> installer = ArchiveOf({setup, launcherDb}, 0);

    return WriteFile(argv[1], installer) ? 0 : 1;
}
