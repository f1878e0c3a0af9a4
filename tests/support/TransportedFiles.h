// Writes a file in the servers' transported form for tests: the data cut
// into blocks of md5size bytes, each followed by its MD5 as 32 lower-case
// hexadecimal characters, the stream cut into parts "<path>.<n>" of
// splitsize data bytes each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KvTest {

// The MD5 of the bytes as 32 lower-case hexadecimal characters.
std::string Md5Text(const std::string& bytes);

// The physical stream of the data (blocks and digests), not yet cut.
std::string TransportedStream(const std::string& data, int32_t md5size);

// Writes the parts below folder as "<name>.<n>"; answers how many.
int WriteTransportedFile(const std::string& folder, const std::string& name, const std::string& data,
                         int32_t md5size, int32_t splitsize);

// Deterministic bytes for file contents.
std::string PatternBytes(size_t size, uint32_t seed);

}  // namespace KvTest
