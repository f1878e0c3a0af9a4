// Finding running processes by the bundle their executable lies in (or the
// executable itself outside a bundle): names are compared whole (without regard to case), never by prefix, so
// that "Agent.app" is not found in "Agent.app.old".
#include "core/path/Path.h"
#include "core/process/Process.h"
#include "core/string/Compare.h"
#include "platform/Bundle.h"
#include "platform/ProcessTable.h"

#include <strings.h>
#include <cstring>

namespace Korvanta::Process {
namespace {

std::string ForwardSlashes(const char* text) {
    std::string copy(strlen(text) + 1, '\0');
    Path::ToForwardSlashes(text, copy.data(), copy.size());
    copy.pop_back();
    return copy;
}

std::string FileName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// Where a process runs from: its bundle, or for a program outside any
// bundle the executable itself (never its folder, which would make every
// path below that folder look like a running bundle).
std::string BundleLocation(const std::string& executable) {
    std::string bundle = Platform::BundlePathForExecutable(executable);
    std::string inside = bundle + "/Contents/MacOS/";
    return executable.compare(0, inside.size(), inside) == 0 ? bundle : executable;
}

// The path is the bundle itself or lies inside it.
bool IsWithin(const std::string& path, const std::string& bundle) {
    if (bundle.empty() || path.size() < bundle.size() ||
        strncasecmp(path.c_str(), bundle.c_str(), bundle.size()) != 0)
        return false;
    return path.size() == bundle.size() || path[bundle.size()] == '/';
}

}  // namespace

bool EnumerateByBundleName(const char* name, ProcessFunction function, void* context) {
    if (!name || !function)
        return false;
    std::string wanted = ForwardSlashes(name);
    std::vector<Platform::ProcessExecutable> processes;
    if (!Platform::ListProcessExecutables(&processes))
        return false;
    for (const Platform::ProcessExecutable& process : processes) {
        std::string bundle = BundleLocation(process.m_executable);
        if (String::EqualNoCase(FileName(bundle).c_str(), wanted.c_str()))
            function(process.m_pid, bundle.c_str(), context);
    }
    return true;
}

bool IsRunningByBundlePath(const char* path, bool byName) {
    if (!path)
        return false;
    std::string given = ForwardSlashes(path);
    std::vector<Platform::ProcessExecutable> processes;
    if (!Platform::ListProcessExecutables(&processes))
        return false;
    for (const Platform::ProcessExecutable& process : processes) {
        std::string bundle = BundleLocation(process.m_executable);
        if (byName && String::EqualNoCase(given.c_str(), FileName(bundle).c_str()))
            return true;
        if (IsWithin(given, bundle))
            return true;
    }
    return false;
}

}  // namespace Korvanta::Process
