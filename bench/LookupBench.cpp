// Name lookups in generated archives of 10k and 1M names, through the
// classic hash table and through the extended tables: the cost per name,
// set beside a std::unordered_map of the same names.
#include <algorithm>
#include <random>
#include <stdexcept>
#include <unordered_map>

#include "archive/ArcFile.h"
#include "bench/Benches.h"
#include "testbed/archive/ArchiveFixtureWriter.h"

namespace KvBench {
namespace {

// For each size and table kind an archive of empty files is written, opened and searched for all
// its names, then closed and deleted. The archive and the map are asked for the same names in the
// same shuffled order, so both meet the same pattern of memory access from the caller. The results
// are informational: they carry no target and no throughput, and the cost per name is put into the
// line's label.
constexpr int kRounds = 5;
// The lookup status of a name found in the archive's tables.
constexpr int32_t kFoundInArchive = 1;

// A name that is not found in the archive's own tables ends the benchmark, so a timed pass
// consists of successful lookups only.
void LookupAll(ArchiveHandle archive, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        int32_t block = -1;
        if (GetFileStatus(archive, name.c_str(), nullptr, 0, nullptr, &block, -1) != kFoundInArchive) {
            throw std::runtime_error("lookup failed for " + name);
        }
        Consume(uint64_t(block));
    }
}

void BenchNames(Report& report, const std::string& folder, size_t count, bool extended) {
    std::vector<std::string> names;
    names.reserve(count);
    KvTest::ArchiveFixtureWriter writer;
    writer.SetFormatVersion(extended ? 3 : 1);
    writer.SetExtendedTables(extended);
    for (size_t i = 0; i < count; ++i) {
        // The index at the end keeps the names distinct: 100 gives Data\Names\dir3\file100.txt.
        names.push_back("Data\\Names\\dir" + std::to_string(i % 97) + "\\file" + std::to_string(i) + ".txt");
        // The contents are empty, as only the tables matter here.
        writer.AddFile(names.back(), {});
    }
    const std::string path = folder + "/names.vsa";
    writer.WriteFile(path);
    ArchiveHandle archive = 0;
    if (!ArcFileOpenArchive(path.c_str(), 0, extended ? kOpenExtendedTables : 0, &archive)) {
        throw std::runtime_error("cannot open " + path);
    }
    // Breaks up the order in which the names were added, so that neighbouring lookups do not
    // follow it. The fixed seed repeats the same order on each run.
    std::shuffle(names.begin(), names.end(), std::mt19937(3));
    std::unordered_map<std::string, uint32_t> map;
    for (size_t i = 0; i < count; ++i) {
        map.emplace(names[i], uint32_t(i));
    }
    double ours = 0, theirs = 0;
    const double paired = TimePair(
        kRounds, [&] { LookupAll(archive, names); },
        [&] {
            for (const std::string& name : names) {
                // Every name was put into the map above, so find does not answer end() here.
                Consume(map.find(name)->second);
            }
        },
        &ours, &theirs);
    ArcFileCloseArchive(archive);
    // The next size or table kind writes to the same path.
    std::remove(path.c_str());
    char what[96];
    // Takes the best round, not the median: 0.002 s for 10000 names prints 200 ns a name.
    std::snprintf(what, sizeof what, "lookup, %zuk names, %s: %.0f ns a name", count / 1000,
                  extended ? "extended" : "classic", ours / double(count) * 1e9);
    report.Add({what, "std::unordered_map find", ours, theirs, 0, 0, paired});
}

}  // namespace

void RunLookupBench(Report& report, const std::string& folder) {
    std::printf("Name lookups\n");
    for (const size_t count : {size_t(10000), size_t(1000000)}) {
        BenchNames(report, folder, count, false);
        BenchNames(report, folder, count, true);
    }
}

}  // namespace KvBench
