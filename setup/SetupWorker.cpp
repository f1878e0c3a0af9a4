// The setup worker: version questions, the setup archive beside the program
// or inside the installer tome, extraction and verification of the Agent
// and Client trees, the replacement setup, and the Client's ".agent.db".
#include "setup/SetupWorker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/file/File.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "core/string/Compare.h"
#include "setup/ArchiveExtractor.h"
#include "setup/BootstrapperException.h"
#include "setup/CrashRegistration.h"
#include "setup/LaunchManager.h"
#include "setup/PlatformWords.h"
#include "setup/SetupTesting.h"
#include "setup/VersionDirScan.h"
#include "setup/Versioner.h"

namespace Bootstrapper {
namespace {

// Guards both globals below. It is held only while one of them is copied or replaced, never while
// a hook runs.
std::mutex g_hookLock;
SetupWorker::StreamingHooks g_streaming;
VersionQuery g_versionQuery;

// Hands out a copy so that callers run the hooks after the lock is released. The mutex is not
// recursive, so a hook that called SetStreamingHooks under the lock would deadlock.
SetupWorker::StreamingHooks StreamingHooksNow() {
    std::lock_guard<std::mutex> lock(g_hookLock);
    return g_streaming;
}

// Closes an archive handle on the way out unless dismissed.
struct ArchiveCloseGuard {
    // 0 stands for no archive, which lets a guard be built straight on the result of
    // openSetupArchive.
    ArchiveHandle handle;
    bool dismissed = false;
    ~ArchiveCloseGuard() {
        if (!dismissed && handle != 0) {
            ArcFileCloseArchive(handle);
        }
    }
};

struct FileCloseGuard {
    HArcFile* file;
    ~FileCloseGuard() {
        if (file != nullptr) {
            HArcFile::Release(file);
        }
    }
};

struct DeleteGuard {
    Korvanta::Vessa::Enumerator* enumerator;
    ~DeleteGuard() { ArcFileCloseArchiveEnumerator(enumerator); }
};

// weakly_canonical resolves links in the part of the path that exists and accepts a tail that does
// not, so a folder still to be created can be compared. If it fails, only the text is tidied.
// Trailing slashes go, except for a lone "/", so that "/a/b/" and "/a/b" come out equal.
std::string Normalized(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    if (error) {
        absolute = std::filesystem::path(path).lexically_normal();
    }
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// A folder does not count as inside itself. The test for the slash stops look-alike siblings: with
// the folder "/a/Svc" (6 characters), "/a/Svc2/Agent" shares the prefix but has '2' at index 6 and
// is refused, while "/a/Svc/Agent" has '/' there and passes. The comparison is case-sensitive.
bool IsInsideFolder(const std::string& path, const std::string& folder) {
    const std::string inner = Normalized(path);
    const std::string outer = Normalized(folder);
    return !outer.empty() && inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

}  // namespace

int32_t GetInstalledVersion(const std::string& appPath) {
    if (Korvanta::File::GetPathType(appPath.c_str()) == Korvanta::File::kPathMissing) {
        return -1;
    }
    VersionDirScan scan;
    scan.scan(appPath.c_str());
    return scan.found() ? scan.getVersion() : 0;
}

std::string ReadWholeFile(const std::string& path) {
    Korvanta::File::FileInfo info{};
    if (Korvanta::File::GetPathType(path.c_str()) == Korvanta::File::kPathMissing ||
        !Korvanta::File::GetFileInfoByPath(path.c_str(), &info)) {
        return {};
    }
    std::string text(size_t(info.m_size), '\0');
    Korvanta::File::FileHandle* file = nullptr;
    if (!text.empty() && Korvanta::File::Open(path.c_str(), Korvanta::File::kModeReadExisting, &file)) {
        Korvanta::File::ReadExact(file, text.data(), 0, uint32_t(text.size()), 0);
        Korvanta::File::Close(file);
    }
    return text;
}

bool WriteTextFileIfPresent(const std::string& path, const std::string& text) {
    if (Korvanta::File::GetPathType(path.c_str()) == Korvanta::File::kPathMissing) {
        return false;
    }
    const std::string temporary = path + kTempSuffix;
    // A leftover (or a planted link) under the temporary name goes first.
    Korvanta::File::Delete(temporary.c_str());
    Korvanta::File::FileHandle* file = nullptr;
    if (!Korvanta::File::Open(temporary.c_str(), Korvanta::File::kOpenCreate | Korvanta::File::kOpenWrite,
                              &file)) {
        return false;
    }
    // Empty text counts as written without a write call, so the file is then replaced by an empty
    // one.
    const bool written =
        text.empty() || Korvanta::File::WriteBytes(file, text.data(), 0, uint32_t(text.size()), 0);
    Korvanta::File::Close(file);
    // The error_code form keeps rename from throwing, so a failed rename still reaches the removal
    // of the temporary file below.
    std::error_code error;
    if (written) {
        std::filesystem::rename(temporary, path, error);
    }
    if (!written || error) {
        Korvanta::File::Delete(temporary.c_str());
        return false;
    }
    return true;
}

void ReplaceAll(std::string* text, const std::string& needle, const std::string& replacement) {
    // An empty needle matches at every position, so the loop would never end.
    if (needle.empty()) {
        return;
    }
    // The search resumes behind the inserted text, so a replacement that contains the needle is
    // not replaced again. With "a" to "aa" in "ba", the match at 1 gives "baa" and the next search
    // starts at 3 and finds nothing.
    for (size_t at = text->find(needle); at != std::string::npos;
         at = text->find(needle, at + replacement.size())) {
        text->replace(at, needle.size(), replacement);
    }
}

void SetupWorker::SetStreamingHooks(StreamingHooks hooks) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_streaming = std::move(hooks);
}

void SetVersionQueryForTesting(VersionQuery query) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_versionQuery = std::move(query);
}

SetupWorker::SetupWorker(UiController* gui, LaunchManager& launchManager)
    : SetupWorker(gui,
                  Options{launchManager.mfilUrl(), launchManager.getLatestVersion(), launchManager.runMode()},
                  &launchManager.settings(), &launchManager.log()) {}

// Both builds are read once here, so the settings must already have derived the per-game setup;
// later changes to them are not seen. The worker does not own the window controller, settings or
// log, and they must outlive it.
SetupWorker::SetupWorker(UiController* gui, const Options& options, SetupSettings* settings, SetupLog* log)
    : mfilUrl(options.mfilUrl),
      latestVersion(options.latestVersion),
      gui(gui),
      setupMode(options.runMode != kRunNormal),
      ownBuild(settings->getOwnBuildNumber()),
      perGameSetupBuild(settings->getPerGameSetupBuild()),
      settings(settings),
      log(log) {}

// The archive was opened from the downloaded file, so it is closed before that file is released.
// The shutdown hook runs even if this worker never started streaming or has already shut it down,
// so it must bear both.
SetupWorker::~SetupWorker() {
    if (replacementArchive != 0) {
        ArcFileCloseArchive(replacementArchive);
    }
    if (downloadedFile != nullptr) {
        HArcFile::Release(downloadedFile);
    }
    if (StreamingHooks hooks = StreamingHooksNow(); hooks.shutdown) {
        hooks.shutdown();
    }
}

// Asks whether the patch service has something newer than both copies on disk, whereas
// needsNewerSetup asks whether the running copy is behind either source. With own build 100,
// per-game 120 and latest 120, there is no update to fetch (120 > 120 fails), yet a newer setup is
// needed (100 < 120).
bool SetupWorker::isUpdateAvailable() const {
    return latestVersion > std::max(ownBuild, perGameSetupBuild);
}

bool SetupWorker::needsNewerSetup() const {
    return ownBuild < std::max(latestVersion, perGameSetupBuild);
}

// A version that was given or already fetched ends the question and keeps the manifest URL that
// came with it. While the version is still 0 a given URL is dropped, and each further call asks
// again.
void SetupWorker::queryLatestVersion() {
    if (latestVersion != 0) {
        return;
    }
    mfilUrl.clear();
    VersionQuery query;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        query = g_versionQuery;
    }
    if (query) {
        query(settings->getPatchUrl(), &mfilUrl, &latestVersion, log);
        return;
    }
    Versioner versioner(settings->getPatchUrl());
    versioner.getLatestVersion(&mfilUrl, &latestVersion, log);
}

int32_t SetupWorker::getInstalledAgentVersion() {
    return GetInstalledVersion(settings->getAgentAppPath());
}
int32_t SetupWorker::getInstalledClientVersion() {
    return GetInstalledVersion(settings->getClientAppPath());
}
bool SetupWorker::isClientInstalled() {
    return getInstalledClientVersion() >= 0;
}

// A missing app reports -1, which is below the 0 of an archive without a matching folder, so it
// still counts as outdated. An installed app without a version folder reports 0 and needs an
// update only if the archive has a higher number.
bool SetupWorker::agentNeedsUpdate() {
    return getInstalledAgentVersion() < getArchivedVersion("Agent", "Agent.");
}

bool SetupWorker::clientNeedsUpdate() {
    return getInstalledClientVersion() < getArchivedVersion("Client", "Korvanta Launcher.");
}

int32_t SetupWorker::getArchivedVersion(const char* folder, const char* namePrefix) {
    ArchiveCloseGuard guard{openSetupArchive()};
    return readArchivedVersion(guard.handle, folder, namePrefix);
}

// The caller owns the returned handle and must close it; 0 means nothing could be opened. A plain
// file beside the program settles the choice: if it does not open, the tome is not tried.
// Otherwise the inner archive of the tome is used, or the tome itself when it has none.
ArchiveHandle SetupWorker::openSetupArchive() {
    ArchiveHandle archive = 0;
    const std::string besideProgram = settings->getSetupArchivePath();
    if (Korvanta::File::IsPlainFile(besideProgram.c_str())) {
        return ArcFileOpenArchive(besideProgram.c_str(), 1, 2056, &archive) ? archive : 0;
    }
    ArchiveHandle tome = 0;
    if (!ArcFileOpenArchive(settings->getTomePath().c_str(), 1, 2048, &tome)) {
        return 0;
    }
    HArcFile* inner = nullptr;
    if (ArcFileOpenFile(tome, "SetupOSX.vsa", 0, &inner) == kOpenedNothing || inner == nullptr) {
        return tome;
    }
    // The guards run after the return value is made, in reverse order: first the inner file is
    // released, then the tome is closed. Callers go on using the inner archive after that, so it
    // must not depend on these two handles.
    ArchiveCloseGuard tomeGuard{tome};
    FileCloseGuard fileGuard{inner};
    return OpenArchiveFromFile(inner, "SetupOSX.vsa", 1, 2048, &archive) ? archive : 0;
}

// Gives 0 for no archive, a failed start, a cancel or no match, and -1 when the enumeration yields
// anything but a directory or its end. A cancel also drops the highest number found so far.
int32_t SetupWorker::readArchivedVersion(ArchiveHandle handle, const char* folder, const char* namePrefix) {
    if (handle == 0) {
        return 0;
    }
    Korvanta::Vessa::Enumerator* enumerator = nullptr;
    if (!ArcFileOpenArchiveEnumerator(handle, folder, kEnumerateRecursive | kEnumerateDirectories,
                                      &enumerator)) {
        return 0;
    }
    DeleteGuard guard{enumerator};
    const size_t prefixLength = std::strlen(namePrefix);
    // The highest of the matching folders: an archive may carry more than one.
    int32_t highest = 0;
    char name[ArchiveExtractor::kNameBufferSize];
    for (;;) {
        if (gui != nullptr && gui->isCancelled()) {
            return 0;
        }
        const int32_t result = ArcFileEnumeratorNext(enumerator, name, sizeof name);
        if (result == kEnumerateEnd) {
            return highest;
        }
        if (result != kEnumerateDirectory) {
            return -1;
        }
        // The prefix includes the dot, so the number starts right behind it: "Agent.8123" skips 6
        // characters and gives 8123. atoi yields 0 for text that is not a number, so "Agent.app"
        // leaves the highest value as it is.
        if (Korvanta::String::EqualNoCaseN(name, namePrefix, prefixLength)) {
            highest = std::max(highest, int32_t(std::atoi(name + prefixLength)));
        }
    }
}

// Throws instead of choosing another folder, and returns an accepted path as it was given, not
// normalized. With administrator rights the service folder itself is refused too, since only paths
// below it count as inside.
std::string SetupWorker::checkedTarget(const std::string& folder) {
    if (IsRunningAsAdmin() && !IsInsideFolder(folder, settings->getServiceFolder())) {
        if (log != nullptr) {
            log->printf("Refused target folder outside the service folder: %s", folder.c_str());
        }
        throw ExtractionFailedException();
    }
    return folder;
}

void SetupWorker::extractAgent() {
    gui->setProgress(3, 0.0f);
    {
        // The target is checked before the archive is opened, so a refusal leaves no handle
        // behind. The inner block ends the extractor, and with it the archive, before the reporter
        // is registered.
        const std::string target = checkedTarget(settings->getAgentFolder());
        ArchiveExtractor extractor(target, openSetupArchive(), gui, log);
        extractor.extract("Agent");
    }
    // The handlers are in place since the start; only the reporter that came
    // with the Agent is new.
    RegisterCrashReporter(*settings, false);
    gui->setProgress(3, 1.0f);
}

void SetupWorker::extractClient() {
    gui->setProgress(5, 0.0f);
    {
        const std::string target = checkedTarget(settings->getClientFolder());
        ArchiveExtractor extractor(target, openSetupArchive(), gui, log);
        extractor.extract("Client");
    }
    gui->setProgress(5, 1.0f);
}

// The count is shared by Agent and Client and is not reset by a success: two failures of each make
// the second Client failure the fourth, which throws. Below that limit false goes back to the
// caller, who may extract again.
bool SetupWorker::countVerification(bool verified) {
    // Extraction and verification could otherwise alternate for ever, and
    // the run must never go on to launch a tree that did not verify.
    if (!verified && ++failedVerifications >= kMaxFailedVerifications) {
        if (log != nullptr) {
            log->printf("Verification failed %d times; giving up.", failedVerifications);
        }
        throw ExtractionFailedException();
    }
    return verified;
}

bool SetupWorker::verifyAgent() {
    ArchiveExtractor extractor(settings->getAgentFolder(), openSetupArchive(), gui, log);
    return countVerification(extractor.verify("Agent"));
}

bool SetupWorker::verifyClient() {
    ArchiveExtractor extractor(settings->getClientFolder(), openSetupArchive(), gui, log);
    return countVerification(extractor.verify("Client"));
}

// Takes over the caller's reference, which the destructor or the next call releases. The caller
// must not release it as well.
void SetupWorker::adoptDownloadedFile(HArcFile* file) {
    if (downloadedFile != nullptr) {
        HArcFile::Release(downloadedFile);
    }
    downloadedFile = file;
}

// A cancel returns quietly without unpacking, so a normal return does not prove that the setup was
// unpacked; callers have to check for the cancel themselves.
void SetupWorker::unpackReplacementSetup() {
    if (gui->isCancelled()) {
        return;
    }
    gui->setProgress(2, 0.0f);
    const std::string target = checkedTarget(settings->getPerGameSetupFolder());
    const char* fileName = HArcFileAccessors::GetFileName(downloadedFile);
    if (downloadedFile == nullptr ||
        !OpenArchiveFromFile(downloadedFile, fileName, 0, 0, &replacementArchive)) {
        replacementArchive = 0;
        if (log != nullptr) {
            log->printf("Failed to open file as archive (%s).", fileName);
        }
        throw OpenFileException();
    }
    // The handle moves to a local so that the member is cleared before extraction starts. If
    // extract throws, the destructor would otherwise close the same archive a second time.
    const ArchiveHandle archive = replacementArchive;
    // The extractor closes the archive when it ends.
    replacementArchive = 0;
    {
        ArchiveExtractor extractor(target, archive, gui, log);
        extractor.extract("");
    }
    gui->setProgress(2, 1.0f);
}

// The manifest URL must be known by now, from the options or from queryLatestVersion. A hook that
// was not installed ends the same way as one that fails.
void SetupWorker::initializeStreaming() {
    const StreamingHooks hooks = StreamingHooksNow();
    if (!hooks.initialize || !hooks.initialize(mfilUrl, settings->getServiceFolder())) {
        if (log != nullptr) {
            log->printf("Failed to initialize streaming from %s.", mfilUrl.c_str());
        }
        throw DownloadFailedException();
    }
}

void SetupWorker::shutdownStreaming() {
    if (StreamingHooks hooks = StreamingHooksNow(); hooks.shutdown) {
        hooks.shutdown();
    }
}

// The hook gets the whole worker and is expected to pass the opened file to adoptDownloadedFile,
// where unpackReplacementSetup looks for it. If there is no download hook, streaming has already
// started and stays up until shutdownStreaming or the destructor.
void SetupWorker::downloadReplacementSetup() {
    const StreamingHooks hooks = StreamingHooksNow();
    initializeStreaming();
    if (!hooks.download) {
        throw DownloadFailedException();
    }
    hooks.download(*this);
}

// The file must already lie in the Client folder, so the Client has to be extracted first. The
// first run replaces the "<locale>" marks; a later run finds none and writes the same text back,
// so a changed locale takes effect only on a freshly extracted file.
void SetupWorker::writeAgentDatabase() {
    const std::string path = settings->getClientFolder() + "/.agent.db";
    if (path.size() >= 1024 || !Korvanta::File::IsPlainFile(path.c_str())) {
        throw ExtractionFailedException();
    }
    std::string text = ReadWholeFile(path);
    if (text.empty()) {
        throw ExtractionFailedException();
    }
    ReplaceAll(&text, "<locale>", settings->getLocale());
    if (!WriteTextFileIfPresent(path, text)) {
        throw ExtractionFailedException();
    }
}

}  // namespace Bootstrapper
