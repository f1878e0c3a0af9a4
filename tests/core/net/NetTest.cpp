// TCP helpers on the loopback with kernel-chosen ports, select waits over
// socket pairs, and the last-error codes of failing calls.
#include "core/net/Net.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <string>

using namespace Korvanta;

namespace {

// Port 0 lets the kernel choose, so the real port has to be read back from the bound socket. It
// arrives in network byte order, and the zeroed address makes a failed call give 0.
uint16_t PortOf(int s) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int BufferSize(int s, int option) {
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(s, SOL_SOCKET, option, &value, &length);
    return value;
}

}  // namespace

// A size of -1 leaves the kernel's default alone, while 0 asks for 16384 bytes, which is read back
// as 32768. The default differs between systems, so the send size is compared with that of a plain
// socket and not with a constant.
TEST(NetSockets, CreateSetsOnlyTheAskedBufferSizes) {
    int plain = -1;
    ASSERT_TRUE(Net::CreateTcpSocket(&plain, -1, -1));
    int sized = -1;
    ASSERT_TRUE(Net::CreateTcpSocket(&sized, 0, -1));
    // The kernel reports twice the value set for its own bookkeeping.
    EXPECT_EQ(BufferSize(sized, SO_RCVBUF), 2 * 16384);
    EXPECT_EQ(BufferSize(sized, SO_SNDBUF), BufferSize(plain, SO_SNDBUF));
    EXPECT_NE(fcntl(sized, F_GETFD) & FD_CLOEXEC, 0);
    Net::CloseSocket(&plain);
    Net::CloseSocket(&sized);
    EXPECT_EQ(sized, -1);
    // CloseSocket has already set the variable to -1, and closing that again counts as success.
    EXPECT_TRUE(Net::CloseSocket(&sized));
}

TEST(NetSockets, ListenConnectAcceptOnLoopback) {
    int listener = -1;
    ASSERT_TRUE(Net::ListenTcp(0, &listener, true, 4, -1, -1, true));
    uint16_t port = PortOf(listener);

    int client = -1;
    ASSERT_TRUE(Net::ConnectTcp("127.0.0.1", port, &client, -1, -1, true));
    // Waits up to five seconds for the connection to reach the listener's queue, so that the
    // accept below has something to take.
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    int accepted = -1;
    Net::AddressItem peer;
    ASSERT_TRUE(Net::AcceptTcp(listener, &accepted, &peer));
    EXPECT_EQ(peer.m_address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(Net::SendNoSignal(client, "x", 1), 1);

    // Writing to a peer that has gone gives EPIPE, not a signal.
    Net::CloseSocket(&accepted);
    // Sends after the close can still succeed until the kernel has learned that the peer is gone.
    // The loop allows 50 waits of 10 ms, about half a second, and stops at the first failure.
    for (int i = 0; i < 50 && Net::SendNoSignal(client, "x", 1) == 1; ++i) usleep(10000);
    EXPECT_EQ(Net::SendNoSignal(client, "x", 1), -1);
    Net::CloseSocket(&client);

    // Nothing listens any more: connect fails with 8009 and no socket.
    Net::CloseSocket(&listener);
    // Cleared so that the code checked below can come only from this connect.
    Net::SetLastError(0);
    EXPECT_FALSE(Net::ConnectTcp("127.0.0.1", port, &client, -1, -1, true));
    EXPECT_EQ(client, -1);
    EXPECT_EQ(Net::GetLastError(), Net::kErrorConnect);

    // Accepting with nothing waiting on a non-blocking listener: 8006.
    ASSERT_TRUE(Net::ListenTcp(0, &listener, false, 4, -1, -1, true));
    EXPECT_FALSE(Net::AcceptTcp(listener, &accepted, nullptr));
    EXPECT_EQ(Net::GetLastError(), Net::kErrorAccept);
    // The same port twice without reuse cannot be bound: 8007.
    int second = -1;
    EXPECT_FALSE(Net::ListenTcp(PortOf(listener), &second, false, 4, -1, -1, true));
    EXPECT_EQ(Net::GetLastError(), Net::kErrorBind);
    EXPECT_EQ(second, -1);
    Net::CloseSocket(&listener);
}

// A non-blocking connect may finish at once or still be under way, so both results are accepted.
// Either way the caller gets a valid descriptor.
TEST(NetSockets, NonBlockingConnectIsCheckedLater) {
    int listener = -1;
    ASSERT_TRUE(Net::ListenTcp(0, &listener, true, 4, -1, -1, true));
    int client = -1;
    bool connected = Net::ConnectTcp("127.0.0.1", PortOf(listener), &client, -1, -1, false);
    ASSERT_GE(client, 0);
    // With 0 the answer is 0 even if the connection is already made. Only the call with 2, after
    // the socket has become writable, reports it as connected.
    EXPECT_EQ(Net::CheckConnect(client, 0), 0);
    if (!connected) {
        pollfd p{client, POLLOUT, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
    }
    EXPECT_EQ(Net::CheckConnect(client, 2), 1);
    Net::CloseSocket(&client);
    Net::CloseSocket(&listener);
}

// A caller that closes a socket after a failed call can still read the errno of that call. It is
// set after the socket is created so that creation cannot overwrite it.
TEST(NetSockets, CloseSocketKeepsErrno) {
    int s = -1;
    ASSERT_TRUE(Net::CreateTcpSocket(&s, -1, -1));
    errno = ETIMEDOUT;
    Net::CloseSocket(&s);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(NetSelect, ListsAreRewrittenToTheReadyDescriptors) {
    int quiet[2], busy[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quiet), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, busy), 0);
    // A byte written at one end makes the other end, busy[0], readable. Nothing is written to the
    // quiet pair, so quiet[0] is writable only.
    ASSERT_EQ(write(busy[1], "x", 1), 1);

    // Lists end with -1 and are packed in place: quiet[0], busy[0], -1 becomes busy[0], -1. A
    // caller must fill the list again before the next wait.
    int readList[] = {quiet[0], busy[0], -1};
    EXPECT_TRUE(Net::SelectLists(readList, nullptr, 100000));
    EXPECT_EQ(readList[0], busy[0]);
    EXPECT_EQ(readList[1], -1);

    int nothing[] = {quiet[0], -1};
    EXPECT_FALSE(Net::SelectLists(nothing, nullptr, 1000));
    EXPECT_EQ(nothing[0], -1);

    int descriptors[] = {quiet[0], busy[0]};
    // The 9s are junk that the call has to overwrite. Bit 1 stands for readable and bit 2 for
    // writable, so quiet gets 2 and busy gets 3. The count goes in as 2 descriptors and comes back
    // as 3 ready states, 1 + 2.
    uint8_t flags[2] = {9, 9};
    int32_t count = 2;
    EXPECT_TRUE(Net::SelectArray(descriptors, flags, &count, 100000));
    EXPECT_EQ(flags[0], 2);
    EXPECT_EQ(flags[1], 3);
    EXPECT_EQ(count, 3);

    Net::SocketSet readSet, writeSet;
    // The number 2 tells how many descriptors follow, and a descriptor of -1 is skipped. With
    // nothing to watch the call runs out of time and returns false.
    EXPECT_FALSE(Net::WaitSockets(&readSet, &writeSet, 1000, 2, -1, -1));
    EXPECT_TRUE(Net::WaitSockets(&readSet, &writeSet, 100000, 2, -1, busy[0]));
    EXPECT_TRUE(readSet.Contains(busy[0]));
    EXPECT_TRUE(writeSet.Contains(busy[0]));
    EXPECT_FALSE(readSet.Contains(quiet[0]));
    for (int fd : {quiet[0], quiet[1], busy[0], busy[1]}) close(fd);
}

TEST(NetResolve, LoopbackResolvesToOneItem) {
    Net::AddressItem items[4];
    // Goes in as the room in items and comes back as the number of items filled.
    int32_t count = 4;
    ASSERT_TRUE(Net::ResolveHost("127.0.0.1", items, &count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(items[0].m_address, htonl(INADDR_LOOPBACK));
    for (int i = 0; i < 100; ++i) {
        // The upper bound is left out, so only 5, 6 and 7 may come.
        int32_t r = Net::RandomInRange(5, 8);
        EXPECT_GE(r, 5);
        EXPECT_LT(r, 8);
    }
}

TEST(NetUnix, ListenRefusesOverlongPathAndReplacesStaleFile) {
    KvTest::TempDir dir;
    std::string path = dir / "sock";
    int first = Net::ListenUnixSocket(path.c_str());
    ASSERT_GE(first, 0);
    // Closing a Unix socket leaves its file on disk, and binding to an existing path fails. The
    // second listen can succeed only if the stale file is removed first.
    close(first);
    int again = Net::ListenUnixSocket(path.c_str());
    EXPECT_GE(again, 0);
    close(again);
    // The path field of a Unix socket address holds 108 bytes on Linux, so a name of 120
    // characters cannot fit.
    std::string tooLong = dir / std::string(120, 'n');
    EXPECT_EQ(Net::ListenUnixSocket(tooLong.c_str()), -1);
}
