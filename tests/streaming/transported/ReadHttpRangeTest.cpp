// Range reads against nginx serving transported and plain files the tests
// wrote, and against scripted servers for the answers nginx never gives
// (short bodies, ranges ignored or misplaced).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory/RefCounted.h"
#include "streaming/servers/ServerList.h"
#include "streaming/transported/RangeReadCallback.h"
#include "streaming/transported/ReadHttpRange.h"
#include "testbed/net/LoopbackHttpServer.h"
#include "tests/streaming/manifests/ErrorChain.h"
#include "tests/streaming/url/RawHttpResponder.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransportedFiles.h"

namespace {

using namespace Korvanta::Streaming::Transport;
using Korvanta::Streaming::Manifests::TransportItem;
using Korvanta::URL::ServerList;

// Retries without waiting, put back afterwards.
struct ShortRetryDelays {
    // The old delays are saved in the initialiser list, before the body replaces them; the
    // destructor can then restore exactly what it found.
    ShortRetryDelays() : saved(GetRangeRetryDelays()) { SetRangeRetryDelays({0, 0}); }
    ~ShortRetryDelays() { SetRangeRetryDelays(saved); }
    RangeRetryDelays saved;
};

// Bundles a server list with the request state that points at it, so a test needs just an address
// to start reading. Changes made to request between reads, such as its transport or mirror, carry
// over to the next read.
struct Reader {
    explicit Reader(const std::string& server) : list(new ServerList) {
        list->AddServer(server.c_str());
        request.serverUrl = server;
        // The request gets a plain pointer; the RefPtr member keeps the list alive for as long as
        // the Reader exists.
        request.list = list.get();
        request.retries = 3;
    }
    bool Read(const std::string& path, int64_t fileSize, int64_t offset, int32_t length, std::string* out) {
        request.path = path;
        // ReadHttpRange is given a bare pointer, so the string must have its full length first.
        // After a failed read it still has that length, which makes the return value the thing to
        // check.
        out->assign(static_cast<size_t>(length), '\0');
        return ReadHttpRange(request, out->data(), fileSize, offset, length);
    }
    std::string NewestError() {
        auto entries = KvTest::ErrorEntries();
        // The front entry is taken as the newest. An empty chain gives an empty string, so a
        // missing error shows up as a failed comparison.
        return entries.empty() ? "" : entries.front().message;
    }
    Korvanta::Jobs::RefPtr<ServerList> list;
    HttpRequestState request;
};

class RangeReads : public ::testing::Test {
protected:
    void SetUp() override {
        data = KvTest::PatternBytes(20000, 3);
        // Four blocks of 1024 fill a part of 4096. With 32 digest characters after each block, a
        // full part takes 4 * 1056 = 4224 bytes on disk.
        transport.md5size = 1024;
        transport.splitsize = 4096;
        // 20000 bytes fill four parts (16384) and leave 3616 for a fifth, hence the 5.
        ASSERT_EQ(KvTest::WriteTransportedFile(root.Path().string(), "data/file.bin", data, 1024, 4096), 5);
        std::filesystem::create_directories(root.Path() / "plain");
        // The unnamed stream closes at the end of this statement, so the bytes are written out
        // before nginx starts.
        std::ofstream(root.Path() / "plain/file.bin", std::ios::binary) << data;
        ASSERT_TRUE(nginx.Start()) << nginx.Error();
    }

    KvTest::CleanErrorChain clean;
    ShortRetryDelays delays;
    // Must stay above nginx, whose initialiser uses the path. Members are destroyed in reverse
    // order, so the server goes before its folder does.
    KvTest::TempDir root;
    KvTest::NginxServer nginx{root.Path().string()};
    std::string data;
    // A fresh copy for each test, so a test may alter the sizes without disturbing the others.
    TransportItem transport{"t"};
};

TEST_F(RangeReads, TransportedReadsAcrossPartsGiveTheData) {
    Reader reader(nginx.Url("/"));
    reader.request.transport = &transport;
    struct Case {
        int64_t offset;
        int32_t length;
    };
    // Parts change at multiples of 4096. 3000 to 5999 crosses one such edge, 4095 with length 2
    // takes one byte from either side, and 4096 with length 4096 is exactly part 1. 19999 is the
    // last byte, inside a short final block, and the last two cases touch all five parts.
    const Case cases[] = {{3000, 3000}, {0, 1},       {4095, 2}, {4096, 4096},
                          {19999, 1},   {100, 19900}, {0, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string bytes;
        ASSERT_TRUE(reader.Read("data/file.bin", 20000, c.offset, c.length, &bytes)) << reader.NewestError();
        EXPECT_EQ(bytes, data.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length)));
    }
    std::string bytes;
    // No transport is set here, so the file is read as it is, without digests or part names.
    ASSERT_TRUE(Reader(nginx.Url("/")).Read("plain/file.bin", 20000, 12345, 777, &bytes));
    EXPECT_EQ(bytes, data.substr(12345, 777));
}

// A mirror (the pool slot a read is stored from) gets the same bytes, for
// plain reads as they arrive and for transported ones once checked.
TEST_F(RangeReads, AMirrorGetsTheBytesToo) {
    for (const bool transported : {false, true}) {
        SCOPED_TRACE(transported);
        Reader reader(nginx.Url("/"));
        reader.request.transport = transported ? &transport : nullptr;
        // As long as the read. Bytes 3000 to 7999 lie in parts 0 and 1, so the transported round
        // must join two pieces in the mirror as well.
        std::string mirror(5000, '\0');
        reader.request.mirror = mirror.data();
        std::string bytes;
        ASSERT_TRUE(reader.Read(transported ? "data/file.bin" : "plain/file.bin", 20000, 3000, 5000, &bytes))
            << reader.NewestError();
        EXPECT_EQ(bytes, data.substr(3000, 5000));
        EXPECT_EQ(mirror, bytes);
    }
}

TEST_F(RangeReads, AMissingFileIsNotFound) {
    Reader reader(nginx.Url("/"));
    std::string bytes;
    EXPECT_FALSE(reader.Read("plain/none.bin", 100, 0, 10, &bytes));
    auto entries = KvTest::ErrorEntries();
    // One entry although three retries are allowed, so the failure is not recorded once per
    // attempt.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "DownloadURL failed - File not found - " + nginx.Url("/") + " (404)");
    EXPECT_EQ(entries[0].code, 3);
    EXPECT_EQ(entries[0].origin, 21);
}

TEST_F(RangeReads, ABadDigestFailsTheRead) {
    // Part 1 holds data bytes 4096 to 8191. The read of 3000 to 5999 needs it; the read of 0 to 99
    // does not.
    const auto part = root.Path() / "data/file.bin.1";
    std::string bytes;
    {
        // Opening for both input and output keeps the contents, where output alone would empty the
        // file. The enclosing block closes it, so the change is on disk before nginx reads the
        // part.
        std::fstream file(part, std::ios::in | std::ios::out | std::ios::binary);
        // Byte 10 is data of the part's first block, whose digest starts at 1024.
        file.seekp(10);
        file.put('\x7f');
    }
    Reader reader(nginx.Url("/"));
    reader.request.transport = &transport;
    EXPECT_FALSE(reader.Read("data/file.bin", 20000, 3000, 3000, &bytes));
    EXPECT_EQ(reader.NewestError(), "MD5 check failed - " + nginx.Url("/") + " (206)");
    EXPECT_EQ(KvTest::ErrorEntries().size(), 1u);
    // The first part alone is still good.
    EXPECT_TRUE(reader.Read("data/file.bin", 20000, 0, 100, &bytes));
}

TEST_F(RangeReads, BadBlockSizesAndRangesAreRefused) {
    Reader reader(nginx.Url("/"));
    TransportItem bad{"bad"};
    bad.md5size = 0;
    bad.splitsize = 4096;
    // The request points at the item itself, so the later change to bad.md5size takes effect
    // without setting this again.
    reader.request.transport = &bad;
    std::string bytes;
    EXPECT_FALSE(reader.Read("data/file.bin", 20000, 0, 100, &bytes));
    // The 0 in brackets stands where other failures show the HTTP status, as in 404 or 206 above.
    EXPECT_EQ(reader.NewestError(), "Bad transport block size - " + nginx.Url("/") + " (0)");
    bad.md5size = 1000;  // parts would not hold whole blocks
    EXPECT_FALSE(reader.Read("data/file.bin", 20000, 0, 100, &bytes));
    reader.request.transport = &transport;
    // 19990 + 20 ends ten bytes past the file size of 20000. The read is refused, not shortened.
    EXPECT_FALSE(reader.Read("data/file.bin", 20000, 19990, 20, &bytes));
    EXPECT_EQ(reader.NewestError(), "Bad range - " + nginx.Url("/") + " (0)");
    // The request already points at this item. A part size of zero is reported with a different
    // message from a bad block size.
    transport.splitsize = 0;
    EXPECT_FALSE(reader.Read("data/file.bin", 20000, 0, 100, &bytes));
    EXPECT_EQ(reader.NewestError(), "Unknown error - " + nginx.Url("/") + " (0)");
}

TEST_F(RangeReads, AFailedPartStopsTheRead) {
    // cpp-httplib answers ranges itself; this server counts what it is asked.
    KvTest::LoopbackHttpServer server;
    // Atomic because the handler runs on the server's threads while the test reads the count.
    std::atomic<int> laterParts{0};
    const std::string stream = KvTest::TransportedStream(data, 1024);
    server.Routes().Get(R"(/data/file\.bin\.(\d+))",
                        [&](const httplib::Request& request, httplib::Response& response) {
                            // The captured group is the part number; part 0 is the one that fails.
                            if (request.matches[1] == "0") {
                                response.status = 404;
                                return;
                            }
                            ++laterParts;
                            // A full part is 4224 bytes with its digests, so this slice of the
                            // stream is part 1.
                            response.set_content(stream.substr(4224, 4224), "application/octet-stream");
                        });
    server.Start();
    Reader reader(server.Url("/"));
    reader.request.transport = &transport;
    std::string bytes;
    EXPECT_FALSE(reader.Read("data/file.bin", 20000, 3000, 3000, &bytes));
    EXPECT_EQ(reader.NewestError(), "DownloadURL failed - File not found - " + server.Url("/") + " (404)");
    // The read needs parts 0 and 1. Zero here means that the failure of the first kept the second
    // from being requested.
    EXPECT_EQ(laterParts, 0);
    // Bytes 4096 to 4195 lie wholly in part 1. This read shows that the route works and counts, so
    // the zero above was not a route that failed to match.
    ASSERT_TRUE(reader.Read("data/file.bin", 20000, 4096, 100, &bytes)) << reader.NewestError();
    EXPECT_EQ(bytes, data.substr(4096, 100));
    EXPECT_EQ(laterParts, 1);
}

// Each extra header must bring its own line ending. Content-Length is taken from the body given,
// so a short body makes a well-formed answer that holds too little, not a broken transfer.
std::string Answer(const std::string& status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(RangeAnswers, OnlyAnswersHoldingTheAskedBytesCount) {
    KvTest::CleanErrorChain clean;
    ShortRetryDelays delays;
    const std::string whole = KvTest::PatternBytes(1000, 9);
    struct Case {
        const char* what;
        std::string answer;
        int64_t offset;
        int32_t length;
        const char* error;  // null: the read succeeds
    };
    // A 200 answer starts at byte 0, so it serves a read from 0 but not one from 10. A 206 answer
    // must say where it starts: 5-104 does not serve 10-109, and without Content-Range even the
    // right bytes are refused.
    const Case cases[] = {
        {"a short body",
         Answer("206 Partial Content", "Content-Range: bytes 0-49/1000\r\n", whole.substr(0, 50)), 0, 100,
         "Downloaded smaller than expected"},
        {"ranges ignored, read inside", Answer("200 OK", "", whole), 10, 100, "DownloadURL failed"},
        {"ranges ignored, read from the start", Answer("200 OK", "", whole), 0, 100, nullptr},
        {"a misplaced range",
         Answer("206 Partial Content", "Content-Range: bytes 5-104/1000\r\n", whole.substr(5, 100)), 10, 100,
         "DownloadURL failed"},
        {"no Content-Range", Answer("206 Partial Content", "", whole.substr(10, 100)), 10, 100,
         "DownloadURL failed"},
        {"a matching range",
         Answer("206 Partial Content", "Content-Range: bytes 10-109/1000\r\n", whole.substr(10, 100)), 10,
         100, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The chain outlives each round, so without this NewestError could return the previous
        // case's message.
        Korvanta::File::SetErrorChain(nullptr);
        KvTest::RawHttpResponder server({c.answer});
        Reader reader(server.Url("/"));
        std::string bytes;
        bool read = reader.Read("f.bin", 1000, c.offset, c.length, &bytes);
        if (c.error == nullptr) {
            ASSERT_TRUE(read) << reader.NewestError();
            EXPECT_EQ(bytes, whole.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length)));
        } else {
            EXPECT_FALSE(read);
            // rfind with position 0 tests for a prefix; the rest of the message holds the server's
            // address and the status.
            EXPECT_EQ(reader.NewestError().rfind(std::string(c.error) + " - ", 0), 0u)
                << reader.NewestError();
        }
    }
}

// A plain read's bytes land in the caller's buffer as they come; once the
// reader has given up on a transfer, late bytes must not reach the buffer,
// which may be gone by then.
TEST(RangeReadCallbackTest, DirectBytesStopOnceAbandoned) {
    std::string unused;
    RangeReadCallback callback(0, &unused);
    std::vector<uint8_t> out(10, 0);
    callback.SetRange(0, 9);
    // From here the bytes go to this buffer in place of the string given to the constructor, which
    // stays empty.
    callback.SetDirectTarget(out.data());
    const std::string first = "01234";
    EXPECT_TRUE(callback.OnData(reinterpret_cast<const uint8_t*>(first.data()), 5));
    EXPECT_EQ(std::string(out.begin(), out.begin() + 5), first);
    EXPECT_TRUE(unused.empty());
    callback.Abandon();
    // The false return refuses the chunk. Neither the buffer nor the count moves: out[5] keeps its
    // zero and Received stays at 5.
    EXPECT_FALSE(callback.OnData(reinterpret_cast<const uint8_t*>("56789"), 5));
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(callback.Received(), 5);
}

// A transfer is left for another server only when the best server measured
// would clearly finish first, and never before it has had a fair run.
TEST(SlowServers, LeftOnlyWhenAnotherWouldClearlyFinishFirst) {
    constexpr int64_t kMiB = 1 << 20;
    constexpr double kGBs = 1e9;  // the best server measured: 1 MiB in about 1 ms
    struct Case {
        const char* what;
        int64_t received;
        uint64_t elapsedMs;
        double best;
        bool leave;
    };
    // 200000 bytes in 10 ms is 20 MB/s, so the other 848576 need about 42 ms against 1 ms for the
    // whole from the best server: leave. With 10000 bytes left after 60 ms the speed is about 17
    // MB/s and the rest takes some 0.6 ms, less than starting again: stay. A best speed of 0.0
    // gives nothing to compare with.
    const Case cases[] = {
        {"nothing measured yet", 1000, 500, 0.0, false},
        {"too early to judge", 0, 5, kGBs, false},
        {"at 20 MB/s once judged", 200000, 10, kGBs, true},
        {"nothing at all once judged", 0, 10, kGBs, true},
        {"half as fast as the best: done before it is judged", kMiB / 2, 1, kGBs, false},
        {"slow but nearly done", kMiB - 10000, 60, kGBs, false},
        {"all bytes in", kMiB, 500, kGBs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is in milliseconds and the function takes nanoseconds, hence the factor of a
        // million.
        EXPECT_EQ(ShouldLeaveSlowServer(c.received, kMiB, c.elapsedMs * 1000000, c.best), c.leave);
    }
}

}  // namespace
