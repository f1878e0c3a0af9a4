// The setup log's file: opening a new time-stamped file, the line format,
// closing and resuming, and the statistics reports it fronts.
#include "setup/SetupLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/string/Printf.h"
#include "core/time/Time.h"
#include "setup/ReportV2.h"

namespace Bootstrapper {
namespace {

namespace File = Korvanta::File;

// Carries the lines of one run from any thread into a single file, with m_lock guarding the file
// handle, the path and the early lines. Public writers take the lock and pass on to
// writeLineLocked, which stamps the line and either writes it, keeps it for a file still to be
// opened, or drops it. Closing keeps the path, so a later resume can append to the same file. The
// report methods do not touch the file; they pass values to ReportV2, which has a lock of its own.
constexpr mode_t kLogFileMode = 0600;
// Runs started in the same millisecond take the names of the milliseconds
// after it; a second's worth of names is tried.
constexpr int32_t kLogNameAttempts = 1000;
// Timestamps count nanoseconds, so adding this once moves a log name on by one millisecond.
constexpr Korvanta::Time::Timestamp kNanosPerMilli = 1000000;
// What is kept of the lines written before the log opens.
constexpr size_t kEarlyLinesKept = 256;

Korvanta::Time::Fields LocalFields(Korvanta::Time::Timestamp local) {
    Korvanta::Time::Fields fields{};
    Korvanta::Time::Split(local, &fields);
    return fields;
}

Korvanta::Time::Fields LocalNow() {
    return LocalFields(Korvanta::Time::UtcToLocal(Korvanta::Time::Now()));
}

// The line of a message at the present local time, cut to the line size.
std::string FormatLine(const char* message) {
    // The time is taken when the line is formatted, so an early line kept in memory shows when it
    // was written and not when the file opened.
    const Korvanta::Time::Fields now = LocalNow();
    char line[SetupLog::kLineSize];
    // The message is an argument and never the format, so percent signs in it stay as they are.
    // Dividing nanoseconds by 1000000 gives 0 to 999: 45600000 becomes "045".
    const int length = Korvanta::String::SNPrintf(
        line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d.%03d - %s%s", now.year, now.month, now.day,
        now.hour, now.minute, now.second, now.nanosecond / 1000000, message ? message : "", "\n");
    // A negative result yields an empty line, and a length beyond the buffer is brought down to
    // the 1023 characters it can hold.
    const size_t count = length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), sizeof line - 1);
    return std::string(line, count);
}

// The log names folders and options of this machine: owner-only, also when
// a resumed log has to be made again.
File::FileHandle* OpenOwnerOnly(const char* path, uint32_t mode) {
    File::FileHandle* handle = nullptr;
    if (!File::Open(path, mode, &handle)) {
        return nullptr;
    }
    // Setting the mode on the open descriptor makes it exact whatever the process umask is, and
    // applies to the very file that was opened.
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
    // Does nothing when no file is open. The block above has to release m_lock first, because
    // closeWith takes it again.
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
    if (!File::IsDirectory(folder)) {
        File::CreateDirectory(folder, true, false);
    }
    // Read once, so that the attempts below step from one fixed start instead of a moving clock.
    const Korvanta::Time::Timestamp start = Korvanta::Time::UtcToLocal(Korvanta::Time::Now());
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_file) {
            File::Close(m_file);
            m_file = nullptr;
        }
        // Exclusive creation makes a name that already exists fail, which is how two runs are kept
        // from sharing a file.
        const uint32_t mode =
            File::kOpenRead | File::kOpenWrite | File::kOpenShare | File::kOpenCreate | File::kOpenExclusive;
        File::FileHandle* handle = nullptr;
        for (int32_t attempt = 0; attempt < kLogNameAttempts; ++attempt) {
            // Split carries over full seconds: a start at 12:00:00.999 gives a name ending in
            // 120000999, and the second attempt one ending in 120001000.
            const Korvanta::Time::Fields at = LocalFields(start + attempt * kNanosPerMilli);
            char name[64];
            Korvanta::String::SNPrintf(name, sizeof name, "Setup-%04d%02d%02d-%02d%02d%02d%03d.log", at.year,
                                       at.month, at.day, at.hour, at.minute, at.second,
                                       at.nanosecond / 1000000);
            char path[File::kFullPathSize * 2];
            Korvanta::Path::Join(path, sizeof path, folder, name);
            // Stored before the outcome is known: the failure message prints it, and resume may
            // try the same path later.
            m_path = path;
            handle = OpenOwnerOnly(path, mode);
            // Only a name another run took already is worth another try.
            if (handle || File::GetPathType(path) == File::kPathMissing) {
                break;
            }
        }
        // Set on failure too, so from here on lines without an open file are dropped and no longer
        // collected.
        m_earlyLinesOver = true;
        if (handle) {
            m_file = handle;
            if (m_settings) {
                char banner[kLineSize];
                Korvanta::String::SNPrintf(
                    banner, sizeof banner, "Korvanta Setup v%d at '%s' for %s %s reporting for duty!",
                    m_settings->getOwnBuildNumber(), m_settings->getBundlePath().c_str(),
                    m_settings->getGameKey().c_str(), m_settings->getLocale().c_str());
                // m_file is already set, so the banner goes straight to the file and stands above
                // the early lines, although their times are older.
                writeLineLocked(banner);
            }
            for (const std::string& line : m_earlyLines) {
                // These lines were stamped and ended by FormatLine when they were kept, so they
                // are written as raw bytes.
                File::WriteSequentialBytes(m_file, line.data(), static_cast<uint32_t>(line.size()));
            }
        } else {
            std::printf("Could not open log file at '%s'. Disabling logging.\n", m_path.c_str());
            std::fflush(stdout);
        }
        m_earlyLines.clear();
    }
    // Runs after the lock is released, because deleteOldLogs logs through writeLine, which takes
    // m_lock itself. The new file is already in the folder and counts among those kept.
    deleteOldLogs(folder, kKeptLogs);
}

int32_t SetupLog::writeLine(const char* message) {
    std::lock_guard<std::mutex> hold(m_lock);
    return writeLineLocked(message);
}

// The caller holds m_lock. closeWith, resume and open use this form because writeLine would lock
// the mutex a second time.
int32_t SetupLog::writeLineLocked(const char* message) {
    if (!m_file) {
        // Before the log opens (the launch manager's start-up writes too),
        // lines are kept for it, with the time they were written.
        if (!m_earlyLinesOver && m_earlyLines.size() < kEarlyLinesKept) {
            m_earlyLines.push_back(FormatLine(message));
        }
        return 0;
    }
    const std::string line = FormatLine(message);
    File::WriteSequentialBytes(m_file, line.data(), static_cast<uint32_t>(line.size()));
    return 0;
}

int32_t SetupLog::printf(const char* format, ...) {
    char message[kLineSize];
    va_list args;
    va_start(args, format);
    // The text is fully expanded here and handed on as plain data, so it is not read as a format
    // again.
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
    // m_path stays set on purpose: resume needs it to find the file again.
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
    // An empty path means open was never reached, so there is no file to go on with.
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
    // The item stays pending after the flush, so later reports carry this code too until another
    // error replaces it.
    ReportV2::AddIntItem("err", code);
    if (text) {
        ReportV2::AddStringItem("errmsg", text);
    }
    ReportV2::Flush();
}

void SetupLog::logError(int32_t code, const char* text, uint32_t flags) {
    // The flags are independent bits: 0x11 both writes the line and reports the error, 0 does
    // neither.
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
    // Only recorded here; the stage travels with the next flush, such as that of reportStatus or
    // reportError.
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
