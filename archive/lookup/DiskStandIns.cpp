// Disk names for lookups. Relative names are joined with the contained
// join: a name from an archive's own tables or a patch must not reach a
// file outside the folder it is looked for in.
#include "archive/lookup/DiskStandIns.h"

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/string/Copy.h"

namespace DiskStandIns {

bool ResolveName(const char* name, char* path, size_t size) {
    if (name != nullptr && Korvanta::File::IsAbsolutePath(name)) {
        Korvanta::String::Copy(path, name, size);
        return true;
    }
    char base[kArchivePathSize];
    GetBasePath(base, sizeof base);
    return Korvanta::Path::JoinContained(path, size, base, name);
}

bool ResolveFileName(const char* name, char* path, size_t size) {
    char base[kArchivePathSize];
    GetBasePath(base, sizeof base);
    return Korvanta::Path::JoinContained(path, size, base, Korvanta::Path::GetFileName(name));
}

bool ResolveInDirectory(const char* directory, const char* name, char* path, size_t size) {
    return Korvanta::Path::JoinContained(path, size, directory, name);
}

bool Exists(const char* path) {
    return path != nullptr && path[0] != '\0' && Korvanta::File::IsPlainFile(path);
}

}  // namespace DiskStandIns
