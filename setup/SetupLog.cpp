// The setup log's file: opening a new time-stamped file, the line format,
// closing and resuming, and the statistics reports it fronts.
#include "setup/SetupLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/string/Printf.h"
#include "core/time/Time.h"
#include "setup/ReportV2.h"

namespace Bootstrapper {
namespace {

namespace File = Korvanta::File;

constexpr mode_t kLogFileMode = 0600;

Korvanta::Time::Fields LocalNow() {
    Korvanta::Time::Fields fields{};
    Korvanta::Time::Split(Korvanta::Time::UtcToLocal(Korvanta::Time::Now()), &fields);
    return fields;
}

// The log names folders and options of this machine: owner-only, also when
// a resumed log has to be made again.
File::FileHandle* OpenOwnerOnly(const char* path, uint32_t mode) {
    File::FileHandle* handle = nullptr;
    if (!File::Open(path, mode, &handle)) {
        return nullptr;
    }
    if (handle->m_descriptor >= 0) {
        fchmod(handle->m_descriptor, kLogFileMode);
    }
    return handle;
}

}  // namespace

SetupLog::~SetupLog() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_settings = nullptr;
    }
    closeWith("Closing logs.");
}

void SetupLog::initStats(SetupLogSettings* settings) {
    m_settings = settings;
    if (!settings) {
        return;
    }
    char version[50];
    Korvanta::String::SNPrintf(version, sizeof version, "%d", settings->getOwnBuildNumber());
    ReportV2::Initialize(settings->getGameKey().c_str(), version, settings->getLocale().c_str());
}

void SetupLog::open(const char* folder) {
    const Korvanta::Time::Fields now = LocalNow();
    char name[64];
    Korvanta::String::SNPrintf(name, sizeof name, "Setup-%04d%02d%02d-%02d%02d%02d%03d.log", now.year,
                               now.month, now.day, now.hour, now.minute, now.second,
                               now.nanosecond / 1000000);
    if (!File::IsDirectory(folder)) {
        File::CreateDirectory(folder, true, false);
    }
    char path[File::kFullPathSize * 2];
    Korvanta::Path::Join(path, sizeof path, folder, name);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_file) {
            File::Close(m_file);
            m_file = nullptr;
        }
        m_path = path;
        const uint32_t mode =
            File::kOpenRead | File::kOpenWrite | File::kOpenShare | File::kOpenCreate | File::kOpenExclusive;
        if (File::FileHandle* handle = OpenOwnerOnly(path, mode)) {
            m_file = handle;
            if (m_settings) {
                char banner[kLineSize];
                Korvanta::String::SNPrintf(
                    banner, sizeof banner, "Korvanta Setup v%d at '%s' for %s %s reporting for duty!",
                    m_settings->getOwnBuildNumber(), m_settings->getBundlePath().c_str(),
                    m_settings->getGameKey().c_str(), m_settings->getLocale().c_str());
                writeLineLocked(banner);
            }
        } else {
            std::printf("Could not open log file at '%s'. Disabling logging.\n", path);
            std::fflush(stdout);
        }
    }
    deleteOldLogs(folder, kKeptLogs);
}

int32_t SetupLog::writeLine(const char* message) {
    std::lock_guard<std::mutex> hold(m_lock);
    return writeLineLocked(message);
}

int32_t SetupLog::writeLineLocked(const char* message) {
    if (!m_file) {
        return 0;
    }
    const Korvanta::Time::Fields now = LocalNow();
    char line[kLineSize];
    const int length = Korvanta::String::SNPrintf(
        line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d.%03d - %s%s", now.year, now.month, now.day,
        now.hour, now.minute, now.second, now.nanosecond / 1000000, message ? message : "", "\n");
    const uint32_t count =
        length < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(length), sizeof line - 1);
    File::WriteSequentialBytes(m_file, line, count);
    return 0;
}

int32_t SetupLog::printf(const char* format, ...) {
    char message[kLineSize];
    va_list args;
    va_start(args, format);
    Korvanta::String::PlainVSNPrintf(message, sizeof message, format, args);
    va_end(args);
    return writeLine(message);
}

int32_t SetupLog::writeCodedLine(int32_t /*code*/, const char* message) {
    return writeLine(message);
}

void SetupLog::closeWith(const char* message) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_file) {
        return;
    }
    writeLineLocked(message);
    File::Close(m_file);
    m_file = nullptr;
}

void SetupLog::resume(const char* message) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file) {
        char line[kLineSize];
        Korvanta::String::SNPrintf(line, sizeof line,
                                   "Resume logging requested for '%s', but already resumed.",
                                   message ? message : "");
        writeLineLocked(line);
        return;
    }
    if (m_path.empty()) {
        return;
    }
    const uint32_t mode = File::kOpenRead | File::kOpenWrite | File::kOpenShare | File::kOpenAppend;
    if (File::FileHandle* handle = OpenOwnerOnly(m_path.c_str(), mode)) {
        m_file = handle;
        writeLineLocked(message);
    }
}

void SetupLog::reportError(int32_t code, const char* text) {
    ReportV2::AddIntItem("err", code);
    if (text) {
        ReportV2::AddStringItem("errmsg", text);
    }
    ReportV2::Flush();
}

void SetupLog::logError(int32_t code, const char* text, uint32_t flags) {
    if (flags & kLogWriteLine) {
        writeLine(text);
    }
    if (flags & kLogReportError) {
        reportError(code, text);
    }
}

void SetupLog::reportStatus(const char* name) {
    ReportV2::AddStringItem("sta", name);
    ReportV2::Flush();
}

void SetupLog::reportStage(int32_t stage) {
    ReportV2::AddIntItem("stg", stage);
}

bool SetupLog::isOpen() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_file != nullptr;
}

std::string SetupLog::path() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_path;
}

}  // namespace Bootstrapper
