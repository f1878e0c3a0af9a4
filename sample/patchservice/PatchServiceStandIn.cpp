// A stand-in for the patch service on 127.0.0.1: every POST is answered with
// a newer setup build and the manifest URL it downloads from, for each
// edition's setup product, so the setup's self-update can be tried locally.
// Usage: kv_patch_service_standin --manifest URL --build N [--port P]
//        [--url-file PATH]; port 0 (the default) lets the kernel choose.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

struct Options {
    std::string manifest;
    long build = 0;
    int port = 0;
    std::string urlFile;
};

// The URL goes into the answer's XML as it is, so it may hold nothing
// that XML would read as markup.
bool IsPlainUrl(const std::string& url) {
    return url.rfind("http://", 0) == 0 && url.find_first_of("&<>\"' \t\r\n;") == std::string::npos;
}

// Values of the setup product's record: the download location, two values
// the setup ignores, the build number.
std::string Answer(const Options& options) {
    const std::string values = options.manifest + ";-;-;" + std::to_string(options.build);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<version>\n";
    for (const char* product : {"QZNR", "QZNB", "QZNT"}) {
        xml += std::string("<record program=\"") + product + "\" component=\"Mac\">" + values + "</record>\n";
    }
    xml += "</version>\n";
    return xml;
}

bool ParseNumber(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        long number = 0;
        if (name == "--manifest") {
            options->manifest = value;
        } else if (name == "--build" && ParseNumber(value, 1, 0x7FFFFFFF, &number)) {
            options->build = number;
        } else if (name == "--port" && ParseNumber(value, 0, 65535, &number)) {
            options->port = int(number);
        } else if (name == "--url-file") {
            options->urlFile = value;
        } else {
            return false;
        }
    }
    return IsPlainUrl(options->manifest) && options->build > 0;
}

// Written beside and renamed, so a reader never sees half a URL.
bool WriteUrlFile(const std::string& path, const std::string& url) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << url << "\n";
        if (!out) {
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: %s --manifest http://URL --build N [--port P] [--url-file PATH]\n",
                     argv[0]);
        return 2;
    }
    // The signals end the server; they are taken by sigwait alone.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    const std::string answer = Answer(options);
    server.Post(".*", [&answer](const httplib::Request& request, httplib::Response& response) {
        std::fprintf(stderr, "patch-service stand-in: answered %s\n", request.path.c_str());
        response.set_content(answer, "text/xml");
    });
    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "patch-service stand-in: cannot listen on 127.0.0.1\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/patch";
    if (!options.urlFile.empty() && !WriteUrlFile(options.urlFile, url)) {
        std::fprintf(stderr, "patch-service stand-in: cannot write %s\n", options.urlFile.c_str());
        return 1;
    }
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);

    std::thread listener([&server] { server.listen_after_bind(); });
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    listener.join();
    return 0;
}
