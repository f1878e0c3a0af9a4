// Where the Agent application lies: the option file beside the caller's
// program ("agentdir=" or "tvrkdir="), the shared data folder, or
// "Apps/Tovrisk/Agent" beside the program; and the port file beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "agent/launcher/AgentLauncher.h"
#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/path/Places.h"
#include "core/string/Compare.h"

namespace Agent {
namespace {

constexpr const char kAgentBundle[] = "/Agent.app";

// Reads a whole file; with rootOnly only a file root owns counts, since
// whoever can write it chooses the program an elevated process starts.
bool ReadWholeFile(const std::string& path, bool rootOnly, std::string* text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (!rootOnly || info.st_uid == 0);
    text->clear();
    char chunk[4096];
    while (ok) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        text->append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

// The value behind key, up to the first line break or the end.
bool FindOptionValue(const std::string& text, const char* key, std::string* value) {
    size_t at = text.find(key);
    if (at == std::string::npos)
        return false;
    at += strlen(key);
    size_t end = text.find_first_of("\r\n", at);
    *value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return true;
}

bool Accept(const std::string& folder, char* buffer, size_t size) {
    std::string candidate = folder + kAgentBundle;
    snprintf(buffer, size, "%s", candidate.c_str());
    return candidate.size() < size && Korvanta::File::IsDirectory(candidate.c_str());
}

}  // namespace

// The option file's name is the search path with its file name's extension
// replaced by "DEBUG": a dot in a folder's name is no extension.
bool AgentLauncher::ReadOptionFile(std::string* folder) {
    const char* name = Korvanta::Path::GetFileName(m_searchPath.c_str());
    const char* dot = strrchr(name, '.');
    if (!dot)
        return false;
    std::string optionPath(m_searchPath.c_str(), static_cast<size_t>(dot - m_searchPath.c_str()) + 1);
    optionPath += "DEBUG";
    std::string text;
    if (!ReadWholeFile(optionPath, geteuid() == 0, &text))
        return false;
    // A NUL ends the text as it would a terminated buffer.
    text.resize(strnlen(text.c_str(), text.size()));
    std::string value;
    if (FindOptionValue(text, "agentdir=", &value)) {
        *folder = value;
        return true;
    }
    if (FindOptionValue(text, "tvrkdir=", &value)) {
        *folder = value + "/Agent";
        return true;
    }
    return false;
}

bool AgentLauncher::FindAgentFolder(char* buffer, size_t size) {
    if (!buffer || size == 0)
        return false;
    buffer[0] = '\0';
    std::string folder;
    if (ReadOptionFile(&folder) && folder.size() < size && Accept(folder, buffer, size))
        return true;
    char shared[Korvanta::File::kPlacePathSize];
    if (!Korvanta::File::GetSharedDataFolder(shared, sizeof(shared)))
        return false;
    char joined[Korvanta::File::kPlacePathSize];
    Korvanta::Path::Join(joined, sizeof(joined), shared, "Tovrisk/Agent");
    if (Accept(joined, buffer, size))
        return true;
    std::string base = m_searchPath;
    if (Korvanta::File::IsPlainFile(base.c_str())) {
        const char* name = Korvanta::Path::GetFileName(base.c_str());
        base.resize(static_cast<size_t>(name - base.c_str()));
    }
    Korvanta::Path::Join(joined, sizeof(joined), base.c_str(), "Apps/Tovrisk/Agent");
    return Accept(joined, buffer, size);
}

int32_t AgentLauncher::ReadPort() {
    char found[2048];
    if (!FindAgentFolder(found, sizeof(found)))
        return kDefaultAgentPort;
    std::string portFile = found;
    size_t dot = portFile.rfind('.');
    portFile.replace(dot, std::string::npos, ".dat");
    std::string text;
    if (!ReadWholeFile(portFile, false, &text) || text.empty())
        return kDefaultAgentPort;
    long value = strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t BranchModeOf(const std::string& branchName) {
    if (Korvanta::String::EqualNoCase(branchName.c_str(), "beta"))
        return kBranchBeta;
    if (Korvanta::String::EqualNoCase(branchName.c_str(), "ptr"))
        return kBranchPtr;
    return kBranchRetail;
}

const std::string& GetOwnFolder() {
    static const std::string folder = [] {
        char directory[Korvanta::File::kPlacePathSize] = "";
        Korvanta::File::GetMainBundleDirectory(directory, sizeof(directory));
        std::string text = directory;
        for (char& c : text)
            if (c == '\\')
                c = '/';
        if (!text.empty() && text.back() == '/')
            text.pop_back();
        size_t slash = text.rfind('/');
        if (slash != std::string::npos)
            text.resize(slash);
        return text;
    }();
    return folder;
}

}  // namespace Agent
