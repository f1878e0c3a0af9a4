// Reading every file of generated archives through the library (open,
// read whole, release) against the machine's limits for the same bytes:
// decoding the same sectors straight from memory with zlib and with
// libdeflate, and pread of the same stored ranges (plus OpenSSL's MD5 over
// their chunks for archives with raw-chunk digests).
#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "archive/ArcFile.h"
#include "bench/BenchData.h"
#include "bench/Benches.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureWriter.h"

namespace KvBench {
namespace {

// The generated files are packed by the fixture writer, and the writer's layout is turned into a
// plain list of sectors and stored ranges. The library then reads the archive from disk by name,
// while the references work from that list: decoders on the image in memory, pread on the file.
// Before any timing, each archive is read once with its bytes compared, so a wrong read stops the
// benchmark instead of looking fast. The order is generate, open, check, time, close, delete.
constexpr size_t kArchiveBytes = 96u << 20;
// An odd count, so the median is the ratio of one actual round.
constexpr int kRounds = 5;
// Stored reads take a few milliseconds a round and move most with the
// machine's other load, so they take more rounds.
constexpr int kStoredRounds = 101;
constexpr uint32_t kRawChunkSize = 16384;

// One piece of a file as it lies in the archive. m_unit points into Generated::m_image and does
// not own its bytes; equal sizes mean that the piece is stored as it is.
struct Sector {
    const uint8_t* m_unit;
    uint32_t m_stored;
    uint32_t m_expanded;
};

// What the references need to find the bytes without the library. The sectors point into m_image,
// so moving this struct keeps them valid, but a copy's sectors would still point into the first
// image.
struct Generated {
    std::string m_path;
    Bytes m_image;                                        // the archive's bytes
    std::vector<std::vector<Sector>> m_sectors;           // per file (sector archives)
    std::vector<std::pair<uint64_t, uint32_t>> m_ranges;  // per file: stored position and size
};

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Builds the archive in memory, writes it to path, and derives from the writer's layout where each
// file's bytes are. Entry i of the block table and of the sector tables is taken to belong to
// files[i], the order in which they were added.
Generated Generate(const std::string& path, const std::vector<BenchFile>& files, uint32_t flags,
                   uint16_t sectorShift, uint32_t rawChunkSize) {
    KvTest::ArchiveFixtureWriter writer;
    // Archives with raw-chunk digests are written in format version 3, the others in version 1.
    writer.SetFormatVersion(rawChunkSize ? 3 : 1);
    writer.SetRawChunkSize(rawChunkSize);
    writer.SetSectorShift(sectorShift);
    for (const BenchFile& file : files) {
        KvTest::FixtureFile fixture;
        fixture.m_name = file.m_name;
        fixture.m_data = file.m_data;
        fixture.m_flags = flags;
        fixture.m_sectors.m_checksums = KvTest::FixtureChecksums::kByMethod;
        writer.AddFile(std::move(fixture));
    }
    Generated out;
    out.m_path = path;
    out.m_image = writer.Build();
    WriteBytes(path, out.m_image);
    // Taken after Build, whose image these positions refer to.
    const KvTest::FixtureLayout& layout = writer.Layout();
    // A shift of 3 gives 4096-byte sectors, a shift of 7 gives 65536.
    const uint32_t sectorSize = 512u << sectorShift;
    for (size_t i = 0; i < files.size(); ++i) {
        const KvTest::FixtureBlockEntry& block = layout.m_blockTable[i];
        // Block positions count from the archive's start; adding its offset makes them usable in
        // the image and the file alike.
        const uint64_t position = layout.m_archiveOffset + block.m_position;
        out.m_ranges.emplace_back(position, block.m_storedSize);
        std::vector<Sector> sectors;
        const std::vector<uint32_t>& table = layout.m_sectorTables[i];
        const size_t size = files[i].m_data.size();
        // A file without a sector table gets an empty list. Otherwise the table has one entry more
        // than there are sectors, as table[s + 1] ends sector s.
        for (size_t s = 0; !table.empty() && s * sectorSize < size; ++s) {
            // The last sector holds the rest: 10000 bytes in 4096-byte sectors expand to 4096,
            // 4096 and 1808.
            const uint32_t expanded = uint32_t(std::min<size_t>(sectorSize, size - s * sectorSize));
            const uint8_t* unit = out.m_image.data() + position + table[s];
            const uint32_t stored = table[s + 1] - table[s];
            // A sector that shrank starts with a method byte. Both reference decoders skip it and
            // expect a zlib stream behind it, so any other method is refused here.
            if (stored != expanded && unit[0] != 0x02) {
                throw std::runtime_error("a sector that is not a zlib unit");
            }
            sectors.push_back({unit, stored, expanded});
        }
        out.m_sectors.push_back(std::move(sectors));
    }
    return out;
}

// Reads every file whole through the library; checks the bytes when asked.
// With a stride, only files first, first + stride, ... (one thread's share).
void ReadThroughLibrary(ArchiveHandle archive, const std::vector<BenchFile>& files, Bytes& buffer, bool check,
                        size_t first = 0, size_t stride = 1) {
    for (size_t i = first; i < files.size(); i += stride) {
        const BenchFile& file = files[i];
        HArcFile* handle = nullptr;
        // Any other result counts as a failure, so the timed reads are known to come from the
        // archive.
        if (ArcFileOpenFileEx(archive, file.m_name.c_str(), nullptr, 0, &handle, nullptr, -1) !=
            kOpenedArchivedFile) {
            throw std::runtime_error("cannot open " + file.m_name);
        }
        uint32_t got = 0;
        // The buffer must hold the largest file; callers pass 2 MiB, and the generated files reach
        // 1 MiB.
        const bool ok = ArcFileReadFile(handle, buffer.data(), uint32_t(file.m_data.size()), &got);
        // Released before the result is judged, so that a failed read does not leave the handle
        // open when it throws.
        HArcFile::Release(handle);
        if (!ok || got != file.m_data.size()) {
            throw std::runtime_error("cannot read " + file.m_name);
        }
        if (check && std::memcmp(buffer.data(), file.m_data.data(), got) != 0) {
            throw std::runtime_error("wrong bytes in " + file.m_name);
        }
        Consume(buffer[got / 2]);
    }
}

// The single-threaded zlib reference: each file's sectors are expanded one behind the other into
// the buffer, which is reused from its start for the next file.
void InflateWithZlib(const Generated& archive, Bytes& buffer) {
    for (const std::vector<Sector>& sectors : archive.m_sectors) {
        uint8_t* out = buffer.data();
        for (const Sector& sector : sectors) {
            if (sector.m_stored == sector.m_expanded) {
                std::memcpy(out, sector.m_unit, sector.m_stored);
            } else {
                // Goes in as the room left for this sector and comes back as the size written.
                uLongf length = sector.m_expanded;
                // The stored size counts the method byte, so the stream is one byte shorter.
                if (uncompress(out, &length, sector.m_unit + 1, sector.m_stored - 1) != Z_OK) {
                    throw std::runtime_error("zlib cannot decode a sector");
                }
            }
            out += sector.m_expanded;
        }
        Consume(buffer[0]);
    }
}

// As InflateWithZlib, but with a stride for sharing the files between threads. The decompressor is
// working memory, so threads running at once each need their own.
void InflateWithLibdeflate(const Generated& archive, Bytes& buffer, libdeflate_decompressor* decompressor,
                           size_t first = 0, size_t stride = 1) {
    for (size_t i = first; i < archive.m_sectors.size(); i += stride) {
        const std::vector<Sector>& sectors = archive.m_sectors[i];
        uint8_t* out = buffer.data();
        for (const Sector& sector : sectors) {
            if (sector.m_stored == sector.m_expanded) {
                std::memcpy(out, sector.m_unit, sector.m_stored);
            } else if (libdeflate_zlib_decompress(decompressor, sector.m_unit + 1, sector.m_stored - 1, out,
                                                  sector.m_expanded, nullptr) != LIBDEFLATE_SUCCESS) {
                // With no place given for the actual size, libdeflate also fails when fewer than
                // m_expanded bytes come out.
                throw std::runtime_error("libdeflate cannot decode a sector");
            }
            out += sector.m_expanded;
        }
        Consume(buffer[0]);
    }
}

// pread of every file's stored bytes; with a chunk size, also OpenSSL's MD5
// of each chunk of them.
void PreadRanges(int fd, const Generated& archive, Bytes& buffer, uint32_t chunkSize) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const EVP_MD* md5 = EVP_md5();
    for (const auto& [position, size] : archive.m_ranges) {
        // A short read counts as a failure too, since the digests below would otherwise cover old
        // bytes in the buffer.
        if (pread(fd, buffer.data(), size, off_t(position)) != ssize_t(size)) {
            throw std::runtime_error("pread failed");
        }
        if (chunkSize) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            for (uint32_t at = 0; at < size; at += chunkSize) {
                EVP_DigestInit_ex(context, md5, nullptr);
                // The last chunk may be short: 40000 bytes in chunks of 16384 leave 7232.
                EVP_DigestUpdate(context, buffer.data() + at, std::min(chunkSize, size - at));
                EVP_DigestFinal_ex(context, digest, &length);
                Consume(digest[0]);
            }
        }
        Consume(buffer[0]);
    }
    EVP_MD_CTX_free(context);
}

// Also the stride of the shared loops: thread 1 takes files 1, 5, 9 and so on.
constexpr size_t kThreads = 4;

// Runs work(thread number, thread count) on kThreads threads and waits.
// A failure on a thread ends the program with its message.
template <typename Work>
void RunOnThreads(Work&& work) {
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        // The work is held by reference, which is valid because all threads are joined before this
        // function returns; the number t is copied, as the loop goes on changing it.
        threads.emplace_back([&work, t] {
            try {
                work(t, kThreads);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "kv_bench: %s\n", error.what());
                // An exception leaving a thread's function would end the program through
                // std::terminate, out of reach of the handler in main.
                std::exit(2);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

ArchiveHandle OpenArchive(const std::string& path) {
    ArchiveHandle archive = 0;
    if (!ArcFileOpenArchive(path.c_str(), 0, 0, &archive)) {
        throw std::runtime_error("cannot open " + path);
    }
    return archive;
}

void CloseArchive(ArchiveHandle archive) {
    ArcFileCloseArchive(archive);
}

// Expanded sizes, the base of both sides' throughput.
double TotalBytes(const std::vector<BenchFile>& files) {
    double total = 0;
    for (const BenchFile& file : files) {
        total += double(file.m_data.size());
    }
    return total;
}

// Measures one sector size in three pairs: against zlib, against libdeflate, and against
// libdeflate on several threads. The label names both the archive file and the report lines. Only
// the zlib pair is held to the target.
void BenchSectors(Report& report, const std::string& folder, const std::vector<BenchFile>& files,
                  uint16_t shift, const char* label, double target) {
    const Generated generated =
        Generate(folder + "/" + label + ".vsa", files, KvTest::FixtureFlags::kCompressed, shift, 0);
    Bytes buffer(1u << 21);
    const ArchiveHandle archive = OpenArchive(generated.m_path);
    // Compares all the bytes, and also brings the archive into the system's cache before the clock
    // starts.
    ReadThroughLibrary(archive, files, buffer, true);
    double ours = 0, zlib = 0, ours2 = 0, libdeflate = 0;
    const double pairedZlib = TimePair(
        kRounds, [&] { ReadThroughLibrary(archive, files, buffer, false); },
        [&] { InflateWithZlib(generated, buffer); }, &ours, &zlib);
    // Allocated outside the timed step, so the reference pays for decoding alone.
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    // The library is timed again rather than its earlier times reused, so that each round's ratio
    // comes from two neighbouring runs. ours2 keeps the best time of the first pair intact for its
    // report line.
    const double pairedLibdeflate = TimePair(
        kRounds, [&] { ReadThroughLibrary(archive, files, buffer, false); },
        [&] { InflateWithLibdeflate(generated, buffer, decompressor); }, &ours2, &libdeflate);
    libdeflate_free_decompressor(decompressor);
    const double bytes = TotalBytes(files);
    report.Add(
        {std::string("read ") + label, "zlib inflating the sectors", ours, zlib, target, bytes, pairedZlib});
    report.Add({std::string("read ") + label, "libdeflate decoding them", ours2, libdeflate, 0, bytes,
                pairedLibdeflate});

    // The same on several threads at once, each with its share of the
    // files: reads must scale as a bare decoding loop does.
    const double pairedThreads = TimePair(
        kRounds,
        [&] {
            RunOnThreads([&](size_t t, size_t n) {
                // Each thread needs a buffer of its own to read into. Allocating it is part of the
                // timed step on both sides, as is starting the threads.
                Bytes own(buffer.size());
                ReadThroughLibrary(archive, files, own, false, t, n);
            });
        },
        [&] {
            RunOnThreads([&](size_t t, size_t n) {
                Bytes own(buffer.size());
                libdeflate_decompressor* mine = libdeflate_alloc_decompressor();
                InflateWithLibdeflate(generated, own, mine, t, n);
                libdeflate_free_decompressor(mine);
            });
        },
        &ours, &libdeflate);
    // Closed after the last timed read and before the file is deleted.
    CloseArchive(archive);
    report.Add({std::string("read ") + label + ", " + std::to_string(kThreads) + " threads",
                "libdeflate on as many threads", ours, libdeflate, 0, bytes, pairedThreads});
    std::remove(generated.m_path.c_str());
}

}  // namespace

// Runs the sector archives, the stored ones, or both, over one set of files. The stored half times
// whole open-read-release cycles, then reads through handles already open, then archives with
// chunk digests, each against pread of the same ranges.
void RunReadBench(Report& report, const std::string& folder, bool sectors, bool stored) {
    // KV_BENCH_READ_MIB makes the archives smaller, for runs under a profiler.
    const char* mib = std::getenv("KV_BENCH_READ_MIB");
    // The value is in MiB. Text that does not start with a number gives 0.
    const size_t archiveBytes = mib ? size_t(std::strtoul(mib, nullptr, 10)) << 20 : kArchiveBytes;
    std::printf("Archive reads (%zu MiB of mixed files, every file read whole)\n", archiveBytes >> 20);
    const std::vector<BenchFile> files = MakeMixedFiles(archiveBytes, 11);
    if (sectors) {
        // A target of 0.6 asks the library to need at most 60% of zlib's time, even though it also
        // looks up and opens each file.
        BenchSectors(report, folder, files, 3, "deflate 4 KiB sectors", 0.6);
        BenchSectors(report, folder, files, 7, "deflate 64 KiB sectors", 0.5);
    }
    if (!stored) {
        return;
    }

    // Flags of 0 leave the files uncompressed, so a stored range holds as many bytes as the file.
    const Generated plain = Generate(folder + "/stored.vsa", files, 0, 3, 0);
    const Generated chunked = Generate(folder + "/stored-md5.vsa", files, 0, 3, kRawChunkSize);
    Bytes buffer(1u << 21);
    const ArchiveHandle plainArchive = OpenArchive(plain.m_path);
    const ArchiveHandle chunkedArchive = OpenArchive(chunked.m_path);
    ReadThroughLibrary(plainArchive, files, buffer, true);
    ReadThroughLibrary(chunkedArchive, files, buffer, true);
    // The references read through descriptors of their own, apart from the library's handles.
    const int plainFd = open(plain.m_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int chunkedFd = open(chunked.m_path.c_str(), O_RDONLY | O_CLOEXEC);
    double ours = 0, theirs = 0;
    const double bytes = TotalBytes(files);
    // Both steps share the buffer, which is fine because TimePair runs them one after the other.
    double paired = TimePair(
        kStoredRounds, [&] { ReadThroughLibrary(plainArchive, files, buffer, false); },
        [&] { PreadRanges(plainFd, plain, buffer, 0); }, &ours, &theirs);
    report.Add({"read stored files", "pread of the same ranges", ours, theirs, 1.1, bytes, paired});
    // Kept for the last report line, as the next TimePair overwrites ours.
    const double plainOurs = ours;
    // The read path alone: every handle opened before the clock starts.
    std::vector<HArcFile*> handles;
    for (const BenchFile& file : files) {
        HArcFile* handle = nullptr;
        if (ArcFileOpenFileEx(plainArchive, file.m_name.c_str(), nullptr, 0, &handle, nullptr, -1) !=
            kOpenedArchivedFile) {
            throw std::runtime_error("cannot open " + file.m_name);
        }
        handles.push_back(handle);
    }
    paired = TimePair(
        kStoredRounds,
        [&] {
            for (size_t i = 0; i < files.size(); ++i) {
                uint32_t got = 0;
                // The handles are reused in every round and stand at the end after a read, so each
                // must go back to the start first.
                HArcFile::Seek(handles[i], 0, 0);
                if (!ArcFileReadFile(handles[i], buffer.data(), uint32_t(files[i].m_data.size()), &got)) {
                    throw std::runtime_error("cannot read " + files[i].m_name);
                }
                Consume(buffer[got / 2]);
            }
        },
        [&] { PreadRanges(plainFd, plain, buffer, 0); }, &ours, &theirs);
    // The handles are given back before the archive they were opened from is closed.
    for (HArcFile* handle : handles) {
        HArcFile::Release(handle);
    }
    report.Add({"read stored files, handles opened before", "pread of the same ranges", ours, theirs, 0,
                bytes, paired});
    // Takes kRounds only, as hashing every chunk makes a round much longer than a bare read.
    paired = TimePair(
        kRounds, [&] { ReadThroughLibrary(chunkedArchive, files, buffer, false); },
        [&] { PreadRanges(chunkedFd, chunked, buffer, kRawChunkSize); }, &ours, &theirs);
    report.Add({"read stored files, raw-chunk MD5s", "pread + OpenSSL MD5 of the chunks", ours, theirs, 1.1,
                bytes, paired});
    // The two times come from different pairs, so there is no per-round ratio. m_paired stays 0,
    // and the line shows best time over best time: the cost that the digests add.
    report.Add({"read stored files, raw-chunk MD5s", "the same without MD5s", ours, plainOurs, 0, bytes});
    close(plainFd);
    close(chunkedFd);
    CloseArchive(plainArchive);
    CloseArchive(chunkedArchive);
    // The archives go once their descriptors and handles are closed, which frees the space for the
    // parts that follow.
    std::remove(plain.m_path.c_str());
    std::remove(chunked.m_path.c_str());
}

}  // namespace KvBench
