// The bodies of the fixture writer's extended tables: the bit-packed block
// table (BET) and the name-hash table (HET) over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testbed/archive/ArchiveFixtureWriter.h"

namespace KvTest::FixtureExtended {

struct Bodies {
    std::vector<uint8_t> m_het;
    std::vector<uint8_t> m_bet;
};

// names[i] is block i's name, empty for a block without one. A name
// already in the table (the same 64-bit hash) keeps its first block.
Bodies BuildBodies(const std::vector<FixtureBlockEntry>& blocks, const std::vector<std::string>& names);

}  // namespace KvTest::FixtureExtended
