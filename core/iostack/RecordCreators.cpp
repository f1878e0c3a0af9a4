// The creators of plain-file, memory-file and sub-range records.
#include "core/iostack/RecordCreators.h"

#include <cstring>

#include "core/file/File.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "core/path/Path.h"

namespace System_Vessa {

namespace File = Korvanta::File;

// Translates creator flags into an open mode and a set of layer flags, puts the mode and the name,
// buffer or parent into a local IORequest, and passes it with a new FileRecord to the shared
// opening steps. The handle creators end in OpenRecordHandle, while OpenSubRangeHandle uses
// OpenRecord and takes the reference itself. In CreateFileHandle, for example, flags 0x21 give
// kModeCreateReadWrite with the file and locking layers.
bool CreateFileHandle(const char* name, uint32_t creatorFlags, HArcFile** out) {
    IORequest request{};
    request.m_name = name;
    request.m_mode =
        (creatorFlags & kCreatorTruncate) ? File::kModeCreateReadWrite : File::kModeCreateExclusive;
    uint32_t layers = kLayerFile | ((creatorFlags & kCreatorLocked) ? kLayerLocking : 0);
    return OpenRecordHandle(FileRecord::New(), layers, &request, out);
}

bool CreateFileHandleWithDirectory(const char* name, uint32_t creatorFlags, HArcFile** out) {
    *out = nullptr;
    if (name) {
        // The directory part is never longer than the name: no cut-off
        // prefix can make the wrong folder.
        size_t size = std::strlen(name) + 1;
        auto* directory =
            static_cast<char*>(Korvanta::Memory::Allocate(size, 0, __FILE__, __LINE__, "IOStack"));
        // Without memory for the copy the folder step is skipped and the file creation is still
        // tried.
        if (directory) {
            Korvanta::Path::Split(name, directory, size, nullptr, 0);
            // A name with no directory part leaves this empty, and there is no folder to make.
            if (directory[0] != '\0') {
                File::CreateDirectoryKeepUmask(directory, true);
            }
            Korvanta::Memory::Free(directory);
        }
    }
    if (!CreateFileHandle(name, creatorFlags, out)) {
        SetArchiveLastError(kArchiveErrorFileInvalid);
        return false;
    }
    return true;
}

bool OpenFileHandle(const char* name, uint32_t creatorFlags, const char* openPath, HArcFile** out) {
    IORequest request{};
    request.m_name = name;
    request.m_openPath = openPath;
    request.m_mode =
        (creatorFlags & kCreatorReadWrite) ? File::kModeReadWriteAppend : File::kModeReadExisting;
    if (creatorFlags & kCreatorWriteFresh) {
        request.m_mode |= File::kOpenWriteFresh;
    }
    // This flag acts twice: here on the open mode, and below on the layers.
    if (creatorFlags & kCreatorNoCache) {
        request.m_mode |= File::kOpenNoCache;
    }
    uint32_t layers = kLayerFile;
    if (creatorFlags & kCreatorLocked) {
        layers |= kLayerLocking;
    }
    if (creatorFlags & kCreatorNoCache) {
        layers |= kLayerEmpty | kLayerAlignment;
    }
    if (creatorFlags & kCreatorVerified) {
        // This one flag selects two steps of the push table, VerifiedWriteLayer and IOAlignUnit
        // above it.
        layers |= kLayerVerifiedWrite;
    }
    return OpenRecordHandle(FileRecord::New(), layers, &request, out);
}

bool CreateMemoryFileHandle(HArcFile** out, Korvanta::Util::HeapBuffer* buffer) {
    IORequest request{};
    request.m_buffer = buffer;
    return OpenRecordHandle(FileRecord::New(), kLayerMemory, &request, out);
}

bool OpenSubRangeHandle(FileRecord* parent, uint32_t a, uint32_t b, FileRecord** out) {
    *out = nullptr;
    // A null record needs no check here, because OpenRecord refuses it.
    FileRecord* record = FileRecord::New();
    IORequest request{};
    request.m_parent = parent;
    request.m_count = a;
    request.m_mode = b;
    // On failure OpenRecord has already freed the record, so it must not be touched again.
    if (!OpenRecord(record, kLayerChunkValidation, &request)) {
        return false;
    }
    // OpenRecord takes no reference of its own; this is the one the caller gives back.
    FileRecord::AddRef(record);
    *out = record;
    return true;
}

}  // namespace System_Vessa
