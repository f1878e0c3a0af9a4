// Writing generated archives through the library (create, add every file
// compressed with the default zlib list, close and write back) against
// compressing the same sectors with zlib from memory, and the archive's size
// against zlib's sectors; a tree on disk written into an archive against
// bsdtar writing a zip of it; the write-back of an archive of 100k names
// against adding them.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "bench/BenchData.h"
#include "bench/BenchTree.h"
#include "bench/Benches.h"
#include "tests/archive/write/WriteBenchmarkCase.h"

namespace KvBench {
namespace {

constexpr size_t kWriteBytes = 64u << 20;
constexpr uint32_t kSectorSize = 4096;
constexpr int kRounds = 3;
constexpr uint32_t kNames = 100000;
constexpr size_t kTreeBytes = 200u << 20;

// The library's deflate settings for a sector: the window the sector needs.
int WindowBits(uint32_t length) {
    int bits = 8;
    while (bits < 15 && length > (1u << bits)) {
        ++bits;
    }
    return bits;
}

// zlib's sectors as the archive would keep them: a unit with its type byte
// when that is shorter than the sector, else the plain sector. Answers their
// total size.
uint64_t DeflateSectors(const std::vector<WriteBenchmark::Bytes>& files) {
    WriteBenchmark::Bytes out(compressBound(kSectorSize));
    uint64_t total = 0;
    for (const WriteBenchmark::Bytes& data : files) {
        for (size_t at = 0; at < data.size(); at += kSectorSize) {
            const auto piece = uInt(std::min<size_t>(kSectorSize, data.size() - at));
            z_stream stream{};
            if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, WindowBits(piece), 8,
                             Z_DEFAULT_STRATEGY) != Z_OK) {
                throw std::runtime_error("deflateInit2");
            }
            stream.next_in = const_cast<Bytef*>(data.data() + at);
            stream.avail_in = piece;
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            deflate(&stream, Z_FINISH);
            total += std::min<uint64_t>(stream.total_out + 1, piece);
            deflateEnd(&stream);
        }
    }
    return total;
}

// Every regular file under root into a new archive, compressed with the
// default list, as a packing tool would add them: read whole, then written.
void WriteTreeIntoArchive(const std::filesystem::path& root, const std::string& path) {
    ArchiveHandle archive = 0;
    if (!ArcFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) {
        throw std::runtime_error("creating " + path + " failed");
    }
    WriteBenchmark::Bytes buffer;
    bool ok = true;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!ok || !entry.is_regular_file()) {
            continue;
        }
        buffer.resize(size_t(entry.file_size()));
        const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && read(fd, buffer.data(), buffer.size()) == ssize_t(buffer.size());
        if (fd >= 0) {
            close(fd);
        }
        std::string name = std::filesystem::relative(entry.path(), root).string();
        std::replace(name.begin(), name.end(), '/', '\\');
        HArcFile* file = nullptr;
        ok = ok && ArcFileCreateFile(archive, name.c_str(), uint32_t(buffer.size()), 0x200, &file) &&
             ArcFileWriteFile(file, buffer.data(), uint32_t(buffer.size()));
        ok = (file == nullptr || HArcFile::Release(file)) && ok;
    }
    if (!ArcFileCloseArchive(archive) || !ok) {
        throw std::runtime_error("writing the tree into " + path + " failed");
    }
}

void BenchTreeWrite(Report& report, const std::filesystem::path& folder) {
    const std::filesystem::path source = folder / "write-tree";
    const std::vector<BenchFile> files = MakeMixedFiles(kTreeBytes, 23);
    WriteTree(source, files);
    double bytes = 0;
    for (const BenchFile& file : files) {
        bytes += double(file.m_data.size());
    }
    const std::string archive = (folder / "tree.vsa").string();
    const std::string zip = (folder / "write-tree.zip").string();
    double ours = 0;
    double theirs = 0;
    bool haveTool = true;
    const double paired = TimePair(
        kRounds,
        [&] {
            std::filesystem::remove(archive);
            WriteTreeIntoArchive(source, archive);
        },
        [&] {
            std::filesystem::remove(zip);
            haveTool =
                haveTool && RunTool({"bsdtar", "-a", "-cf", zip, "-C", source.string(), "Client"}) == 0;
        },
        &ours, &theirs);
    std::filesystem::remove_all(source);
    std::filesystem::remove(archive);
    std::filesystem::remove(zip);
    if (!haveTool) {
        std::printf("  (tree writing skipped: bsdtar is not installed; Debian's libarchive-tools has it)\n");
        return;
    }
    report.Add(
        {"write a tree into an archive", "bsdtar -a -cf of a zip of it", ours, theirs, 1.0, bytes, paired});
}

}  // namespace

void RunWriteBench(Report& report, const std::string& workFolder) {
    // KV_BENCH_WRITE_MIB makes the files fewer, for runs under a profiler.
    const char* mib = std::getenv("KV_BENCH_WRITE_MIB");
    const size_t writeBytes = mib ? size_t(std::strtoul(mib, nullptr, 10)) << 20 : kWriteBytes;
    std::vector<WriteBenchmark::Bytes> files;
    size_t bytes = 0;
    for (BenchFile& file : MakeMixedFiles(writeBytes, 7)) {
        bytes += file.m_data.size();
        files.push_back(std::move(file.m_data));
    }
    const std::string path = workFolder + "/written.vsa";
    double ours = 0;
    double theirs = 0;
    uint64_t zlibBytes = 0;
    const double paired = TimePair(
        kRounds,
        [&] {
            std::filesystem::remove(path);
            if (!WriteBenchmark::WriteGeneratedArchive(path, files)) {
                throw std::runtime_error("writing the archive failed");
            }
        },
        [&] { zlibBytes = DeflateSectors(files); }, &ours, &theirs);
    report.Add({"write archive, zlib 4 KiB sectors", "zlib deflating the sectors", ours, theirs, 0.5,
                double(bytes), paired});
    // Sizes in place of times: the whole archive, tables and all, against
    // the sectors alone.
    report.Add({"archive size, zlib 4 KiB sectors", "zlib's sectors, stored alike",
                double(std::filesystem::file_size(path)), double(zlibBytes), 1.02, 0});
    std::filesystem::remove(path);
    BenchTreeWrite(report, workFolder);

    const std::string names = workFolder + "/names.vsa";
    double adding = 1e30;
    double writeBack = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(names);
        ArchiveHandle archive = 0;
        if (!ArcFileCreateArchive(names.c_str(), 0, 0, &archive, nullptr)) {
            throw std::runtime_error("creating the names archive failed");
        }
        adding = std::min(adding, TimeOnce([&] {
                              if (!WriteBenchmark::AddNames(archive, kNames)) {
                                  throw std::runtime_error("adding names failed");
                              }
                          }));
        writeBack = std::min(writeBack, TimeOnce([&] { ArcFileCloseArchive(archive); }));
    }
    report.Add({"write-back of 100k names", "adding the 100k names", writeBack, adding, 0, 0});
}

}  // namespace KvBench
