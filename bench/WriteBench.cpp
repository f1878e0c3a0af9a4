// Writing generated archives through the library (create, add every file
// compressed with the default zlib list, close and write back) against
// compressing the same sectors with zlib from memory, and the write-back of
// an archive of 100k names against adding them.
#include <zlib.h>

#include <filesystem>
#include <stdexcept>

#include "bench/BenchData.h"
#include "bench/Benches.h"
#include "tests/archive/write/WriteBenchmarkCase.h"

namespace KvBench {
namespace {

constexpr size_t kWriteBytes = 64u << 20;
constexpr uint32_t kSectorSize = 4096;
constexpr int kRounds = 3;
constexpr uint32_t kNames = 100000;

// The library's deflate settings for a sector: the window the sector needs.
int WindowBits(uint32_t length) {
    int bits = 8;
    while (bits < 15 && length > (1u << bits)) {
        ++bits;
    }
    return bits;
}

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
            total += stream.total_out;
            deflateEnd(&stream);
        }
    }
    return total;
}

}  // namespace

void RunWriteBench(Report& report, const std::string& workFolder) {
    std::vector<WriteBenchmark::Bytes> files;
    size_t bytes = 0;
    for (BenchFile& file : MakeMixedFiles(kWriteBytes, 7)) {
        bytes += file.m_data.size();
        files.push_back(std::move(file.m_data));
    }
    const std::string path = workFolder + "/written.vsa";
    double ours = 0;
    double theirs = 0;
    TimePair(
        kRounds,
        [&] {
            std::filesystem::remove(path);
            if (!WriteBenchmark::WriteGeneratedArchive(path, files)) {
                throw std::runtime_error("writing the archive failed");
            }
        },
        [&] { Consume(DeflateSectors(files)); }, &ours, &theirs);
    report.Add({"write archive, zlib 4 KiB sectors", "zlib deflating the sectors", ours, theirs, 1.2,
                double(bytes)});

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
