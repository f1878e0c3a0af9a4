// Extended table bodies for the tests, made by the fixture writer's own
// encoder, and small readers and writers of their header words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testbed/archive/ArchiveFixtureExtended.h"

namespace KvTest::ExtendedTest {

using Bytes = std::vector<uint8_t>;

inline uint32_t Word(const Bytes& body, size_t index) {
    const size_t o = 4 * index;
    return uint32_t(body.at(o)) | uint32_t(body.at(o + 1)) << 8 | uint32_t(body.at(o + 2)) << 16 |
           uint32_t(body.at(o + 3)) << 24;
}

inline void SetWord(Bytes& body, size_t index, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        body.at(4 * index + i) = uint8_t(value >> (8 * i));
    }
}

// Blocks at growing positions with two kinds of flags, one named file each.
struct Sample {
    std::vector<FixtureBlockEntry> m_blocks;
    std::vector<std::string> m_names;
    FixtureExtended::Bodies m_bodies;
};

inline Sample MakeSample(uint32_t count, bool oneFlagWord = false) {
    Sample sample;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t flags = 0x80000000u | ((oneFlagWord || i % 3 != 0) ? 0 : 0x01000200u);
        sample.m_blocks.push_back({208 + uint64_t(i) * 1000, 100 + i, 300 + 7 * i, flags});
        sample.m_names.push_back("Data\\File" + std::to_string(i) + ".bin");
    }
    sample.m_bodies = FixtureExtended::BuildBodies(sample.m_blocks, sample.m_names);
    return sample;
}

}  // namespace KvTest::ExtendedTest
