// Digests of extracted files worked out ahead on threads: every answer is
// the one for the path asked for, whatever the order of asking, however
// few bytes may be loaded at once, and for paths that are no plain file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/hash/MD5.h"
#include "setup/DiskDigests.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

using Bootstrapper::DiskDigest;
using Bootstrapper::DiskDigests;

struct Tree {
    std::vector<std::string> paths;
    std::vector<std::string> contents;  // empty for what is no plain file
    std::vector<bool> plain;
};

// Files of several sizes, with a missing path and a folder among them.
Tree MakeTree(const TempDir& dir) {
    Tree tree;
    for (int i = 0; i < 40; ++i) {
        std::string path = dir / ("file-" + std::to_string(i));
        std::string data(size_t(i) * 997 + (i % 7 == 0 ? 300000 : 0), char('a' + i % 26));
        if (i == 11) {
            path = dir / "missing";
            data.clear();
        } else if (i == 23) {
            path = dir / "folder";
            std::filesystem::create_directory(path);
            data.clear();
        } else {
            std::ofstream(path, std::ios::binary) << data;
        }
        tree.paths.push_back(path);
        tree.contents.push_back(data);
        tree.plain.push_back(i != 11 && i != 23);
    }
    return tree;
}

void ExpectDigestOf(const Tree& tree, size_t index, const DiskDigest& digest) {
    SCOPED_TRACE(tree.paths[index]);
    if (!tree.plain[index]) {
        const uint8_t zero[Korvanta::Hash::kMD5DigestSize] = {};
        EXPECT_EQ(std::memcmp(digest.m_md5, zero, sizeof zero), 0);
        EXPECT_EQ(digest.m_size, -1);
        return;
    }
    uint8_t expected[Korvanta::Hash::kMD5DigestSize];
    Korvanta::Hash::MD5Digest(expected, tree.contents[index].data(), uint32_t(tree.contents[index].size()));
    EXPECT_EQ(std::memcmp(digest.m_md5, expected, sizeof expected), 0);
    EXPECT_EQ(digest.m_size, int64_t(tree.contents[index].size()));
}

TEST(DiskDigestsTest, EachAnswerIsThePathsOwnInAnyOrderAndUnderAnyBudget) {
    TempDir dir;
    const Tree tree = MakeTree(dir);
    for (const uint64_t bytesAhead : {uint64_t(1), uint64_t(100000), DiskDigests::kBytesAhead}) {
        SCOPED_TRACE(bytesAhead);
        DiskDigests inOrder(tree.paths, bytesAhead);
        for (size_t i = 0; i < tree.paths.size(); ++i) {
            ExpectDigestOf(tree, i, inOrder.Take(i));
        }
        DiskDigests backwards(tree.paths, bytesAhead);
        for (size_t i = tree.paths.size(); i-- > 0;) {
            ExpectDigestOf(tree, i, backwards.Take(i));
        }
    }
}

TEST(DiskDigestsTest, DigestsNeverTakenDoNotHoldUpTheEnd) {
    TempDir dir;
    const Tree tree = MakeTree(dir);
    {
        DiskDigests digests(tree.paths);
        ExpectDigestOf(tree, 0, digests.Take(0));
    }
    DiskDigests none({});
}

}  // namespace
}  // namespace KvTest
