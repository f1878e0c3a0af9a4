// Launching: choose between the elevated launch, the task launch and the
// application launch, start the child with an argument vector and hand it
// to a monitor; and the wrappers that launch without a result record.
#include "core/file/File.h"
#include "core/process/Process.h"
#include "platform/Elevation.h"
#include "platform/TaskLaunch.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Korvanta::Process {
namespace {

// Each launch turns the given path into an executable file, picks one of three ways to start it,
// and passes the child either to a monitor or, when the caller gave no result record, to
// background reaping. The order of choice is fixed: elevation first, then the task bit, then an
// already running instance, then a new application. A caller's result record is shared with the
// monitor thread, so state and process id are written before StartMonitor. The wrappers at the end
// keep that record on their own stack and therefore call StopMonitor before they return.
constexpr size_t kMaxPathLength = 1023;

// The program a path names: the file itself, or a bundle's executable
// "<bundle>/Contents/MacOS/<bundle name without .app>". "" when neither.
std::string FindExecutable(const std::string& path) {
    uint32_t type = File::GetPathType(path.c_str());
    if (type == File::kPathFile)
        return path;
    if (type != File::kPathDirectory)
        return "";
    // For "/Apps/Foo.app/" the trailing slash goes first, or the name after the last slash would
    // be empty; "Foo.app" then loses its suffix and the result is
    // "/Apps/Foo.app/Contents/MacOS/Foo".
    std::string bundle = path;
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    std::string name = bundle.substr(bundle.find_last_of('/') + 1);
    // The size test leaves a folder named just ".app" with its name, since cutting it would leave
    // nothing to look for.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
        name.resize(name.size() - 4);
    std::string executable = bundle + "/Contents/MacOS/" + name;
    return File::GetPathType(executable.c_str()) == File::kPathFile ? executable : "";
}

bool LaunchElevated(const std::string& executable, const LaunchOptions& options, LaunchResult* result) {
    std::vector<std::string> pieces;
    SplitArguments(options, &pieces);
    // Pieces are counted after the split, so one string with 49 line breaks between words makes 50
    // pieces and is refused before anything starts.
    if (pieces.size() > kMaxElevatedArguments) {
        if (result)
            result->m_error = kErrorArguments;
        return false;
    }
    // The helper that elevates must not look the program up: give it the
    // absolute path.
    char absolute[1024];
    if (!File::GetAbsolutePath(executable.c_str(), absolute, sizeof(absolute), true)) {
        if (result)
            result->m_error = kErrorAuthorization;
        return false;
    }
    pid_t pid = -1;
    int output = -1;
    Platform::Elevator::Outcome outcome =
        Platform::GetElevator().Launch(absolute, pieces, options.m_wait, &pid, &output);
    if (outcome != Platform::Elevator::Outcome::Started) {
        if (result)
            result->m_error =
                outcome == Platform::Elevator::Outcome::Denied ? kErrorDenied : kErrorAuthorization;
        return false;
    }
    // The pid is not watched, so m_exitStatus is left alone for an elevated child; with m_wait the
    // monitor takes the closing of the output as the end.
    MonitoredChild child{pid, false, output};
    // With no record there is no monitor to take over the descriptor and the pid, so both are
    // disposed of here; otherwise the descriptor would stay open and the ended helper would remain
    // a zombie.
    if (!result) {
        if (output >= 0)
            close(output);
        Platform::ReapInBackground(pid);
        return true;
    }
    // The process started is the elevating helper's, not the program's own:
    // no process id is reported.
    result->m_state = kStateRunning;
    StartMonitor(child, &options, result);
    return true;
}

// Shared by the task and application launches. On failure it leaves the result untouched, so the
// caller decides which error to report.
bool Start(const Platform::SpawnRequest& request, const LaunchOptions& options, LaunchResult* result) {
    pid_t pid = Platform::SpawnTask(request);
    if (pid <= 0)
        return false;
    if (!result) {
        Platform::ReapInBackground(pid);
        return true;
    }
    // The id must be set before StartMonitor, which puts it in the thread's name, and the state
    // too, because a quick child could end at once and a later write would cover kStateEnded. With
    // m_wait, StartMonitor joins the monitor thread, so the state may already be kStateEnded on
    // return.
    result->m_processId = pid;
    result->m_state = kStateRunning;
    StartMonitor(MonitoredChild{pid, true, -1}, &options, result);
    return true;
}

}  // namespace

// Appends to pieces without clearing it. For "a\n\nb" the cuts are 0 to 1, an empty one at 2 that
// is dropped, and 3 to 4, giving "a" and "b". The answer is true for every input.
bool SplitArguments(const LaunchOptions& options, std::vector<std::string>* pieces) {
    for (const std::string& text : options.m_arguments) {
        size_t start = 0;
        // Start may equal the size after a trailing line break; that last pass finds an empty
        // piece, and end + 1 then passes the size and ends the loop.
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                pieces->push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    return true;
}

bool LaunchTask(const std::string& executable, const LaunchOptions& options, LaunchResult* result) {
    Platform::SpawnRequest request;
    request.m_executable = executable;
    request.m_workingDirectory = options.m_currentDirectory;
    SplitArguments(options, &request.m_arguments);
    if (Start(request, options, result))
        return true;
    if (result)
        result->m_error = kErrorAuthorization;
    return false;
}

bool Launch(const char* path, const LaunchOptions& options, LaunchResult* result) {
    if (result) {
        result->m_state = kStateNotStarted;
        result->m_error = kErrorNone;
    }
    // A cut path would name another program: a longer one names none.
    std::string executable;
    // The limit applies to the path as given; the executable built from a bundle path can be
    // longer.
    if (path && *path && strlen(path) <= kMaxPathLength) {
        std::string given = path;
        // The conversion works in place, hence the copy of the caller's constant text.
        File::ConvertBackslashes(given.data());
        executable = FindExecutable(given);
    }
    if (executable.empty()) {
        if (result)
            result->m_error = kErrorNoProgram;
        return false;
    }
    // kElevateWhenRoot is the default mode, so a process running as root takes this branch unless
    // the options say otherwise. The working directory and m_allowExistingInstance play no part in
    // it.
    if (options.m_elevationMode == kElevate || (options.m_elevationMode == kElevateWhenRoot && IsRoot()))
        return LaunchElevated(executable, options, result);
    if (options.m_optionBits & kLaunchAsTask)
        return LaunchTask(executable, options, result);
    if (options.m_allowExistingInstance) {
        char canonical[PATH_MAX];
        // The lookup gets the path with links resolved; if it cannot be resolved, -1 leads on to a
        // normal start.
        int32_t running = realpath(executable.c_str(), canonical) ? FindInstance(canonical) : -1;
        if (running > 0) {
            // The running instance is reported as if just started, but the new arguments do not
            // reach it.
            if (result) {
                result->m_processId = running;
                result->m_state = kStateRunning;
                StartMonitor(MonitoredChild{running, true, -1}, &options, result);
            }
            return true;
        }
    }
    // An application gets each argument string whole and starts in the
    // launcher's folder.
    Platform::SpawnRequest request;
    request.m_executable = executable;
    request.m_arguments = options.m_arguments;
    return Start(request, options, result);
}

// A null argument becomes an empty one so that the later ones keep their positions. With a count
// of 0 the array is not read and may be null.
bool LaunchWithArguments(const char* path, int argumentCount, const char* const* arguments,
                         ExitFunction exitFunction, void* context, bool allowExisting, int32_t* outProcessId,
                         bool wait) {
    LaunchOptions options;
    for (int i = 0; i < argumentCount; ++i) options.m_arguments.push_back(arguments[i] ? arguments[i] : "");
    options.m_wait = wait;
    options.m_allowExistingInstance = allowExisting;
    options.m_exitFunction = exitFunction;
    options.m_exitContext = context;
    LaunchResult result;
    bool started = Launch(path, options, &result);
    // The monitor writes into the local result, so its thread must be finished before this
    // function returns. If the child is still running then, the monitor leaves it to background
    // reaping.
    StopMonitor(&result);
    // Written on failure too: the id stays -1 when nothing was started, and also after an elevated
    // launch.
    if (outProcessId)
        *outProcessId = result.m_processId;
    return started;
}

bool LaunchSimple(const char* path, ExitFunction exitFunction, void* context, bool allowExisting,
                  int32_t* outProcessId) {
    return LaunchWithArguments(path, 0, nullptr, exitFunction, context, allowExisting, outProcessId, false);
}

// Cuts the text here because an application launch would pass it on whole: "x\ny" becomes two
// arguments, and null or empty text becomes none.
bool LaunchWithArgumentText(const char* path, const char* text, ExitFunction exitFunction, void* context,
                            bool allowExisting, int32_t* outProcessId, bool wait) {
    LaunchOptions split;
    split.m_arguments.push_back(text ? text : "");
    std::vector<std::string> pieces;
    SplitArguments(split, &pieces);
    std::vector<const char*> arguments;
    // These pointers lead into pieces, which must not change until the call below has copied the
    // texts.
    for (const std::string& piece : pieces) arguments.push_back(piece.c_str());
    return LaunchWithArguments(path, static_cast<int>(arguments.size()), arguments.data(), exitFunction,
                               context, allowExisting, outProcessId, wait);
}

}  // namespace Korvanta::Process
