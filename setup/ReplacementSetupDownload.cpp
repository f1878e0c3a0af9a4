// The replacement setup's download: the streamed per-game setup archive made
// local one block at a time with the progress bar following, and refused
// unless every block arrived and the archive carries a valid strong
// signature under the default (built-in) key.
#include "setup/ReplacementSetupDownload.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "archive/ArcFile.h"
#include "core/iostack/HArcFile.h"
#include "setup/BootstrapperException.h"
#include "setup/SetupWorker.h"
#include "streaming/Streaming.h"

namespace Bootstrapper {
namespace {

void LogLine(SetupLog* log, const char* text) {
    if (log != nullptr) {
        log->writeLine(text);
    }
}

// Fetches [offset, offset + length) unless it is local. A request that was
// abandoned also answers true, so only the status "complete" counts.
bool MakeBlockLocal(Korvanta::File::FileHandle* entry, int64_t offset, int64_t length) {
    if (Korvanta::Streaming::IsRangeLocal(entry, offset, length)) {
        return true;
    }
    int32_t status = 0;  // left alone when the range turned local meanwhile
    return Korvanta::Streaming::MakeRangeLocalSync(entry, offset, length, &status, 0) && status == 0;
}

// Downloaded code runs only when it is signed with the default key.
bool IsSignedArchive(HArcFile* file) {
    ArchiveHandle archive = 0;
    if (!OpenArchiveFromFile(file, HArcFileAccessors::GetFileName(file), 0, 0, &archive)) {
        return false;
    }
    int32_t result = kArcFileAuthNotChecked;
    const bool signedArchive =
        ArcFileAuthenticateArchiveEx(archive, &result, nullptr, 0, nullptr, 0, nullptr) &&
        result == kArcFileAuthAuthenticated;
    ArcFileCloseArchive(archive);
    return signedArchive;
}

}  // namespace

void DownloadReplacementSetup(SetupWorker& worker) {
    UiController* gui = worker.getUi();
    SetupLog* log = worker.getLog();
    const std::string& path = worker.getSettings()->getPerGameSetupArchivePath();

    worker.adoptDownloadedFile(nullptr);
    HArcFile* file = nullptr;
    if (ArcFileOpenFile(0, path.c_str(), 9, &file) != kOpenedDiskFile || file == nullptr) {
        HArcFile::Release(file);
        if (log != nullptr) {
            log->printf("Failed to open file or preallocate space for %s.", path.c_str());
        }
        throw OpenFileException();
    }
    worker.adoptDownloadedFile(file);

    const int64_t size = std::max<int64_t>(HArcFile::GetSize(file), 0);
    const int64_t block = Korvanta::Streaming::StreamingGlobals::GetBlockSize();
    Korvanta::File::FileHandle* entry = HArcFileAccessors::GetStorageEntry(file);
    int64_t done = 0;
    bool complete = true;
    bool cancelled = false;
    for (;;) {
        if (gui->isCancelled()) {
            cancelled = true;
            break;
        }
        if (done == size) {
            break;
        }
        const int64_t length = std::min(block, size - done);
        if (!MakeBlockLocal(entry, done, length)) {
            complete = false;
            break;
        }
        done += length;
        gui->setProgress(gui->getStage(),
                         static_cast<float>(static_cast<double>(done) / static_cast<double>(size)));
    }
    if (!complete) {
        LogLine(log, "Failed to download replacement Setup executable.");
        worker.adoptDownloadedFile(nullptr);
        throw DownloadFailedException();
    }
    if (cancelled) {
        // Cancelled: nothing unverified stays for the unpacking.
        worker.adoptDownloadedFile(nullptr);
        return;
    }
    if (!IsSignedArchive(file)) {
        LogLine(log, "The downloaded replacement Setup failed its signature check.");
        worker.adoptDownloadedFile(nullptr);
        // Refused bytes are not kept as present: the next run fetches the
        // file afresh.
        Korvanta::Streaming::DropStreamedFile(path.c_str());
        throw DownloadFailedException();
    }
    if (log != nullptr) {
        log->printf("Downloaded the replacement Setup (%lld bytes); its signature is valid.",
                    static_cast<long long>(size));
    }
}

void InstallReplacementSetupDownload() {
    SetupWorker::SetStreamingHooks(SetupWorker::StreamingHooks{
        [](const std::string& manifestUrl, const std::string& baseFolder) {
            return Korvanta::Streaming::InitializeStreaming(manifestUrl.c_str(), baseFolder.c_str(), nullptr,
                                                            nullptr);
        },
        [] { Korvanta::Streaming::ShutdownStreaming(); },
        DownloadReplacementSetup,
    });
}

}  // namespace Bootstrapper
