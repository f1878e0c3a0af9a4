// The library settings, each read and written under the library mutex.
#include "archive/ArcFile.h"

#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "core/path/Path.h"
#include "core/path/Places.h"
#include "core/string/Copy.h"

using Korvanta::Lock::ScopedMutex;

namespace Korvanta::Vessa {

// Keeps the library-wide settings in the ArchiveLibraryState. Setters hold the library mutex, as
// do the getters of the option word and the two paths, so a path is not copied out while a setter
// rewrites it. The three switches are kept as 0 or 1 and read by a load without the mutex, so
// asking for one does not wait for a setter. Of the option word only the low two bits come back
// here: 0x6 gives 2.
uint32_t GetGlobalOpenFlags() {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    ScopedMutex lock(&state.m_mutex);
    return state.m_optionWord & 0x3u;
}

bool SetStreamingFlag(const void* value) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    ScopedMutex lock(&state.m_mutex);
    state.m_streamingFlag.store(value == nullptr ? 1 : 0);
    return true;
}

bool GetStreamingFlag() {
    return GetArchiveLibraryState().m_streamingFlag.load() != 0;
}

void SetRepairOnDemandDisabled(bool value) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    ScopedMutex lock(&state.m_mutex);
    state.m_repairOnDemandDisabled.store(value ? 1 : 0);
}

bool IsRepairOnDemandDisabled() {
    return GetArchiveLibraryState().m_repairOnDemandDisabled.load() != 0;
}

}  // namespace Korvanta::Vessa

bool SetGlobalOptionWord(uint32_t value) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    ScopedMutex lock(&state.m_mutex);
    // Replaces the whole word, so a caller changing one bit has to pass the others along.
    state.m_optionWord = value;
    return true;
}

bool SetReadAttributes(bool value) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    ScopedMutex lock(&state.m_mutex);
    // Stored inverted because the state holds a skip flag: true stores 0, false stores 1.
    state.m_skipAttributes.store(value ? 0 : 1);
    return true;
}

bool IsReadingAttributesSkipped() {
    return GetArchiveLibraryState().m_skipAttributes.load() != 0;
}

bool GetBasePath(char* buffer, size_t size) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    ScopedMutex lock(&state.m_mutex);
    Korvanta::String::Copy(buffer, state.m_basePath, size);
    return true;
}

bool GetArchiveLogFile(char* buffer, size_t size) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    ScopedMutex lock(&state.m_mutex);
    Korvanta::String::Copy(buffer, state.m_logFilePath, size);
    return true;
}

bool ArcFileSetBasePath(const char* path) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    ScopedMutex lock(&state.m_mutex);
    const size_t length = Korvanta::String::Length(path);
    if (length == 0) {
        if (!Korvanta::File::GetMainBundleDirectory(state.m_basePath,
                                                    static_cast<int32_t>(sizeof state.m_basePath))) {
            // Without a bundle directory the earlier base path is dropped, and the call still
            // succeeds.
            state.m_basePath[0] = '\0';
        }
        return true;
    }
    // Room for the separator that is added.
    if (length >= kArchivePathSize - 1) {
        // Refused before anything is written, so the previous base path stays in force. The
        // longest path accepted has 258 characters: with the separator and the terminator it fills
        // 260.
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_BAD_PATHNAME,
                                     "ArcFileSetBasePath - ARCFILE_ERROR_BAD_PATHNAME");
        return false;
    }
    Korvanta::String::Copy(state.m_basePath, path, sizeof state.m_basePath);
    // Runs under the same lock as the copy, so GetBasePath cannot see the path before its
    // separator.
    Korvanta::Path::AddTrailingSeparator(state.m_basePath, sizeof state.m_basePath);
    return true;
}

bool ArcFileSetArchiveLogFile(const char* path) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    ScopedMutex lock(&state.m_mutex);
    if (path == nullptr) {
        state.m_logFilePath[0] = '\0';
        return true;
    }
    // No separator is added here, so 259 characters and the terminator still fit.
    if (Korvanta::String::Length(path) >= kArchivePathSize) {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_BAD_PATHNAME,
                                     "ArcFileSetArchiveLogFile - ARCFILE_ERROR_BAD_PATHNAME");
        return false;
    }
    Korvanta::Path::ToForwardSlashes(path, state.m_logFilePath, sizeof state.m_logFilePath);
    return true;
}
