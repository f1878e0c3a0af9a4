// Share of the shared-locality factory: attach the file's segment, seed it
// from the caller's bits when this process is its first user, and hand out a
// bitfield over the shared bytes that detaches when destroyed.
#include "streaming/storage/SharedLocalityFactory.h"

#include <algorithm>
#include <cstring>

#include "core/file/File.h"
#include "core/memory/Memory.h"
#include "streaming/storage/SharedBitfieldSegment.h"

namespace Korvanta::Storage {
namespace {

void DetachSegment(void* context) {
    auto* segment = static_cast<SharedBitfieldSegment*>(context);
    segment->Detach();
    delete segment;
}

}  // namespace

Bitfield* SharedLocalityFactory::Share(const char* fileName, int64_t bitCount, Bitfield* bitfield) {
    struct DestroyOnReturn {
        LocalBitfieldFactory* factory;
        Bitfield* bitfield;
        ~DestroyOnReturn() { factory->Destroy(bitfield); }
    } given{this, bitfield};

    char absolute[File::kFullPathSize];
    if (fileName == nullptr || bitCount <= 0 || bitCount > kMaxBitfieldBits ||
        !File::GetAbsolutePath(fileName, absolute, sizeof absolute, true)) {
        return nullptr;
    }
    const int32_t bits = static_cast<int32_t>(bitCount);
    const int32_t length = BitfieldBytesFor(bits);
    auto* segment = new SharedBitfieldSegment;
    const AttachResult attached = segment->Attach(absolute, length);
    if (attached == AttachResult::kFailed) {
        delete segment;
        return nullptr;
    }
    if (attached == AttachResult::kFirstUser && bitfield != nullptr && bitfield->m_data != nullptr) {
        memcpy(segment->Data(), bitfield->m_data,
               static_cast<size_t>(std::min(length, bitfield->m_byteCount)));
    }
    auto* shared = static_cast<Bitfield*>(Memory::Allocate(sizeof(Bitfield), Memory::kZeroFill));
    if (shared == nullptr) {
        DetachSegment(segment);
        return nullptr;
    }
    InitBitfield(shared, segment->Data(), bits, segment, &DetachSegment);
    return shared;
}

}  // namespace Korvanta::Storage
