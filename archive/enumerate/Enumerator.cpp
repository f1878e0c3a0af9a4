// The enumerators' common part: the archive reference and the prefix.
#include "archive/enumerate/Enumerator.h"

#include <cstring>

#include "archive/handles/ArchiveHandleTable.h"
#include "core/path/Path.h"

namespace Korvanta::Vessa {

// Holds what the enumerators share: a reference on the archive, taken here and released by the
// destructor, and the prefix that limits the names. Rewinding is refused unless a derived class
// overrides it.
Enumerator::Enumerator(ArchiveHandle archive, const char* prefix, uint32_t flags)
    : m_archive(GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true)), m_flags(flags) {
    SetPrefix(prefix);
}

Enumerator::~Enumerator() {
    ReleaseArchivePtrIfAny(m_archive);
}

bool Enumerator::Rewind(const char*) {
    return false;
}

void Enumerator::SetPrefix(const char* path) {
    char prefix[kEnumeratorPrefixSize] = {};
    Path::ToBackslashes(path != nullptr ? path : "", prefix, sizeof prefix);
    size_t length = std::strlen(prefix);
    // Doubled separators at the end shrink to one: "units\\\" becomes "units\".
    while (length > 1 && prefix[length - 1] == '\\' && prefix[length - 2] == '\\') {
        prefix[--length] = '\0';
    }
    // An empty prefix stays empty, which stands for the whole archive.
    if (length != 0) {
        Path::AddTrailingSeparator(prefix, sizeof prefix, '\\');
    }
    m_prefix = prefix;
}

}  // namespace Korvanta::Vessa
