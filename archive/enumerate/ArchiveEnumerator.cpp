// Choosing the enumerator for an archive: views go to their parent, folders
// on disk to the on-disk kind, flag 0x10 to block order.
#include "archive/ArcFile.h"

#include <new>

#include "archive/enumerate/OnDiskEnumerator.h"
#include "archive/enumerate/VSAEnumerator.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "core/path/Path.h"

using Korvanta::Vessa::Enumerator;

// Opens an enumerator over an archive and wraps its virtual methods as plain calls to step, rewind
// and close. A view holds no enumerator of its own: the call goes up to its parent with the view's
// folder joined in front of the path, until an archive without a parent is reached. There the
// flags are checked, the kind of enumerator is chosen and Reset loads its names. The caller owns
// the result and gives it back through ArcFileCloseArchiveEnumerator.
bool ArcFileOpenArchiveEnumerator(ArchiveHandle archive, const char* path, uint32_t flags, Enumerator** out) {
    if (out == nullptr) {
        return false;
    }
    *out = nullptr;
    if (archive == kNullArchiveHandle) {
        return false;
    }
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true);
    if (record == nullptr) {
        return false;
    }
    char joined[1024] = {};
    Korvanta::Path::Join(joined, sizeof joined, record->m_viewPrefix.c_str(), path != nullptr ? path : "");
    if (record->m_parent != kNullArchiveHandle) {
        // The parent handle is copied out first, because the record may not be touched once its
        // reference is released.
        const ArchiveHandle parent = record->m_parent;
        ReleaseArchivePtr(record);
        return ArcFileOpenArchiveEnumerator(parent, joined, flags, out);
    }
    if ((flags & 0x6) == 0) {
        ReleaseArchivePtr(record);
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_INVALID_PARAMETER,
                                     "ArcFileOpenArchiveEnumerator- ARCFILE_ERROR_INVALID_PARAMETER");
        return false;
    }
    Enumerator* enumerator = nullptr;
    if (record->m_file == nullptr) {
        enumerator = new (std::nothrow) Korvanta::Vessa::OnDiskEnumerator(archive, joined, flags);
    } else if (flags & kEnumerateBlockOrder) {
        enumerator = new (std::nothrow) Korvanta::Vessa::VSAEnumeratorBlockOrder(archive, joined, flags);
    } else {
        enumerator = new (std::nothrow) Korvanta::Vessa::VSAEnumerator(archive, joined, flags);
    }
    // The enumerator's constructor has taken its own reference on the archive, so this one can go
    // whether or not the allocation succeeded.
    ReleaseArchivePtr(record);
    if (enumerator == nullptr) {
        return false;
    }
    // When the names cannot be loaded the enumerator is destroyed here, and *out keeps the null
    // stored at the start.
    if (!enumerator->Reset()) {
        delete enumerator;
        return false;
    }
    *out = enumerator;
    return true;
}

int32_t ArcFileEnumeratorNext(Enumerator* enumerator, char* buffer, uint32_t bufferSize) {
    if (enumerator == nullptr || buffer == nullptr || bufferSize == 0) {
        return kEnumerateEnd;
    }
    return enumerator->NextName(buffer, bufferSize);
}

bool ArcFileEnumeratorRewind(Enumerator* enumerator, const char* path) {
    if (enumerator == nullptr || !enumerator->Rewind(path)) {
        return false;
    }
    // The prefix changes after a successful Rewind, so an enumerator that refuses to rewind keeps
    // its old one.
    enumerator->SetPrefix(path);
    return true;
}

bool ArcFileCloseArchiveEnumerator(Enumerator* enumerator) {
    delete enumerator;
    return true;
}
