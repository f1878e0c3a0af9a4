// Manifests for the streaming tests: servers (usually the tests' nginx or
// loopback peers) and one streamed file served below "files/" on each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KvTest {

struct ManifestServer {
    std::string name;
    std::string location;  // the server's base URL
};

struct ManifestFile {
    std::string local;  // the streamed file's path below the base folder
    std::string name;   // its name below "files/" on the servers
    int64_t size;
};

// Writes "manifest.txt" into dir and answers its path.
std::string WriteManifest(const std::filesystem::path& dir, const std::vector<ManifestServer>& servers,
                          const ManifestFile& file);

}  // namespace KvTest
