// The local bitfield factory and the process-wide factory selection.
#include "streaming/storage/BitfieldFactory.h"

#include <atomic>

#include "core/memory/Memory.h"
#include "core/sys/FileLimit.h"
#include "streaming/storage/SharedLocalityFactory.h"

namespace Korvanta::Storage {
namespace {

// One atomic pointer holds the factory in use, and every change goes through Replace, which swaps
// the pointer and deletes the factory it displaced. The local factory makes plain heap bitfields
// and is itself exempt from deletion. After a reset the pointer is null, so callers of
// GetBitfieldFactory must be ready for that.
std::atomic<IBitfieldFactory*> g_factory{GetStaticLocalFactory()};

void Replace(IBitfieldFactory* factory) {
    IBitfieldFactory* old = g_factory.exchange(factory, std::memory_order_acq_rel);
    // Installing the factory that is already current must not delete it, hence the last test.
    if (old != nullptr && old != GetStaticLocalFactory() && old != factory) {
        delete old;
    }
}

}  // namespace

// A private bitfield has no one to share with, so the given one is simply handed back.
Bitfield* LocalBitfieldFactory::Share(const char*, int64_t, Bitfield* bitfield) {
    return bitfield;
}

Bitfield* LocalBitfieldFactory::Create(int64_t bitCount) {
    return MakeZeroedBitfield(bitCount);
}

void LocalBitfieldFactory::Destroy(Bitfield* bitfield) {
    if (bitfield == nullptr) {
        return;
    }
    // The callback must run before the record is freed, since both it and its context are stored
    // there.
    if (bitfield->m_release != nullptr) {
        bitfield->m_release(bitfield->m_releaseContext);
    }
    Memory::Free(bitfield);
}

LocalBitfieldFactory* GetStaticLocalFactory() {
    // Never destroyed, so partial files closed by exit-time destructors still find it.
    static LocalBitfieldFactory* const factory = new LocalBitfieldFactory;
    return factory;
}

IBitfieldFactory* GetBitfieldFactory() {
    return g_factory.load(std::memory_order_acquire);
}

void SetBitfieldFactory(IBitfieldFactory* factory) {
    Replace(factory);
}

void InstallSharedLocalityFactory(int32_t argument) {
    if (argument == 1) {
        return;
    }
    Process::RaiseFileLimit();
    Replace(new SharedLocalityFactory);
}

void ResetBitfieldFactory() {
    Replace(nullptr);
}

}  // namespace Korvanta::Storage
