// kv_bench: the project's speed against the tools of the field, measured
// side by side in one run and printed as ratios (./dev.sh bench). Optional
// arguments pick parts: hashes, reads (sectors and stored), lookups, writes, extraction,
// streamed reads.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "bench/Benches.h"

int main(int argc, char** argv) {
    auto wanted = [&](const char* part) {
        if (argc < 2) {
            return true;
        }
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], part) == 0) {
                return true;
            }
        }
        return false;
    };
    std::string folder = (std::filesystem::temp_directory_path() / "kv-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    KvBench::Report report;
    int status = 0;
    try {
        if (wanted("hashes")) {
            KvBench::RunHashBench(report);
        }
        const bool sectors = wanted("reads") || wanted("sectors");
        const bool stored = wanted("reads") || wanted("stored");
        if (sectors || stored) {
            KvBench::RunReadBench(report, folder, sectors, stored);
        }
        if (wanted("lookups")) {
            KvBench::RunLookupBench(report, folder);
        }
        if (wanted("writes")) {
            KvBench::RunWriteBench(report, folder);
        }
        if (wanted("extraction")) {
            KvBench::RunExtractBench(report, folder);
        }
        if (wanted("streamed")) {
            KvBench::RunStreamBench(report, folder);
        }
        status = report.PrintSummary() ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kv_bench: %s\n", error.what());
        status = 2;
    }
    std::filesystem::remove_all(folder);
    return status;
}
