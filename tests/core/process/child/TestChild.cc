// The child program the process tests start. Options, in any order:
// --args-file F   writes every argument after the program to F, each
//                 followed by a NUL byte (first, before anything else)
// --print N       prints N lines "line <i>" to standard output
// --sleep-ms N    sleeps N milliseconds
// --exit N        ends with exit code N (0 otherwise)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    int exitCode = 0;
    long printLines = 0;
    long sleepMs = 0;
    const char* argsFile = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--args-file") == 0)
            argsFile = argv[i + 1];
        if (strcmp(argv[i], "--print") == 0)
            printLines = strtol(argv[i + 1], nullptr, 10);
        if (strcmp(argv[i], "--sleep-ms") == 0)
            sleepMs = strtol(argv[i + 1], nullptr, 10);
        if (strcmp(argv[i], "--exit") == 0)
            exitCode = static_cast<int>(strtol(argv[i + 1], nullptr, 10));
    }
    if (argsFile) {
        // Written to a side name and renamed, so a reader never sees half of it.
        std::string partial = std::string(argsFile) + ".part";
        FILE* out = fopen(partial.c_str(), "wb");
        if (!out)
            return 120;
        for (int i = 1; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, out);
        fclose(out);
        if (rename(partial.c_str(), argsFile) != 0)
            return 121;
    }
    for (long i = 0; i < printLines; ++i) printf("line %ld\n", i);
    fflush(stdout);
    if (sleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    return exitCode;
}
