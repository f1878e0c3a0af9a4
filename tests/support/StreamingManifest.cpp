// The manifest text of the streaming tests: version 2, every server allowed
// to be deactivated after two tries, one server path "files/".
#include "tests/support/StreamingManifest.h"

#include <fstream>

namespace KvTest {

std::string WriteManifest(const std::filesystem::path& dir, const std::vector<ManifestServer>& servers,
                          const ManifestFile& file) {
    std::string text = "version=2\r\n";
    for (const ManifestServer& server : servers) {
        text += "server=" + server.name + "\r\n\tlocation=" + server.location +
                "\r\n\tcandeactivate=1\r\n\tmaxretry=2\r\n";
    }
    text += "serverpath=sp\r\n\tpath=files/\r\n";
    text += "file=" + file.local + "\r\n\tname=" + file.name + "\r\n\tsize=" + std::to_string(file.size) +
            "\r\n\tpath=sp\r\n";
    const std::string path = (dir / "manifest.txt").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace KvTest
