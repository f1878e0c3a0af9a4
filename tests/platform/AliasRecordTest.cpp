// Alias records decoded from bytes the test lays out itself: a good record
// resolves, and every cut, wrong magic, version or length is refused.
#include "platform/AliasRecord.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace Korvanta;

namespace {

// Builds records by hand, low byte first, from the stat of a real file, then gives them to
// ResolveAliasRecord and compares them with what MakeAliasRecord writes for the same file, which
// holds reader and writer to one layout. Malformed variants come from Record's version and
// lengthDelta arguments or from edits to the good bytes. The target file must exist before Record
// runs, because its device and inode go into the bytes.
void Put(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// magic "KVAL", u32 version, u64 device, u64 inode, u32 path length, path.
std::vector<uint8_t> Record(const std::string& path, uint32_t version = 1, int64_t lengthDelta = 0) {
    struct stat info {};
    stat(path.c_str(), &info);
    std::vector<uint8_t> out = {'K', 'V', 'A', 'L'};
    Put(&out, version, 4);
    Put(&out, info.st_dev, 8);
    Put(&out, info.st_ino, 8);
    // The delta changes the stored length and leaves the path bytes alone: a 7-byte path with
    // delta 1 claims 8 bytes, with delta -1 it claims 6.
    Put(&out, static_cast<uint64_t>(static_cast<int64_t>(path.size()) + lengthDelta), 4);
    out.insert(out.end(), path.begin(), path.end());
    return out;
}

}  // namespace

TEST(AliasRecord, ResolvesWhatTheTestWroteAndRefusesEveryMalformedForm) {
    KvTest::TempDir dir;
    std::string file = std::filesystem::canonical(dir.Path()).string() + "/target";
    std::ofstream(file) << "x";
    std::string path;
    std::vector<uint8_t> good = Record(file);
    ASSERT_TRUE(Platform::ResolveAliasRecord(good.data(), good.size(), &path));
    EXPECT_EQ(path, file);

    std::vector<uint8_t> made;
    ASSERT_TRUE(Platform::MakeAliasRecord(file.c_str(), &made));
    EXPECT_EQ(made, good);

    // Cuts below 28 bytes end inside the fixed fields (4 + 4 + 8 + 8 + 4); later ones end where
    // the stored length still asks for more path than is left.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(Platform::ResolveAliasRecord(good.data(), cut, &path)) << cut;
    std::vector<uint8_t> magic = good;
    magic[0] = 'X';
    std::vector<uint8_t> relative = Record("target");
    for (const std::vector<uint8_t>& bad : {magic, Record(file, 2), Record(file, 1, 1), Record(file, 1, -1),
                                            Record(file, 1, 100000), relative})
        EXPECT_FALSE(Platform::ResolveAliasRecord(bad.data(), bad.size(), &path));
    EXPECT_FALSE(Platform::ResolveAliasRecord(nullptr, 0, &path));
    EXPECT_FALSE(Platform::MakeAliasRecord((dir / "missing").c_str(), &made));
}
