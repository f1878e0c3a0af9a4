// The readers of component XML in a bundle's resources, in a VSA archive
// (path "archive#inner folder"), in a component file, and the stubs of the
// reader types this platform has no reader for.
#include <algorithm>
#include <cstring>

#include "archive/ArcFile.h"
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/memory/Memory.h"
#include "core/path/JoinPaths.h"
#include "core/path/Path.h"
#include "versioning/readers/ComponentReaders.h"

namespace Version {
namespace {

// Closes the file on every way out.
struct OpenFile {
    ~OpenFile() {
        if (m_handle != nullptr) {
            Korvanta::File::Close(m_handle);
        }
    }
    Korvanta::File::FileHandle* m_handle = nullptr;
};

// Leaves no archive-library error behind, whichever way the reader ends.
struct ClearErrorChain {
    ~ClearErrorChain() { Korvanta::File::SetErrorChain(nullptr); }
};

}  // namespace

bool ReadBundleManifestComponents(const std::string& path, std::vector<ComponentRecord>* records) {
    records->clear();
    char file[1025];
    Korvanta::Path::Join(file, sizeof file, path.c_str(), "Contents");
    Korvanta::Path::Join(file, sizeof file, file, "Resources");
    Korvanta::Path::Join(file, sizeof file, file, kComponentManifestName);
    Korvanta::File::FileInfo info{};
    if (!Korvanta::File::GetFileInfoByPath(file, &info) || info.m_regularFile == 0 ||
        (info.m_size >> 32) != 0 || info.m_size == 0) {
        return false;
    }
    // Read access is all a reader needs; the installed bundle is not ours to write.
    OpenFile open;
    if (!Korvanta::File::Open(file, Korvanta::File::kModeReadExisting, &open.m_handle)) {
        return false;
    }
    std::string xml(size_t(info.m_size), '\0');
    if (!Korvanta::File::ReadSequentialExact(open.m_handle, xml.data(), uint32_t(info.m_size))) {
        return false;
    }
    return ParseComponentManifest(records, path, xml.data(), xml.size());
}

bool SplitArchivePath(const std::string& path, std::string* archivePath, std::string* innerPath) {
    archivePath->clear();
    innerPath->clear();
    if (path.empty()) {
        return false;
    }
    const size_t hash = path.find('#');
    *archivePath = path.substr(0, hash);
    if (hash != std::string::npos) {
        *innerPath = path.substr(hash + 1);
    }
    return true;
}

std::string ReadArchivedFileText(ArchiveHandle archive, const std::string& name) {
    void* buffer = nullptr;
    uint32_t size = 0;
    std::string text;
    if (ArcFileLoadFile(archive, name.c_str(), &buffer, &size, 1, 0) && size != 0) {
        text.assign(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), size));
    }
    Korvanta::Memory::FreeBlock(buffer);
    return text;
}

bool ReadArchiveComponents(const std::string& path, std::vector<ComponentRecord>* records) {
    ClearErrorChain clear;
    records->clear();
    std::string archivePath;
    std::string innerPath;
    if (!SplitArchivePath(path, &archivePath, &innerPath)) {
        return false;
    }
    // Names inside an archive are separated by backslashes.
    std::string name = JoinPaths(innerPath, kComponentManifestName);
    std::replace(name.begin(), name.end(), '/', '\\');
    ArchiveHandle archive = 0;
    if (!ArcFileOpenArchive(archivePath.c_str(), 0, 0, &archive)) {
        return false;
    }
    const std::string xml = ReadArchivedFileText(archive, name);
    const bool parsed = ParseComponentManifest(records, path, xml.data(), xml.size());
    ArcFileCloseArchive(archive);
    return parsed;
}

bool ReadManifestFileComponents(const std::string& path, std::vector<ComponentRecord>* records) {
    records->clear();
    OpenFile open;
    if (!Korvanta::File::Open(path.c_str(), Korvanta::File::kModeReadExisting, &open.m_handle)) {
        return false;
    }
    uint8_t head[4];
    int64_t start = 0;
    if (!Korvanta::File::ReadSequentialExact(open.m_handle, head, sizeof head)) {
        return false;
    }
    std::memcpy(&start, head, 4);
    start &= 0xFFFFFFFF;
    int64_t end = 0;
    if (!Korvanta::File::SetPosition(open.m_handle, 0, Korvanta::File::kFromEnd) ||
        !Korvanta::File::GetPosition(open.m_handle, &end) || start > end ||
        end - start > int64_t(UINT32_MAX) ||
        !Korvanta::File::SetPosition(open.m_handle, start, Korvanta::File::kFromStart)) {
        return false;
    }
    // The component XML runs from that position to the end of the file.
    std::string xml(size_t(end - start), '\0');
    if (!xml.empty() &&
        !Korvanta::File::ReadSequentialExact(open.m_handle, xml.data(), uint32_t(xml.size()))) {
        return false;
    }
    return ParseComponentManifest(records, path, xml.data(), xml.size());
}

bool ReadComponentsStub(const std::string&, std::vector<ComponentRecord>* records) {
    records->clear();
    return false;
}

bool ReadComponentsType3Stub(const std::string&, std::vector<ComponentRecord>* records) {
    records->clear();
    return false;
}

}  // namespace Version
