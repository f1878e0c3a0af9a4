// The named-pipe client and server loops against hand-written peers on a
// Unix-domain socket in a temporary folder.
#include "core/net/Net.h"
#include "core/pipe/NamedPipe.h"
#include "core/thread/Thread.h"
#include "tests/core/pipe/PipePeers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace Korvanta;
using namespace KvTest;

// Drives the named-pipe client and server loops over real Unix-domain sockets. A
// RecordingDispatcher supplies each loop's outgoing message, keeps the chunks and log lines it is
// given, and ends the loop through KeepRunning. Hand-written peers take the other side, until the
// last test lets both loops talk to each other. On the wire a message is a four-byte length in the
// machine's byte order, then that many bytes. A loop or peer on another thread is joined before
// its results are read.
TEST(NamedPipeClient, SendsFramedRequestStreamsReplyInChunksAndReportsDisconnect) {
    KvTest::TempDir dir;
    std::string path = dir / "pipe";
    int listener = Net::ListenUnixSocket(path.c_str());
    ASSERT_GE(listener, 0);

    // Four bytes of length and the five of "hello".
    std::vector<uint8_t> seen(9);
    bool gotRequest = false;
    std::thread peer([&] {
        pollfd p{listener, POLLIN, 0};
        // A client that never connects lets this wait run out, so the test fails instead of
        // hanging in accept.
        if (poll(&p, 1, 5000) <= 0)
            return;
        int s = accept(listener, nullptr, nullptr);
        gotRequest = ReadBounded(s, seen.data(), seen.size());
        uint32_t length = 40000;
        // MSG_NOSIGNAL turns a vanished client into a failed send; SIGPIPE would end the whole
        // test process.
        send(s, &length, 4, MSG_NOSIGNAL);
        std::string reply(40000, 'r');
        send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
        // Read the second request, then hang up while its reply is awaited.
        uint8_t second[9];
        ReadBounded(s, second, sizeof(second));
        close(s);
    });

    RecordingDispatcher dispatcher(path);
    dispatcher.m_nextMessage = "hello";
    // The rounds are unlimited by default, so only the peer's hang-up can end this loop, which
    // then gives -1 instead of 0.
    EXPECT_EQ(NamedPipe::RunClient(&dispatcher), -1);
    peer.join();
    close(listener);

    ASSERT_TRUE(gotRequest);
    uint32_t length;
    memcpy(&length, seen.data(), 4);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(seen.begin() + 4, seen.end()), "hello");

    size_t total = 0;
    for (size_t i = 0; i < dispatcher.m_chunks.size(); ++i) {
        EXPECT_LE(dispatcher.m_chunks[i].first.size(), NamedPipe::kChunkSize);
        // Only the final chunk of a reply is marked as last, and one whole reply arrived, so the
        // mark belongs to the highest index alone.
        EXPECT_EQ(dispatcher.m_chunks[i].second, i + 1 == dispatcher.m_chunks.size());
        total += dispatcher.m_chunks[i].first.size();
    }
    EXPECT_EQ(total, 40000u);
    ASSERT_EQ(dispatcher.m_logs.size(), 1u);
    // Searching backwards from position 0 tests for a prefix, which leaves the error number open.
    EXPECT_EQ(dispatcher.m_logs[0].rfind("Pipe (" + path + ") disconnected. Errno: ", 0), 0u);
}

TEST(NamedPipeClient, EndsWithZeroWhenToldToStopAndLogsConnectFailure) {
    KvTest::TempDir dir;
    std::string path = dir / "pipe";
    int listener = Net::ListenUnixSocket(path.c_str());
    ASSERT_GE(listener, 0);
    RecordingDispatcher stopped(path);
    // KeepRunning is false from the first call, which is an orderly end: result 0 and no log line.
    stopped.m_roundsLeft = 0;
    EXPECT_EQ(NamedPipe::RunClient(&stopped), 0);
    EXPECT_TRUE(stopped.m_logs.empty());
    close(listener);

    RecordingDispatcher missing(dir / "absent");
    EXPECT_EQ(NamedPipe::RunClient(&missing), -1);
    ASSERT_EQ(missing.m_logs.size(), 1u);
    EXPECT_EQ(missing.m_logs[0].rfind("Error connecting pipe (" + (dir / "absent") + "). Errno: ", 0), 0u);

    // A socket address on Linux holds about 108 bytes of path, so 200 characters must be reported
    // as a failed connection.
    RecordingDispatcher tooLong(std::string(200, 'x'));
    EXPECT_EQ(NamedPipe::RunClient(&tooLong), -1);
    EXPECT_EQ(tooLong.m_logs.size(), 1u);
}

TEST(NamedPipeServer, RepliesPerMessageIgnoresZeroLengthAndStops) {
    KvTest::TempDir dir;
    std::string path = dir / "server";
    RecordingDispatcher dispatcher(path);
    dispatcher.m_nextMessage = "reply!";
    // 99 is neither 0 nor -1, so a 0 read later must have come from RunServer.
    std::atomic<int32_t> result{99};
    std::thread server([&] { result = NamedPipe::RunServer(&dispatcher); });

    // The server thread may not be listening yet; ConnectUnix tries up to 200 times, 10 ms apart.
    int s = ConnectUnix(path);
    ASSERT_GE(s, 0);
    // A zero length gets neither OnData nor a reply.
    SendFrame(s, "");
    uint8_t probe;
    pollfd p{s, POLLIN, 0};
    // A reply to the empty frame would make the socket readable within these 200 ms.
    EXPECT_EQ(poll(&p, 1, 200), 0);

    // A message larger than one chunk, sent with its length split over two writes.
    std::string message(20000, 'm');
    uint32_t length = static_cast<uint32_t>(message.size());
    send(s, &length, 2, MSG_NOSIGNAL);
    // The pause gives the server time to read half a length on its own, which it must keep until
    // the other two bytes come.
    usleep(20000);
    send(s, reinterpret_cast<uint8_t*>(&length) + 2, 2, MSG_NOSIGNAL);
    send(s, message.data(), message.size(), MSG_NOSIGNAL);
    uint8_t header[4];
    ASSERT_TRUE(ReadBounded(s, header, 4));
    memcpy(&length, header, 4);
    ASSERT_EQ(length, 6u);
    char reply[6];
    ASSERT_TRUE(ReadBounded(s, reply, 6));
    EXPECT_EQ(std::string(reply, 6), "reply!");

    // KeepRunning is also asked while the loop waits, so an idle server notices this without
    // another message.
    dispatcher.Stop();
    server.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    // The server closed our connection on the way out.
    EXPECT_FALSE(ReadBounded(s, &probe, 1, 2000));
    close(s);

    std::string all;
    for (auto& chunk : dispatcher.m_chunks) all += chunk.first;
    EXPECT_EQ(all, message);
    ASSERT_FALSE(dispatcher.m_chunks.empty());
    EXPECT_TRUE(dispatcher.m_chunks.back().second);
    // Two frames were sent, but only the one with content made the server ask for a reply.
    EXPECT_EQ(dispatcher.m_requests, 1);
    EXPECT_TRUE(dispatcher.m_logs.empty());
}

TEST(NamedPipeServer, LogsWhenThePipeCannotBeCreated) {
    RecordingDispatcher dispatcher("/nonexistent-folder/pipe");
    EXPECT_EQ(NamedPipe::RunServer(&dispatcher), -1);
    ASSERT_EQ(dispatcher.m_logs.size(), 1u);
    EXPECT_EQ(dispatcher.m_logs[0].rfind("Error creating pipe (/nonexistent-folder/pipe). Errno: ", 0), 0u);
}

TEST(NamedPipeServer, RunsOnItsOwnThreadAndServesAClientLoop) {
    KvTest::TempDir dir;
    std::string path = dir / "threaded";
    RecordingDispatcher server(path);
    server.m_nextMessage = "pong";
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(NamedPipe::StartServerThread(&server, &record));
    ASSERT_NE(record, nullptr);

    // RunClient gives up when nobody listens, so this connection first waits for the server. It
    // stays open and silent, and the server has to serve the client beside it.
    int waitForListener = ConnectUnix(path);
    ASSERT_GE(waitForListener, 0);
    RecordingDispatcher client(path);
    client.m_nextMessage = "ping";
    // Each complete reply takes one round off, so the client sends "ping" twice and then ends with
    // 0.
    client.m_roundsLeft = 2;
    EXPECT_EQ(NamedPipe::RunClient(&client), 0);
    std::string replies;
    for (auto& chunk : client.m_chunks) replies += chunk.first;
    EXPECT_EQ(replies, "pongpong");

    // Join would wait for an endless loop if Stop did not come first, and the record must stay
    // valid until Join has returned.
    server.Stop();
    EXPECT_TRUE(Thread::Join(record));
    Thread::Release(record);
    close(waitForListener);
    std::string received;
    for (auto& chunk : server.m_chunks) received += chunk.first;
    EXPECT_EQ(received, "pingping");
}
