// The transported-file writer of the tests, from the layout alone.
#include "tests/support/TransportedFiles.h"

#include <filesystem>
#include <fstream>

#include "core/hash/MD5.h"

namespace KvTest {

// Turns test data into numbered part files with a digest text after each block.
// WriteTransportedFile has TransportedStream build the whole stream, which calls Md5Text per
// block, and then cuts it by physical size. PatternBytes supplies repeatable contents.
std::string Md5Text(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : Korvanta::Hash::MD5DigestValue(bytes.data(), bytes.size())) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

// The last block may be short: 10 bytes with md5size 4 give blocks of 4, 4 and 2 and a stream of
// 10 + 3 * 32 = 106 bytes. md5size must be above zero for the loop to advance.
std::string TransportedStream(const std::string& data, int32_t md5size) {
    std::string stream;
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(md5size)) {
        std::string block = data.substr(at, static_cast<size_t>(md5size));
        stream += block + Md5Text(block);
    }
    return stream;
}

int WriteTransportedFile(const std::string& folder, const std::string& name, const std::string& data,
                         int32_t md5size, int32_t splitsize) {
    std::string stream = TransportedStream(data, md5size);
    // A part holds its data and their digests: splitsize 8 and md5size 4 give 8 + 32 * 2 = 72
    // bytes. Cuts fall behind a digest when splitsize is a multiple of md5size. Empty data writes
    // no part and answers 0.
    size_t partSize = static_cast<size_t>(splitsize) + 32 * static_cast<size_t>(splitsize / md5size);
    int count = 0;
    for (size_t at = 0; at < stream.size(); at += partSize, ++count) {
        std::filesystem::path path = std::filesystem::path(folder) / (name + "." + std::to_string(count));
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << stream.substr(at, partSize);
    }
    return count;
}

std::string PatternBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // The middle bits are taken because the lowest bits of such a generator repeat after a few
        // steps.
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

}  // namespace KvTest
