// Signature map entries keyed by the name's lookup3 hash, and the lookup
// the attribute layer uses while a signed file is read.
#include "archive/special/SignatureMap.h"

#include <cctype>
#include <cstring>

#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/special/HashMap64.h"
#include "core/hash/Lookup3.h"

namespace {

// Turns names into 64-bit keys for the signature map. Finding, adding and deleting all go through
// SignatureNameKey, so they agree on case and length, and the registered lookup gives the file
// layers the same search.
constexpr size_t kKeyNameLength = 259;

bool LookupForLayer(ArchiveRecord* archive, const char* name, uint8_t signature[16]) {
    return FindSignatureEntry(archive->m_signatures.Get(), name, signature);
}

[[maybe_unused]] const bool g_registered = (System_Vessa::RegisterSignatureLookup(LookupForLayer), true);

}  // namespace

// Only the first 259 characters count, so longer names that agree up to there share a key. A null
// name hashes like an empty one.
uint64_t SignatureNameKey(const char* name) {
    char folded[kKeyNameLength + 1] = {};
    size_t length = 0;
    if (name != nullptr) {
        while (length < kKeyNameLength && name[length] != '\0') {
            folded[length] = char(std::tolower(static_cast<unsigned char>(name[length])));
            ++length;
        }
    }
    // These go in as seeds and come back as the two halves of the hash; other seeds would change
    // the keys.
    uint32_t first = 2;
    uint32_t second = 1;
    Korvanta::Hash::Lookup3HashLittle2(folded, length, &first, &second);
    // The forced bits keep the key from being 0, which the map reserves for empty slots: a low
    // word of 0x12345600 becomes 0x1234563F.
    return (uint64_t(second) << 32) | (first | 0x3Fu);
}

bool FindSignatureEntry(const HashMap64* map, const char* name, uint8_t signatureOut[16]) {
    if (map == nullptr || signatureOut == nullptr) {
        return false;
    }
    const HashMap64::Value* value = map->Find(SignatureNameKey(name));
    if (value == nullptr) {
        return false;
    }
    std::memcpy(signatureOut, value->data(), value->size());
    return true;
}

bool AddEntry(HashMap64* map, const char* name, const uint8_t signature[16]) {
    if (map == nullptr) {
        return false;
    }
    // A name already present gets its own slot back, so adding it again overwrites its signature.
    HashMap64::Value* value = map->FindOrInsert(SignatureNameKey(name));
    if (value == nullptr) {
        return false;
    }
    std::memcpy(value->data(), signature, value->size());
    return true;
}

bool DelEntry(HashMap64* map, const char* name) {
    return map != nullptr && map->Erase(SignatureNameKey(name), nullptr);
}

HashMap64* GetSignatureMap(ArchiveRecord* record, bool create) {
    if (record == nullptr) {
        return nullptr;
    }
    if (!record->m_signatures && create) {
        // NewHashMap64 can give null, so callers must check the answer even with create set.
        record->m_signatures.Reset(NewHashMap64(), DestroyHashMap64);
    }
    return record->m_signatures.Get();
}
