// Streamed reads: a large file that lies only on nginx servers on 127.0.0.1,
// read whole through the file stack with nothing local, against curl
// fetching the same file from the same server in the same run; the same
// with a slow server among three; and a second read of the now local file
// against a plain read of a local copy.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Benches.h"
#include "core/file/File.h"
#include "streaming/Streaming.h"
#include "tests/support/NginxServer.h"

extern char** environ;

namespace KvBench {
namespace {

// KV_BENCH_STREAM_MIB makes the file smaller, for runs under a profiler.
size_t g_fileBytes = size_t{200} << 20;
uint32_t g_readStep = 1u << 20;  // KV_BENCH_STREAM_STEP_KIB changes it
// A cold round downloads the whole file afresh, and rounds differ by half
// from one another: the median of three moved from run to run, of nine it holds.
constexpr int kRounds = 9;
// Reads of local bytes take milliseconds a round and move with the
// machine's other load, so they take more rounds, as stored reads do.
constexpr int kLocalRounds = 25;
// The slow server sends each answer at this rate (bytes a second).
constexpr const char* kSlowRate = "20m";

void WriteServedFile(const std::filesystem::path& path, size_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> words(1u << 17);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t done = 0; done < bytes; done += words.size() * 8) {
        for (uint64_t& word : words) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        out.write(reinterpret_cast<const char*>(words.data()),
                  std::streamsize(std::min(bytes - done, words.size() * 8)));
    }
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string WriteManifest(const std::filesystem::path& dir, const std::vector<std::string>& servers) {
    std::filesystem::create_directories(dir);
    std::string text = "version=2\r\n";
    for (size_t i = 0; i < servers.size(); ++i) {
        text += "server=s" + std::to_string(i) + "\r\n\tlocation=" + servers[i] +
                "\r\n\tcandeactivate=1\r\n\tmaxretry=2\r\n";
    }
    text += "serverpath=sp\r\n\tpath=files/\r\n";
    text +=
        "file=Data/big.bin\r\n\tname=big.bin\r\n\tsize=" + std::to_string(g_fileBytes) + "\r\n\tpath=sp\r\n";
    const std::string path = (dir / "manifest.txt").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

// Reads the whole file through the file stack in steps, as a caller would;
// the seconds the close took (the last queued writes, the bitfield and the
// data flushed to the disk) when asked.
void ReadThroughFileStack(const std::string& path, std::vector<uint8_t>& buffer, double* closing = nullptr) {
    Korvanta::File::FileHandle* handle = nullptr;
    if (!Korvanta::File::Open(path.c_str(), Korvanta::File::kModeReadExisting, &handle)) {
        throw std::runtime_error("cannot open " + path);
    }
    for (uint64_t offset = 0; offset < g_fileBytes;) {
        uint32_t got = g_readStep;
        if (!Korvanta::File::Read(handle, buffer.data(), int64_t(offset), &got, 0) || got == 0) {
            Korvanta::File::Close(handle);
            throw std::runtime_error("streamed read failed at " + std::to_string(offset));
        }
        Consume(buffer[got - 1]);
        offset += got;
    }
    const double seconds = TimeOnce([&] { Korvanta::File::Close(handle); });
    if (closing != nullptr) {
        *closing = seconds;
    }
}

void PlainRead(const std::string& path, std::vector<uint8_t>& buffer) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    for (uint64_t offset = 0; offset < g_fileBytes;) {
        const ssize_t got = pread(fd, buffer.data(), g_readStep, off_t(offset));
        if (got <= 0) {
            close(fd);
            throw std::runtime_error("read failed: " + path);
        }
        Consume(buffer[size_t(got) - 1]);
        offset += uint64_t(got);
    }
    close(fd);
}

void Curl(const std::string& url) {
    std::vector<std::string> arguments{"curl", "-s", "-f", "-o", "/dev/null", url};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int status = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("curl failed for " + url);
    }
}

// Streaming started on the manifest into a fresh base folder, so that
// nothing is local; stopped (bitfields written) when it goes.
class StreamedStorage {
public:
    StreamedStorage(const std::string& manifest, const std::filesystem::path& base) : m_base(base) {
        std::filesystem::create_directories(base);
        if (!Korvanta::Streaming::InitializeStreaming(manifest.c_str(), base.c_str(), nullptr, nullptr)) {
            throw std::runtime_error("streaming did not start on " + manifest);
        }
    }
    ~StreamedStorage() { Korvanta::Streaming::ShutdownStreamingAndCloseFiles(); }
    std::string File() const { return (m_base / "Data/big.bin").string(); }

private:
    std::filesystem::path m_base;
};

struct ColdTimes {
    double m_read = 1e30;       // open and every read
    double m_withClose = 1e30;  // and the close that stores what is left
    double m_curl = 1e30;
    double m_readRatio = 0;       // the rounds' median of read / curl
    double m_withCloseRatio = 0;  // and of read with close / curl
};

// A fresh streamed copy read whole against curl of the same file, in turns
// (curl first every other round).
ColdTimes TimeColdReads(const std::string& manifest, const std::filesystem::path& work,
                        const std::string& url, std::vector<uint8_t>& buffer) {
    ColdTimes best;
    std::vector<double> readRatios;
    std::vector<double> withCloseRatios;
    for (int round = 0; round < kRounds; ++round) {
        const std::filesystem::path base = work / ("base-" + std::to_string(round));
        double curl = 0;
        if (round % 2) {
            curl = TimeOnce([&] { Curl(url); });
        }
        double read = 0;
        double all = 0;
        {
            StreamedStorage storage(manifest, base);
            double closing = 0;
            all = TimeOnce([&] { ReadThroughFileStack(storage.File(), buffer, &closing); });
            read = all - closing;
        }
        std::filesystem::remove_all(base);
        if (round % 2 == 0) {
            curl = TimeOnce([&] { Curl(url); });
        }
        best.m_read = std::min(best.m_read, read);
        best.m_withClose = std::min(best.m_withClose, all);
        best.m_curl = std::min(best.m_curl, curl);
        readRatios.push_back(read / curl);
        withCloseRatios.push_back(all / curl);
    }
    best.m_readRatio = MedianRatio(std::move(readRatios));
    best.m_withCloseRatio = MedianRatio(std::move(withCloseRatios));
    return best;
}

void StartServer(KvTest::NginxServer& server) {
    if (!server.Start()) {
        throw std::runtime_error("nginx did not start: " + server.Error());
    }
}

}  // namespace

void RunStreamBench(Report& report, const std::string& folder) {
    const std::filesystem::path work = std::filesystem::path(folder) / "stream";
    if (const char* kib = std::getenv("KV_BENCH_STREAM_STEP_KIB")) {
        g_readStep = uint32_t(std::strtoul(kib, nullptr, 10)) << 10;
    }
    if (const char* mib = std::getenv("KV_BENCH_STREAM_MIB")) {
        g_fileBytes = size_t(std::strtoul(mib, nullptr, 10)) << 20;
    }
    const std::filesystem::path root = work / "served";
    const std::filesystem::path served = root / "files/big.bin";
    std::printf("Streamed reads (%zu MiB file on nginx at 127.0.0.1, read in %u KiB steps)\n",
                g_fileBytes >> 20, g_readStep >> 10);
    WriteServedFile(served, g_fileBytes);
    std::vector<uint8_t> buffer(g_readStep);
    const double bytes = double(g_fileBytes);

    KvTest::NginxServer good(root.string());
    StartServer(good);
    const std::string url = good.Url("/files/big.bin");
    Curl(url);  // the file in the page cache before anything is timed
    const std::string single = WriteManifest(work / "single", {good.Url("/")});
    ColdTimes cold = TimeColdReads(single, work / "single", url, buffer);
    report.Add({"streamed read, nothing local", "curl -o /dev/null, same server", cold.m_read, cold.m_curl,
                1.25, bytes, cold.m_readRatio});
    report.Add({"the same with the close (store flushed)", "curl -o /dev/null, same server", cold.m_withClose,
                cold.m_curl, 0, bytes, cold.m_withCloseRatio});

    KvTest::NginxServer second(root.string());
    KvTest::NginxServer slow(root.string());
    slow.SetLimitRate(kSlowRate);
    StartServer(second);
    StartServer(slow);
    const std::string three = WriteManifest(work / "three", {good.Url("/"), second.Url("/"), slow.Url("/")});
    cold = TimeColdReads(three, work / "three", url, buffer);
    report.Add({"streamed read, 3 servers, one slow", "curl -o /dev/null, a good server", cold.m_read,
                cold.m_curl, 1.5, bytes, cold.m_readRatio});
    report.Add({"the same with the close (store flushed)", "curl -o /dev/null, a good server",
                cold.m_withClose, cold.m_curl, 0, bytes, cold.m_withCloseRatio});

    // Fetched once and stored; every later read is local.
    const std::filesystem::path base = work / "local";
    {
        StreamedStorage storage(single, base);
        ReadThroughFileStack(storage.File(), buffer);
    }
    StreamedStorage storage(single, base);
    Korvanta::File::FileHandle* handle = nullptr;
    if (!Korvanta::File::Open(storage.File().c_str(), Korvanta::File::kModeReadExisting, &handle)) {
        throw std::runtime_error("cannot open " + storage.File());
    }
    const int64_t local = Korvanta::Streaming::GetLocalBytesInRange(handle, 0, int64_t(g_fileBytes));
    Korvanta::File::Close(handle);
    if (local != int64_t(g_fileBytes)) {
        throw std::runtime_error("the streamed file did not become local: " + std::to_string(local));
    }
    double ours = 0;
    double plain = 0;
    const double paired = TimePair(
        kLocalRounds, [&] { ReadThroughFileStack(storage.File(), buffer); },
        [&] { PlainRead(served.string(), buffer); }, &ours, &plain);
    report.Add({"streamed read, all local", "pread of a plain copy", ours, plain, 1.1, bytes, paired});
}

}  // namespace KvBench
