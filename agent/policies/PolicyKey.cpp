// Hashing and ordering of policy keys.
#include "agent/policies/PolicyKey.h"

#include "core/hash/FNV.h"
#include "core/string/Compare.h"

namespace Agent {

uint64_t HashPolicyName(const std::string& name) {
    // c_str() ends the hashed text at the first zero byte, the same end that the comparison in
    // operator< sees.
    return Korvanta::Hash::FNV1a64NoCaseString(name.c_str());
}

PolicyKey::PolicyKey(const std::string& name) : m_hash(HashPolicyName(name)), m_name(name) {}

bool operator<(const PolicyKey& a, const PolicyKey& b) {
    // The name decides only when the hashes are equal, so most lookups compare just two integers.
    if (a.m_hash != b.m_hash)
        return a.m_hash < b.m_hash;
    return Korvanta::String::CompareNoCase(a.m_name.c_str(), b.m_name.c_str()) < 0;
}

bool operator==(const PolicyKey& a, const PolicyKey& b) {
    // Equality is derived from the order, so it agrees with what std::map takes for the same key:
    // "Game" and "GAME" are equal.
    return !(a < b) && !(b < a);
}

}  // namespace Agent
