// The section finder on thin, byte-swapped, 64-bit and universal images,
// the failure lines it writes, and hostile load commands.
#include "versioning/machheader/MachOSection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempDir.h"
#include "tests/versioning/MachOFixture.h"
#include "versioning/readers/ComponentReaders.h"

namespace KvTest {
namespace {

// Runs the section finder and the executable reader over images built in memory. The helpers write
// an image to a file of its own in a temporary folder, search it, and keep what the finder printed
// to standard error so that a test can check the message. The good images vary in width, byte
// order and slices; the bad ones are made by overwriting single bytes of a good image, so their
// offsets depend on the layout the image builder uses.
class MachOSectionTest : public ::testing::Test {
protected:
    std::string Write(const Bytes& bytes) {
        // The counter gives each image a new name, so a later one does not overwrite a file whose
        // path a test still holds.
        const std::string path = m_dir / ("image" + std::to_string(m_count++));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    // The offset and size found, or nothing; the standard error text in m_said.
    bool Find(const Bytes& bytes, uint64_t* offset, uint32_t* size,
              const char* section = "KORVANTACOMPONENT") {
        FILE* file = std::fopen(Write(bytes).c_str(), "rb");
        EXPECT_NE(file, nullptr);
        ::testing::internal::CaptureStderr();
        const bool found = FindMachOSection(file, "__TEXT", section, offset, size);
        // Googletest allows one capture of standard error at a time, so this one must end before
        // the next search begins.
        m_said = ::testing::internal::GetCapturedStderr();
        std::fclose(file);
        return found;
    }

    TempDir m_dir;
    int m_count = 0;
    std::string m_said;
};

const Bytes kXml{'<', 'x', '/', '>'};

std::vector<MachOSection> TextSections() {
    // The two __TEXT entries end up under one segment command, so the finder has to step past
    // __text, and its 40 bytes of payload, to reach the XML.
    return {{"__TEXT", "__text", Bytes(40, 0x90)},
            {"__DATA", "KORVANTACOMPONENT", Bytes{'n', 'o'}},
            {"__TEXT", "KORVANTACOMPONENT", kXml}};
}

TEST_F(MachOSectionTest, ThinImagesInEveryWidthAndByteOrder) {
    uint64_t expectedOffset = 0;
    // The last set turns on bit 0x80000000 in the segment commands, which the finder must still
    // recognise as segments.
    for (const MachOImageOptions& options :
         {MachOImageOptions{false, false, false}, MachOImageOptions{false, true, false},
          MachOImageOptions{true, false, false}, MachOImageOptions{true, true, false},
          MachOImageOptions{true, false, true}}) {
        const Bytes image = MachOImage(TextSections(), options);
        uint64_t offset = 0;
        uint32_t size = 0;
        ASSERT_TRUE(Find(image, &offset, &size)) << m_said;
        EXPECT_EQ(size, kXml.size());
        EXPECT_TRUE(std::equal(kXml.begin(), kXml.end(), image.begin() + ptrdiff_t(offset)));
        if (!options.m_wide) {
            // The big-endian twin gives the same place.
            if (expectedOffset == 0) {
                // Zero can mean "not set yet" because the header occupies the start of the file.
                // The 32-bit images put the XML at 28 + 192 + 124 + 40 = 384; the wide ones have
                // larger headers and so are left out.
                expectedOffset = offset;
            }
            EXPECT_EQ(offset, expectedOffset);
        }
    }
}

TEST_F(MachOSectionTest, UniversalFilesPreferTheIntelSlice) {
    // The payloads differ in length or first byte, so the result shows which slice was searched.
    const Bytes ppc = MachOImage({{"__TEXT", "KORVANTACOMPONENT", Bytes{'p', 'p', 'c'}}});
    const Bytes intel = MachOImage({{"__TEXT", "KORVANTACOMPONENT", Bytes{'i', '3', '8', '6'}}});
    const Bytes intel64 =
        MachOImage({{"__TEXT", "KORVANTACOMPONENT", Bytes{'x', '6', '4'}}}, {true, false, false});
    uint64_t offset = 0;
    uint32_t size = 0;
    const Bytes both = UniversalImage({{18, ppc}, {7, intel}});
    ASSERT_TRUE(Find(both, &offset, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_GT(offset, 8192u);  // inside the second slice, at its own offset plus the section's
    EXPECT_EQ(both[offset], 'i');
    const Bytes wide = UniversalImage({{18, ppc}, {0x01000007, intel64}});
    ASSERT_TRUE(Find(wide, &offset, &size));
    // Type 0x01000007 does not count as type 7, so with no slice of that type the first one is
    // used.
    EXPECT_EQ(wide[offset], 'p');
}

TEST_F(MachOSectionTest, FailuresSayWhatWentWrong) {
    uint64_t offset = 0;
    uint32_t size = 0;
    EXPECT_FALSE(Find(Bytes{1, 2, 3}, &offset, &size));
    EXPECT_EQ(m_said, "Unable to read Mach magic value\n");
    // The universal magic followed by a slice count of zero.
    EXPECT_FALSE(Find(Bytes{0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 0}, &offset, &size));
    EXPECT_EQ(m_said, "Universal binary has no architectures\n");
    EXPECT_FALSE(Find(MachOImage(TextSections()), &offset, &size, "__other"));
    EXPECT_EQ(m_said, "Couldn't find requested segment/section __TEXT/__other\n");
    EXPECT_FALSE(Find(Bytes(64, 0x41), &offset, &size));

    // A load command shorter than its header, or one running past the end
    // of the file, ends the walk.
    Bytes shortCommand = MachOImage(TextSections());
    // The first command starts at byte 28 and its size field at 32, lowest byte first. The size
    // becomes 4, less than the 8 bytes that hold the command's own type and size.
    shortCommand[32] = 4;
    shortCommand[33] = shortCommand[34] = shortCommand[35] = 0;
    EXPECT_FALSE(Find(shortCommand, &offset, &size));
    Bytes longCommand = MachOImage(TextSections());
    // Changing the top byte turns the size from 0xC0 into 0x7F0000C0, far beyond the file.
    longCommand[35] = 0x7F;
    EXPECT_FALSE(Find(longCommand, &offset, &size));
    // A section count the command cannot hold.
    Bytes manySections = MachOImage(TextSections());
    // The section count lies 48 bytes into the command, so its top byte is at 79 and the count
    // goes from 2 to 0x10000002.
    manySections[28 + 48 + 3] = 0x10;
    EXPECT_FALSE(Find(manySections, &offset, &size));

    // Some platforms open a folder for reading and fail only at the first read, while others
    // refuse the open; hence the null check.
    FILE* folder = std::fopen(m_dir.Path().c_str(), "rb");
    if (folder != nullptr) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(FindMachOSection(folder, "__TEXT", "KORVANTACOMPONENT", &offset, &size));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to read Mach magic value\n");
        std::fclose(folder);
    }
}

TEST_F(MachOSectionTest, TheExecutableReaderParsesTheSectionsXml) {
    const std::string xml =
        "<c><component><product>Tvrk</product><name>Mac</name><version>9</version></component></c>";
    Bytes payload(xml.begin(), xml.end());
    payload.resize(payload.size() + 8, 0);  // trailing NULs are not part of the text
    const std::string path = Write(MachOImage({{"__TEXT", "KORVANTACOMPONENT", payload}}));
    std::vector<Version::ComponentRecord> records;
    ASSERT_TRUE(Version::ReadExecutableSectionComponents(path, &records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_version, "9");
    // The record carries the path of the executable itself, since the XML holds no location.
    EXPECT_EQ(records[0].m_path, path);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Version::ReadExecutableSectionComponents(m_dir.Path().string(), &records));
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace KvTest
