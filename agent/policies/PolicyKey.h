// Agent::PolicyKey, the key of one timed entry of the policy handler: the
// case-insensitive hash of the entry's name and the name itself.
#pragma once

#include <cstdint>
#include <string>

namespace Agent {

// The 64-bit FNV-1a hash of the name's bytes taken upper case.
uint64_t HashPolicyName(const std::string& name);

struct PolicyKey {
    PolicyKey() = default;
    explicit PolicyKey(const std::string& name);

    bool IsEmpty() const { return m_hash == 0 && m_name.empty(); }

    uint64_t m_hash = 0;
    std::string m_name;
};

// By hash first, then by name without regard to letter case: names that
// differ only in case are one key, and two names that share a hash stay
// two keys.
bool operator<(const PolicyKey& a, const PolicyKey& b);
bool operator==(const PolicyKey& a, const PolicyKey& b);

}  // namespace Agent
