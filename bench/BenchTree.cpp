// Generated trees on disk, and the tools run beside the library.
#include "bench/BenchTree.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace KvBench {

// Both halves prepare or run the other side of a comparison: one spreads generated files over at
// most 40 folders, so that file 83 becomes Client/d3/f83.bin, and the other starts a program as a
// child process. The names come back in the order of the files, so callers can match them by
// index. Failures to write throw, while a tool's failure is left to the caller as a status.
std::vector<std::string> WriteTree(const std::filesystem::path& root, const std::vector<BenchFile>& files) {
    std::vector<std::string> names;
    for (size_t i = 0; i < files.size(); ++i) {
        names.push_back("Client/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".bin");
        const std::filesystem::path path = root / names.back();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(files[i].m_data.data()), std::streamsize(files[i].m_data.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    return names;
}

int RunTool(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        // Reached when execvp fails. _exit leaves the parent's buffered output and exit handlers,
        // copied by fork, alone.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return 127;
    }
    // A child ended by a signal has no exit status and answers -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace KvBench
