// Keeping the newest setup logs: every "*.log" file of the log folder
// counts, and the oldest names in byte order go first.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/string/Printf.h"
#include "setup/SetupLog.h"

namespace Bootstrapper {
namespace {

// Picks the log names of one folder and removes the surplus. This callback adds each matching
// entry to the vector passed as context, and deleteOldLogs sorts and deletes. Only the text after
// the last dot counts, in exact case: "a.log" matches, "a.log.gz" and "a.LOG" do not.
bool CollectLogName(const Korvanta::File::DirEntry* entry) {
    if (!entry->m_isDirectory) {
        const char* dot = std::strrchr(entry->m_name, '.');
        if (dot && std::strcmp(dot + 1, "log") == 0) {
            static_cast<std::vector<std::string>*>(entry->m_context)->push_back(entry->m_name);
        }
    }
    return true;
}

}  // namespace

void SetupLog::deleteOldLogs(const char* folder, int32_t keep) {
    std::vector<std::string> names;
    Korvanta::File::ProcessDirFast(folder, &names, &CollectLogName, true);
    // Returning here also keeps the unsigned subtraction below from wrapping.
    if (keep < 0 || names.size() <= static_cast<size_t>(keep)) {
        return;
    }
    std::sort(names.begin(), names.end());
    const size_t surplus = names.size() - static_cast<size_t>(keep);
    // With 13 names and keep 10 the surplus is 3, so indexes 0 to 2 go.
    for (size_t i = 0; i < surplus; ++i) {
        char line[kLineSize];
        Korvanta::String::SNPrintf(line, sizeof line, "Deleting old log file '%s'", names[i].c_str());
        writeLine(line);
        char path[Korvanta::File::kFullPathSize * 2];
        Korvanta::Path::Join(path, sizeof path, folder, names[i].c_str());
        Korvanta::File::Delete(path);
    }
}

}  // namespace Bootstrapper
