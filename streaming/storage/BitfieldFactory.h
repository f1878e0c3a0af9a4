// The process-wide bitfield factory through which partial files make, share
// and destroy their bitfields: the local factory (private heap bitfields) by
// default, the shared-locality factory only when asked for.
#pragma once

#include <cstdint>

#include "streaming/storage/Bitfield.h"

namespace Korvanta::Storage {

class IBitfieldFactory {
public:
    virtual ~IBitfieldFactory() = default;
    // Answers the bitfield to use for the file: the given one, or one in
    // place of it (the given one is then destroyed); null when sharing failed.
    virtual Bitfield* Share(const char* fileName, int64_t bitCount, Bitfield* bitfield) = 0;
    virtual Bitfield* Create(int64_t bitCount) = 0;
    virtual void Destroy(Bitfield* bitfield) = 0;
};

class LocalBitfieldFactory : public IBitfieldFactory {
public:
    Bitfield* Share(const char* fileName, int64_t bitCount, Bitfield* bitfield) override;
    Bitfield* Create(int64_t bitCount) override;
    void Destroy(Bitfield* bitfield) override;
};

// The static local factory, current unless a caller chose another.
LocalBitfieldFactory* GetStaticLocalFactory();
// The factory in use; null after ResetBitfieldFactory.
IBitfieldFactory* GetBitfieldFactory();
// Each destroys the previous factory unless it is the static local one.
void SetBitfieldFactory(IBitfieldFactory* factory);
// Unless the argument is 1: raises the open-file limit and makes a new
// shared-locality factory current.
void InstallSharedLocalityFactory(int32_t argument);
void ResetBitfieldFactory();

}  // namespace Korvanta::Storage
