// Hash functors for the core's string- and integer-keyed hash tables, and
// StringBucket, the bucket a text falls into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/hash/FNV.h"

namespace Korvanta::Hash {

// FNV-1a 32 from the offset basis over the text's characters; null as "".
struct StringKeyHash {
    size_t operator()(const char* text) const { return FNV1a32String(text); }
    size_t operator()(const char* const* text) const { return FNV1a32String(text ? *text : nullptr); }
    size_t operator()(std::string_view text) const { return FNV1a32(text.data(), text.size()); }
    size_t operator()(const std::string& text) const { return FNV1a32(text.data(), text.size()); }
};

// As StringKeyHash with 'a'-'z' read as 'A'-'Z'.
struct StringKeyHashNoCase {
    size_t operator()(const char* text) const { return FNV1a32NoCaseString(text); }
    size_t operator()(const char* const* text) const { return FNV1a32NoCaseString(text ? *text : nullptr); }
    size_t operator()(std::string_view text) const { return FNV1a32NoCase(text.data(), text.size()); }
    size_t operator()(const std::string& text) const { return FNV1a32NoCase(text.data(), text.size()); }
};

// A 32-bit key is its own hash.
struct IntegerKeyHash {
    size_t operator()(uint32_t key) const { return key; }
    size_t operator()(const uint32_t* key) const { return *key; }
};

// The table's bucket for a text: FNV-1a 32 modulo its bucket count (works
// with any table that answers bucket_count(), such as the standard ones).
template <typename Table>
size_t StringBucket(const Table& table, const char* text) {
    const size_t buckets = table.bucket_count();
    return buckets == 0 ? 0 : FNV1a32String(text) % buckets;
}

}  // namespace Korvanta::Hash
