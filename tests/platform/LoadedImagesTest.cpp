// The image list against the running test program: the program, a shared
// library and the vDSO are found with their segments and build-ids, and a
// whole ELF file mapped as data is not taken for an image.
#include "platform/LoadedImages.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Korvanta::Platform {

// Checks image lookup against facts obtained by other routes: the address of a function compiled
// into this program, the /proc/self/exe link, the ELF header in memory and the auxiliary vector.
// FindLoadedImage answers for one address with an image and a segment index, while
// ForEachLoadedImage hands images to a callback that collects copies. MapImageFile supplies the
// counterexample, the program's own file mapped again as data. The build-id search runs on note
// blocks assembled in memory, so they can be cut and corrupted at will.
__attribute__((noinline)) int LoadedImagesTestFunction(int value) {
    return value * 3 + 1;
}

namespace {

std::string ProgramPath() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length; a failed
    // call gives an empty string.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// The untyped context must be the vector handed to ForEachLoadedImage.
bool Collect(const LoadedImage& image, void* context) {
    static_cast<std::vector<LoadedImage>*>(context)->push_back(image);
    return true;
}

TEST(LoadedImages, FindsTheProgramItsLibrariesAndTheVdso) {
    LoadedImage image;
    size_t segment = 99;
    const auto code = reinterpret_cast<uint64_t>(&LoadedImagesTestFunction);
    ASSERT_TRUE(FindLoadedImage(code, &image, &segment));
    EXPECT_EQ(std::string(image.m_path), ProgramPath());
    ASSERT_LT(segment, image.m_segmentCount);
    const ImageSegment& text = image.m_segments[segment];
    EXPECT_TRUE(text.m_flags & kSegmentExecute);
    EXPECT_LE(text.m_start, code);
    // With m_start at or below code, the difference is the offset into the segment. Comparing it
    // with the size avoids the sum m_start + m_size, which could overflow.
    EXPECT_LT(code - text.m_start, text.m_size);
    EXPECT_EQ(std::string(text.m_name), "LOAD" + std::to_string(segment));
    EXPECT_NE(image.m_dynamic, 0u);
    EXPECT_EQ(image.m_machine, EM_X86_64);
    // The header is at the base, and the bias maps the entry point onto it.
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.m_base);
    EXPECT_EQ(std::memcmp(header->e_ident, ELFMAG, SELFMAG), 0);
    // AT_ENTRY is the entry address in memory, e_entry the one written in the file: a bias of
    // 0x555500000000 and an e_entry of 0x1040 must give 0x555500001040.
    EXPECT_EQ(image.m_bias + header->e_entry, getauxval(AT_ENTRY));
    EXPECT_GT(image.m_buildIdSize, 0u);  // the toolchain writes build-ids

    const auto library = reinterpret_cast<uint64_t>(&getpid);
    ASSERT_TRUE(FindLoadedImage(library, &image, &segment));
    EXPECT_NE(std::string(image.m_path).find("libc"), std::string::npos) << image.m_path;

    const uint64_t vdso = getauxval(AT_SYSINFO_EHDR);
    // getauxval answers 0 when the kernel supplies no vDSO, and then there is nothing to look up.
    if (vdso != 0) {
        ASSERT_TRUE(FindLoadedImage(vdso, &image, &segment));
        EXPECT_STREQ(image.m_path, "[vdso]");
        EXPECT_EQ(image.m_base, vdso);
    }
    EXPECT_FALSE(FindLoadedImage(16, &image, &segment));
    // Being mapped and readable is not enough: a stack address belongs to no image.
    int onTheStack = 0;
    EXPECT_FALSE(FindLoadedImage(reinterpret_cast<uint64_t>(&onTheStack), &image, &segment));

    std::vector<LoadedImage> all;
    const size_t visited = ForEachLoadedImage(Collect, &all);
    EXPECT_EQ(visited, all.size());
    EXPECT_GE(all.size(), 3u);
    for (size_t i = 1; i < all.size(); ++i) {
        EXPECT_LT(all[i - 1].m_base, all[i].m_base);  // in address order, each once
    }
}

TEST(LoadedImages, AWholeFileMappedAsDataIsNoImage) {
    MappedImageFile file;
    ASSERT_TRUE(MapImageFile(ProgramPath().c_str(), &file));
    // The mapping does begin with the ELF magic, so a lookup that went by the magic alone would
    // accept it.
    EXPECT_EQ(std::memcmp(file.m_data, ELFMAG, SELFMAG), 0);
    LoadedImage image;
    size_t segment = 0;
    EXPECT_FALSE(FindLoadedImage(reinterpret_cast<uint64_t>(file.m_data) + 64, &image, &segment));
    std::vector<LoadedImage> all;
    ForEachLoadedImage(Collect, &all);
    for (const LoadedImage& each : all) {
        EXPECT_NE(each.m_base, reinterpret_cast<uint64_t>(file.m_data));
    }
    UnmapImageFile(&file);
    EXPECT_EQ(file.m_data, nullptr);

    EXPECT_FALSE(MapImageFile("/nonexistent/file", &file));
    EXPECT_FALSE(MapImageFile("/proc/self", &file));  // not a regular file
}

TEST(ImageIdentifier, FindsTheBuildIdNoteAndRefusesMalformedNotes) {
    // Lays out one ELF note: three 32-bit words for name size, descriptor size and type, then the
    // name and the descriptor, each padded to 4 bytes. nameSize counts the terminator, so "GNU" is
    // 4.
    auto note = [](const char* name, uint32_t nameSize, uint32_t type, std::vector<uint8_t> desc) {
        std::vector<uint8_t> bytes;
        auto word = [&](uint32_t value) {
            for (int i = 0; i < 4; ++i) {
                bytes.push_back(uint8_t(value >> (8 * i)));
            }
        };
        word(nameSize);
        word(uint32_t(desc.size()));
        word(type);
        for (uint32_t i = 0; i < nameSize; ++i) {
            bytes.push_back(uint8_t(name[i]));
        }
        bytes.resize((bytes.size() + 3) & ~size_t(3));
        for (uint8_t byte : desc) {
            bytes.push_back(byte);
        }
        // Rounds up to a multiple of 4: 12 + 4 + 7 = 23 bytes become 24. The size word keeps the
        // unpadded 7.
        bytes.resize((bytes.size() + 3) & ~size_t(3));
        return bytes;
    };
    std::vector<uint8_t> notes =
        note("GNU", 4, 1, {0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});  // ABI tag
    const std::vector<uint8_t> id = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3};
    const std::vector<uint8_t> build = note("GNU", 4, 3, id);
    // The build-id note lands at offset 32 (12 + 4 + 16), so the search has to step over a GNU
    // note of another type to reach it.
    notes.insert(notes.end(), build.begin(), build.end());

    uint8_t out[kMaxBuildIdSize];
    size_t size = 0;
    ASSERT_TRUE(FindGnuBuildId(notes.data(), notes.size(), 4, out, &size));
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), id);
    // The block is 56 bytes and the cuts end at 54. A cut at 55 would drop just the padding byte
    // and leave the whole descriptor in place, so it is not among the refused ones.
    for (size_t cut = 0; cut + 1 < notes.size(); ++cut) {
        std::vector<uint8_t> prefix(notes.begin(), notes.begin() + long(cut));
        EXPECT_FALSE(FindGnuBuildId(prefix.data(), prefix.size(), 4, out, &size)) << cut;
    }
    std::vector<uint8_t> huge = note("GNU", 4, 3, id);
    // Chosen so that careless 32-bit arithmetic wraps: 12 + 4 + 0xFFFFFFF0 is 0 in 32 bits, which
    // would look like a note that fits.
    const uint32_t giant = 0xFFFFFFF0;
    std::memcpy(huge.data() + 4, &giant, 4);  // descriptor beyond the block
    EXPECT_FALSE(FindGnuBuildId(huge.data(), huge.size(), 4, out, &size));
    std::memcpy(huge.data(), &giant, 4);  // name beyond the block
    EXPECT_FALSE(FindGnuBuildId(huge.data(), huge.size(), 4, out, &size));
    const std::vector<uint8_t> other = note("XYZ", 4, 3, id);
    EXPECT_FALSE(FindGnuBuildId(other.data(), other.size(), 4, out, &size));
    // This descriptor lies wholly inside its block but is 4 bytes larger than out, so the search
    // must refuse it and not write past the buffer.
    const std::vector<uint8_t> tooLong = note("GNU", 4, 3, std::vector<uint8_t>(kMaxBuildIdSize + 4, 1));
    EXPECT_FALSE(FindGnuBuildId(tooLong.data(), tooLong.size(), 4, out, &size));
}

}  // namespace
}  // namespace Korvanta::Platform
