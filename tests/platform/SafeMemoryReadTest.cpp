// Reads that cannot fault: readable memory is copied, and a range that
// touches an unmapped or protected page fails without a crash.
#include "platform/SafeMemoryRead.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace Korvanta::Platform {
namespace {

TEST(SafeMemoryRead, CopiesReadableAndRefusesUnreadableRanges) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    auto* pages = static_cast<uint8_t*>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    for (size_t i = 0; i < 2 * page; ++i) {
        pages[i] = uint8_t(i * 7);
    }
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);  // readable, protected, unmapped
    ASSERT_EQ(munmap(pages + 2 * page, page), 0);
    const auto base = reinterpret_cast<uintptr_t>(pages);

    uint8_t copy[64];
    ASSERT_TRUE(SafeReadMemory(base + page - 64, copy, sizeof(copy)));
    EXPECT_EQ(std::memcmp(copy, pages + page - 64, sizeof(copy)), 0);
    EXPECT_TRUE(CanReadMemory(base, page));

    struct Case {
        uintptr_t address;
        size_t length;
    };
    const Case refused[] = {
        {base + page - 8, 16},     // runs into the protected page
        {base + page, 1},          // inside it
        {base + 2 * page + 8, 8},  // unmapped
        {16, 8},                   // the null page
        {UINTPTR_MAX - 3, 8},      // wraps around
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(SafeReadMemory(c.address, copy, c.length)) << std::hex << c.address;
        EXPECT_FALSE(CanReadMemory(c.address, c.length)) << std::hex << c.address;
    }
    EXPECT_TRUE(SafeReadMemory(16, copy, 0));
    EXPECT_FALSE(CanReadMemory(base, 2 * page));  // long ranges are read in pieces
    munmap(pages, 2 * page);
}

}  // namespace
}  // namespace Korvanta::Platform
