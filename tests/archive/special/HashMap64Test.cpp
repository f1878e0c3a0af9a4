// HashMap64's growth and shrinking, erases that keep every other key
// reachable (checked against a model), the spread of keys whose low bits
// are alike, and the signature map over it.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "archive/special/HashMap64.h"
#include "archive/special/SignatureMap.h"

namespace {

HashMap64::Value ValueOf(uint64_t seed) {
    HashMap64::Value value{};
    for (size_t i = 0; i < value.size(); ++i) {
        value[i] = uint8_t(seed >> (i % 8 * 8)) ^ uint8_t(i);
    }
    return value;
}

void Insert(HashMap64& map, uint64_t key) {
    HashMap64::Value* slot = map.FindOrInsert(key);
    ASSERT_NE(slot, nullptr);
    *slot = ValueOf(key);
}

TEST(HashMap64Test, GrowsBeforeInsertsAndShrinksAfterErases) {
    HashMap64 map;
    EXPECT_EQ(map.m_capacity, 0u);
    for (uint64_t key = 1; key <= 6; ++key) {
        Insert(map, key * 0x1000 + 0x3F);
        EXPECT_EQ(map.m_capacity, 8u) << key;
    }
    Insert(map, 7 * 0x1000 + 0x3F);
    EXPECT_EQ(map.m_capacity, 16u);
    EXPECT_EQ(map.m_count, 7u);
    HashMap64::Value out{};
    ASSERT_TRUE(map.Erase(0x1000 + 0x3F, &out));
    EXPECT_EQ(out, ValueOf(0x1000 + 0x3F));
    EXPECT_EQ(map.m_capacity, 16u);  // 6 entries: not below 16 x 3 / 8
    ASSERT_TRUE(map.Erase(2 * 0x1000 + 0x3F, nullptr));
    EXPECT_EQ(map.m_capacity, 8u);  // 5 entries
    for (uint64_t key = 3; key <= 7; ++key) {
        HashMap64::Value* value = map.Find(key * 0x1000 + 0x3F);
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(*value, ValueOf(key * 0x1000 + 0x3F));
    }
    EXPECT_FALSE(map.Erase(0x1000 + 0x3F, nullptr));
    EXPECT_EQ(map.FindOrInsert(0), nullptr);
}

TEST(HashMap64Test, EveryKeyStaysReachableThroughInsertsAndErases) {
    std::mt19937_64 random(7);
    HashMap64 map;
    std::map<uint64_t, HashMap64::Value> model;
    std::vector<uint64_t> keys;
    for (int i = 0; i < 300; ++i) {
        // Few distinct home slots: keys differ only in a few bits, so clusters form.
        keys.push_back(((random() % 40) << 40) | 0x3F);
    }
    for (int step = 0; step < 5000; ++step) {
        const uint64_t key = keys[random() % keys.size()];
        if (random() % 3 == 0) {
            EXPECT_EQ(map.Erase(key, nullptr), model.erase(key) == 1);
        } else {
            Insert(map, key);
            model[key] = ValueOf(key);
        }
        ASSERT_EQ(map.m_count, model.size());
    }
    for (const auto& [key, value] : model) {
        HashMap64::Value* found = map.Find(key);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, value);
    }
}

// Name keys always carry 0x3F in their low bits; their home slots must
// still cover the table rather than every 64th slot.
TEST(HashMap64Test, KeysAlikeInTheirLowBitsSpreadOverTheTable) {
    std::set<uint32_t> homes;
    for (uint64_t i = 0; i < 256; ++i) {
        homes.insert(HashMap64::HomeSlot((i << 6) | 0x3F, 1024));
    }
    EXPECT_GT(homes.size(), 150u);
}

TEST(SignatureMapTest, NamesDifferingInCaseShareOneEntry) {
    HashMap64 map;
    uint8_t signature[16];
    for (uint8_t& byte : signature) {
        byte = uint8_t(&byte - signature + 1);
    }
    ASSERT_TRUE(AddEntry(&map, "Data\\File.BIN", signature));
    uint8_t out[16] = {};
    ASSERT_TRUE(FindSignatureEntry(&map, "data\\file.bin", out));
    EXPECT_EQ(0, memcmp(out, signature, 16));
    signature[0] = 0xEE;
    ASSERT_TRUE(AddEntry(&map, "DATA\\FILE.BIN", signature));
    EXPECT_EQ(map.m_count, 1u);
    ASSERT_TRUE(FindSignatureEntry(&map, "Data\\File.bin", out));
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_FALSE(FindSignatureEntry(&map, "Data\\File.bin", nullptr));
    EXPECT_FALSE(FindSignatureEntry(&map, "Data\\Other.bin", out));
    EXPECT_FALSE(FindSignatureEntry(nullptr, "Data\\File.bin", out));
    EXPECT_TRUE(DelEntry(&map, "data\\FILE.bin"));
    EXPECT_FALSE(DelEntry(&map, "data\\FILE.bin"));
    EXPECT_EQ(map.m_count, 0u);
}

TEST(SignatureMapTest, KeysAreLookup3OfTheLowerCasedName) {
    // Never 0: the low word always carries 0x3F.
    for (const char* name : {"", "a", "(listfile)", "Data\\X"}) {
        EXPECT_EQ(SignatureNameKey(name) & 0x3F, 0x3Fu) << name;
    }
    EXPECT_EQ(SignatureNameKey("ABC"), SignatureNameKey("abc"));
    EXPECT_NE(SignatureNameKey("abc"), SignatureNameKey("abd"));
    // Only the first 259 characters count.
    const std::string base(259, 'n');
    EXPECT_EQ(SignatureNameKey((base + "x").c_str()), SignatureNameKey((base + "y").c_str()));
}

}  // namespace
