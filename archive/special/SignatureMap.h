// The archive's signature map: file names, folded to lower case, to their
// 16-byte signatures. Its users hold the archive lock.
#pragma once

#include <cstdint>

struct ArchiveRecord;
struct HashMap64;

// The map's key of a name: lookup3's two results over the lower-cased name
// (at most 259 characters), low word | 0x3F so that no key is 0.
uint64_t SignatureNameKey(const char* name);

// False for a null map or output, or when the name has no entry.
bool FindSignatureEntry(const HashMap64* map, const char* name, uint8_t signatureOut[16]);
// Stores the signature for the name; false only when the map cannot grow.
bool AddEntry(HashMap64* map, const char* name, const uint8_t signature[16]);
// Whether an entry was removed.
bool DelEntry(HashMap64* map, const char* name);

// The record's map, made on first need when create is set; null otherwise
// or when memory is short.
HashMap64* GetSignatureMap(ArchiveRecord* record, bool create);
