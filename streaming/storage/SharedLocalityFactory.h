// The bitfield factory whose bitfields live in shared memory, so that every
// process streaming one file sees one set of bits.
#pragma once

#include "streaming/storage/BitfieldFactory.h"

namespace Korvanta::Storage {

class SharedLocalityFactory : public LocalBitfieldFactory {
public:
    // Destroys the given bitfield whatever the outcome; null when the path
    // cannot be made absolute or the segment cannot be had.
    Bitfield* Share(const char* fileName, int64_t bitCount, Bitfield* bitfield) override;
};

}  // namespace Korvanta::Storage
