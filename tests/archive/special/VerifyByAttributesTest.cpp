// End to end: every file an archive's listfile names is enumerated, loaded
// whole and checked against the MD5 its "(attributes)" keep.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/enumerate/Enumerator.h"
#include "archive/files/ArchivedFiles.h"
#include "core/hash/MD5.h"
#include "core/memory/Memory.h"
#include "tests/archive/special/SpecialFilesTestSupport.h"

namespace SpecialTest {
namespace {

// Builds an archive in memory, walks it with the enumerator, loads each name it returns and
// compares the digest of the loaded bytes with the one Build returned for that file. The expected
// digests come from the fixture builder and are not read back from the archive. The test owns what
// the calls hand out: each loaded buffer is freed within its round, and the enumerator is closed
// before the archive goes out of scope.
class VerifyByAttributesTest : public LookupTest::LookupFixture {};

TEST_F(VerifyByAttributesTest, EveryEnumeratedFileMatchesItsMD5Attribute) {
    const std::vector<KvTest::FixtureFile> files = {
        File("Data\\a.txt", "first"), File("Data\\Sub\\b.bin", std::string(5000, 'b'), 0x200),
        File("Data\\Sub\\Deep\\c.txt", "third file"), File("top.txt", "top")};
    KvTest::FixtureSpecialOptions options;
    options.m_attributeFlags = 4;  // MD5 column
    const Built built = Build(files, options);
    Opened archive(built.m_bytes);
    ASSERT_NE(archive.Handle(), 0u);

    // m_attributes runs parallel to files, but the enumerator may use another order, so the
    // digests are looked up by name.
    std::map<std::string, std::array<uint8_t, 16>> expected;
    for (size_t i = 0; i < files.size(); ++i) {
        expected[files[i].m_name] = built.m_attributes[i].m_md5;
    }

    Korvanta::Vessa::Enumerator* enumerator = nullptr;
    ASSERT_TRUE(ArcFileOpenArchiveEnumerator(archive.Handle(), "", 0x3, &enumerator));
    char name[256];
    std::map<std::string, bool> seen;
    for (int32_t code = ArcFileEnumeratorNext(enumerator, name, sizeof name); code != kEnumerateEnd;
         code = ArcFileEnumeratorNext(enumerator, name, sizeof name)) {
        ASSERT_EQ(code, kEnumerateFile) << name;
        // Checked before expected[name] is used, since operator[] would quietly add a zero digest
        // for an unknown name. A special file turning up in the enumeration would also fail here.
        ASSERT_TRUE(expected.count(name)) << name;
        void* data = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(ArcFileLoadFile(archive.Handle(), name, &data, &size, 0, 0)) << name;
        std::array<uint8_t, 16> md5{};
        Korvanta::Hash::MD5Digest(md5.data(), data, size);
        Korvanta::Memory::Free(data);
        EXPECT_EQ(md5, expected[name]) << name;
        seen[name] = true;
    }
    ArcFileCloseArchiveEnumerator(enumerator);
    // A name seen twice counts once in the map, and each name was found in expected, so equal
    // sizes mean that no file was missed.
    EXPECT_EQ(seen.size(), files.size());
}

}  // namespace
}  // namespace SpecialTest
