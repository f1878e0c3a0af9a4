// Hashed shared-memory names against digests computed apart from the
// library (RFC 1321's test suite and a separate MD5 implementation).
#include "core/string/HashedName.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/string/ExactText.h"

namespace Str = Korvanta::String;

TEST(StringMakeHashedName, Table) {
    std::string rfcDigits;
    for (int i = 0; i < 8; ++i) {
        rfcDigits += "1234567890";
    }
    rfcDigits.pop_back();  // the number supplies the final "0"
    struct Case {
        const char* name;
        std::string text;
        int32_t number;
        const char* expected;
    } cases[] = {
        {"RFC 1321 digits", rfcDigits, 0, "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {"lower case and slashes", "C:\\Games\\SHM", 4096, "7EFF05CF63B67DD69CB67FB1C6E3F1D3"},
        {"already normal", "c:/games/shm", 4096, "7EFF05CF63B67DD69CB67FB1C6E3F1D3"},
        {"negative number", "NAME", -1, "19370C289535950A5451679C78B0B9B4"},
        {"empty name", "", 0, "CFCD208495D565EF66E7DFF9F98764DA"},
        // 1023 bytes of name fill the work buffer and leave no room for the number.
        {"long name", std::string(1100, 'A'), 5, "E3E210FF5DFC9DA789CDBEE262348DB6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::ExactText name(c.text);
        KvTest::ExactBuffer out(Str::kHashedNameSize);
        EXPECT_TRUE(Str::MakeHashedName(name.Get(), c.number, out.Get()));
        EXPECT_STREQ(out.Get(), c.expected);
    }
}

TEST(StringMakeHashedName, NullNameReadsAsEmpty) {
    char out[Str::kHashedNameSize];
    EXPECT_TRUE(Str::MakeHashedName(nullptr, 0, out));
    EXPECT_STREQ(out, "CFCD208495D565EF66E7DFF9F98764DA");
    EXPECT_FALSE(Str::MakeHashedName("x", 0, nullptr));
}
