// SetupLog: the human-readable log of one run, written to a new time-stamped
// file in the log folder (owner-only), the newest ten such files kept; and
// the front end through which the setup reports errors, statuses and stage
// numbers to the statistics.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/file/FileHandle.h"
#include "setup/SetupLogSettings.h"

namespace Bootstrapper {

// logError flags.
constexpr uint32_t kLogWriteLine = 0x1;
constexpr uint32_t kLogReportError = 0x10;

class SetupLog {
public:
    static constexpr int32_t kKeptLogs = 10;
    static constexpr size_t kLineSize = 1024;

    SetupLog() = default;
    ~SetupLog();
    SetupLog(const SetupLog&) = delete;
    SetupLog& operator=(const SetupLog&) = delete;

    // Keeps the settings (not owned) and starts the statistics with the game
    // key, the own build number and the locale.
    void initStats(SetupLogSettings* settings);
    // Opens a new log file in the folder (named after the first millisecond
    // from now whose name no other run took), writes the banner and the
    // lines written before it opened, and deletes the oldest logs beyond
    // ten; a failure only leaves logging off.
    void open(const char* folder);
    // One line behind the local time; before the first open it is kept for
    // the file, afterwards nothing while no file is open.
    int32_t writeLine(const char* message);
    int32_t printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int32_t writeCodedLine(int32_t code, const char* message);
    void closeWith(const char* message);
    void resume(const char* message);
    // Deletes the oldest "*.log" files of the folder until `keep` remain,
    // in byte order of their names, logging each deletion first.
    void deleteOldLogs(const char* folder, int32_t keep);

    void reportError(int32_t code, const char* text);
    void logError(int32_t code, const char* text, uint32_t flags);
    void reportStatus(const char* name);
    void reportStage(int32_t stage);

    bool isOpen() const;
    std::string path() const;

private:
    int32_t writeLineLocked(const char* message);

    mutable std::mutex m_lock;
    Korvanta::File::FileHandle* m_file = nullptr;
    std::string m_path;
    SetupLogSettings* m_settings = nullptr;
    std::vector<std::string> m_earlyLines;
    bool m_earlyLinesOver = false;
};

}  // namespace Bootstrapper
