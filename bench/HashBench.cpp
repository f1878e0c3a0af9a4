// Hashes against the libraries of the field: MD5 and SHA-1 against
// OpenSSL's EVP digests, Adler-32 and CRC-32 against libdeflate's, and
// lookup3 against the published hashlittle, over short names and a long
// buffer.
#include <libdeflate.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench/Benches.h"
#include "bench/PlainLookup3.h"
#include "core/hash/Checksums.h"
#include "core/hash/Lookup3.h"
#include "core/hash/MD5.h"
#include "core/hash/SHA1.h"

namespace KvBench {
namespace {

// Two kinds of input are hashed: one random buffer, cut into equal pieces for the digests and
// checksums and taken whole for lookup3, and a packed list of made-up archive names. For each
// hash, TimePair runs the project's function and the reference over identical bytes, and the ratio
// goes to the report. Every result is passed to Consume, so that the loops are not dropped as
// unused. For the names, lookup3 is first compared with the reference, and a difference stops the
// benchmark before that pair is timed.
constexpr size_t kBufferSize = 64u << 20;
// Must divide kBufferSize, since the loops pass a full piece each time without looking at what is
// left: 64 MiB makes 256 pieces.
constexpr size_t kPiece = 256u << 10;  // bytes per digest call
constexpr int kRounds = 5;

// The same seed gives the same bytes on each run. A size that is not a multiple of 4 leaves its
// last 1 to 3 bytes zero.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t v = random();
        std::memcpy(&bytes[i], &v, 4);
    }
    return bytes;
}

// One context serves all pieces, started afresh by each EVP_DigestInit_ex, so its allocation is
// paid once per pass rather than once per digest.
void EvpOver(const EVP_MD* md, const std::vector<uint8_t>& data) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (size_t at = 0; at < data.size(); at += kPiece) {
        EVP_DigestInit_ex(context, md, nullptr);
        EVP_DigestUpdate(context, data.data() + at, kPiece);
        EVP_DigestFinal_ex(context, digest, &length);
        Consume(digest[0]);
    }
    EVP_MD_CTX_free(context);
}

// Names as archives hold them, each at a word boundary with room behind it
// for the reference's whole-word reads.
struct Names {
    std::vector<uint8_t> m_bytes;
    std::vector<std::pair<size_t, size_t>> m_spans;  // offset, length
};

// Builds each name from 1 to 4 folder parts and a numbered file, all from a fixed seed, and packs
// them into one byte array. Spans hold offsets rather than pointers because the array moves as it
// grows.
Names MakeNames(size_t count) {
    static const char* const kParts[] = {"Data",   "Textures", "Sound",  "Interface", "World", "Maps",
                                         "Models", "Creature", "Spells", "Fonts",     "Cache", "Locale"};
    std::mt19937 random(7);
    Names names;
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        const int depth = 1 + int(random() % 4);
        for (int d = 0; d < depth; ++d) {
            name += kParts[random() % 12];
            name += '\\';
        }
        name += "file_" + std::to_string(random() % 100000) + (random() % 2 ? ".blp" : ".wav");
        const size_t offset = names.m_bytes.size();
        names.m_bytes.insert(names.m_bytes.end(), name.begin(), name.end());
        // Rounds up to a word boundary with 5 to 8 zero bytes behind the name. A 13-byte name at
        // offset 0 takes (13 + 4) / 4 * 4 + 4 = 20 bytes, so the next starts at 20.
        names.m_bytes.resize((names.m_bytes.size() + 4) / 4 * 4 + 4, 0);
        names.m_spans.emplace_back(offset, name.size());
    }
    return names;
}

}  // namespace

void RunHashBench(Report& report) {
    std::printf("Hashes\n");
    const std::vector<uint8_t> data = RandomBytes(kBufferSize, 1);
    const double bytes = double(data.size());
    double ours = 0, theirs = 0;

    double paired = TimePair(
        kRounds,
        [&] {
            uint8_t digest[Korvanta::Hash::kMD5DigestSize];
            for (size_t at = 0; at < data.size(); at += kPiece) {
                Korvanta::Hash::MD5Digest(digest, data.data() + at, kPiece);
                Consume(digest[0]);
            }
        },
        [&] { EvpOver(EVP_md5(), data); }, &ours, &theirs);
    // A target of 1.1 lets the project's digest take up to a tenth longer than the reference.
    report.Add({"MD5", "OpenSSL EVP MD5", ours, theirs, 1.1, bytes, paired});

    paired = TimePair(
        kRounds,
        [&] {
            uint8_t digest[Korvanta::Hash::kSHA1DigestSize];
            for (size_t at = 0; at < data.size(); at += kPiece) {
                Korvanta::Hash::SHA1Digest(digest, data.data() + at, kPiece);
                Consume(digest[0]);
            }
        },
        [&] { EvpOver(EVP_sha1(), data); }, &ours, &theirs);
    report.Add({"SHA-1", "OpenSSL EVP SHA-1", ours, theirs, 1.1, bytes, paired});

    // A checksum over every piece of the buffer, from a start value of 0.
    auto overPieces = [&](auto checksum) {
        // The checksum is captured by value because the returned loop outlives this call; the
        // buffer, which belongs to the enclosing function, is held by reference.
        return [&data, checksum] {
            for (size_t at = 0; at < data.size(); at += kPiece) {
                Consume(checksum(data.data() + at, kPiece));
            }
        };
    };
    // The two libraries take the start value at opposite ends of the argument list, which the
    // small lambdas even out.
    paired = TimePair(
        kRounds, overPieces([](const uint8_t* p, size_t n) { return Korvanta::Hash::Adler32(p, n, 0); }),
        overPieces([](const uint8_t* p, size_t n) { return libdeflate_adler32(0, p, n); }), &ours, &theirs);
    report.Add({"Adler-32", "libdeflate_adler32", ours, theirs, 1.2, bytes, paired});
    paired = TimePair(
        kRounds, overPieces([](const uint8_t* p, size_t n) { return Korvanta::Hash::CRC32(p, n, 0); }),
        overPieces([](const uint8_t* p, size_t n) { return libdeflate_crc32(0, p, n); }), &ours, &theirs);
    report.Add({"CRC-32", "libdeflate_crc32", ours, theirs, 1.2, bytes, paired});

    const Names names = MakeNames(200000);
    for (const auto& [offset, length] : names.m_spans) {
        const uint8_t* name = names.m_bytes.data() + offset;
        // Checked over all names, so their various lengths go through the tail handling of both
        // versions.
        if (Korvanta::Hash::Lookup3HashLittle(name, length, 0) != PlainHashLittle(name, length, 0)) {
            throw std::runtime_error("lookup3 differs from the published hashlittle");
        }
    }
    double nameBytes = 0;
    for (const auto& span : names.m_spans) {
        // Counts the names alone, without their padding, as the hashes do.
        nameBytes += double(span.second);
    }
    // A name has at most 54 bytes, so a pass covers under 11 MB against the buffer's 64 MiB, and
    // the rounds are raised to 20.
    paired = TimePair(
        kRounds * 4,
        [&] {
            uint32_t h = 0;
            for (const auto& [offset, length] : names.m_spans) {
                // The start value hangs on the sum so far, so each call has to wait for the one
                // before it, and the loop measures the time of a hash rather than overlapped
                // calls.
                h += Korvanta::Hash::Lookup3HashLittle(names.m_bytes.data() + offset, length, h & 1);
            }
            Consume(h);
        },
        [&] {
            uint32_t h = 0;
            for (const auto& [offset, length] : names.m_spans) {
                h += PlainHashLittle(names.m_bytes.data() + offset, length, h & 1);
            }
            Consume(h);
        },
        &ours, &theirs);
    report.Add(
        {"lookup3 hashlittle, 200k names", "published hashlittle", ours, theirs, 1.0, nameBytes, paired});

    // One call over the whole buffer, where the 12-byte block loop dominates and the tail hardly
    // counts.
    paired = TimePair(
        kRounds, [&] { Consume(Korvanta::Hash::Lookup3HashLittle(data.data(), data.size(), 0)); },
        [&] { Consume(PlainHashLittle(data.data(), data.size(), 0)); }, &ours, &theirs);
    report.Add({"lookup3 hashlittle, 64 MiB", "published hashlittle", ours, theirs, 1.0, bytes, paired});
}

}  // namespace KvBench
