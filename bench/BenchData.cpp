// Mixed content: about half text, a third binary records, the rest noise
// and sparse data, so that sectors compress from 1x to 10x as real game
// data does.
#include "bench/BenchData.h"

#include <cmath>
#include <cstring>
#include <random>

namespace KvBench {
namespace {

// Makes reproducible test files in memory. MakeMixedFiles seeds one generator and draws sizes,
// kinds and contents from it in turn, so adding or moving a single draw changes all the data after
// it. The Append functions fill a buffer up to a total of size bytes; those that add several bytes
// at a time overshoot and cut the end off.
void AppendText(Bytes& out, size_t size, std::mt19937& random) {
    static const char* const kWords[] = {
        "the",   "archive", "sector", "player", "quest", "item",   "level", "shadow", "river",  "stone",
        "north", "ancient", "of",     "and",    "to",    "a",      "in",    "guard",  "gold",   "dragon",
        "night", "village", "return", "speak",  "with",  "master", "ring",  "fire",   "winter", "blade"};
    while (out.size() < size) {
        // The 30 must match the number of words in kWords.
        const char* word = kWords[random() % 30];
        out.insert(out.end(), word, word + std::strlen(word));
        const uint32_t r = random() % 16;
        // Out of 16 draws, one gives a line end, one a comma and the other 14 a space.
        out.push_back(r == 0 ? '\n' : r == 1 ? ',' : ' ');
    }
    out.resize(size);
}

// Both id and x only grow, id by 1 to 3 and x by less than 10, so neighbouring records share many
// bytes. The noise is below 256 and fills one byte of its four.
void AppendRecords(Bytes& out, size_t size, std::mt19937& random) {
    uint32_t id = random() % 1000;
    float x = 0;
    while (out.size() < size) {
        id += 1 + random() % 3;
        x += float(random() % 1000) / 100.0f;
        const uint16_t flags = uint16_t(random() % 4);
        const uint32_t noise = random() & 0xFF;
        uint8_t record[16];
        std::memcpy(record, &id, 4);
        std::memcpy(record + 4, &x, 4);
        std::memcpy(record + 8, &flags, 2);
        std::memcpy(record + 10, &noise, 4);
        record[14] = 0;
        record[15] = 0;
        out.insert(out.end(), record, record + 16);
    }
    out.resize(size);
}

void AppendNoise(Bytes& out, size_t size, std::mt19937& random) {
    while (out.size() < size) {
        out.push_back(uint8_t(random()));
    }
}

void AppendSparse(Bytes& out, size_t size, std::mt19937& random) {
    while (out.size() < size) {
        // Runs average about 1000 zeros against 100 random bytes.
        const size_t zeros = random() % 2000;
        out.insert(out.end(), zeros, 0);
        const size_t bytes = random() % 200;
        for (size_t i = 0; i < bytes; ++i) {
            out.push_back(uint8_t(random()));
        }
    }
    out.resize(size);
}

}  // namespace

// The last file may carry the total past totalBytes, by less than 1 MiB; a total of zero gives no
// files.
std::vector<BenchFile> MakeMixedFiles(size_t totalBytes, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<BenchFile> files;
    size_t total = 0;
    while (total < totalBytes) {
        // Sizes spread evenly on a log scale from 1 KiB to 1 MiB.
        const double exponent = 10.0 + 10.0 * double(random() % 10000) / 10000.0;
        // A draw of 5000 gives the exponent 15 and so 32768 bytes.
        const size_t size = size_t(std::pow(2.0, exponent));
        BenchFile file;
        file.m_name = "Data\\Bench\\file" + std::to_string(files.size()) + ".bin";
        // Of 20 values, 10 give text, 6 records, 2 noise and 2 sparse data.
        const uint32_t kind = random() % 20;
        file.m_data.reserve(size);
        if (kind < 10) {
            AppendText(file.m_data, size, random);
        } else if (kind < 16) {
            AppendRecords(file.m_data, size, random);
        } else if (kind < 18) {
            AppendNoise(file.m_data, size, random);
        } else {
            AppendSparse(file.m_data, size, random);
        }
        total += size;
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace KvBench
