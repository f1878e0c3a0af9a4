// The pipe kept private and robust: peers of another user refused at both
// ends, a path someone else planted left alone, a reader that stops reading
// stalling nobody else, over-long frames refused, descriptors above 1024.
#include "core/net/Net.h"
#include "core/pipe/NamedPipe.h"
#include "tests/core/pipe/PipePeers.h"
#include "tests/support/AsUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace Korvanta;
using namespace KvTest;

namespace {

// A folder under the system's temporary folder that another user may pass
// through, whatever folders the checkout lies below.
class ReachableRoot {
public:
    ReachableRoot() {
        std::string templ = (std::filesystem::temp_directory_path() / "kvpipe-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + templ);
        m_path = templ;
        chmod(m_path.c_str(), 0755);
    }
    ~ReachableRoot() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Runs the server loop on a thread of its own until the guard goes.
class ServerThread {
public:
    explicit ServerThread(RecordingDispatcher& dispatcher)
        : m_dispatcher(dispatcher), m_thread([this] { m_result = NamedPipe::RunServer(&m_dispatcher); }) {}
    ~ServerThread() { Stop(); }
    int32_t Stop() {
        m_dispatcher.Stop();
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }

private:
    RecordingDispatcher& m_dispatcher;
    std::atomic<int32_t> m_result{99};
    std::thread m_thread;
};

int RawConnect(const std::string& path) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool WaitForPath(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            return true;
        usleep(10000);
    }
    return false;
}

bool LogsContain(RecordingDispatcher& dispatcher, const std::string& text) {
    std::lock_guard<std::mutex> hold(dispatcher.m_mutex);
    for (const std::string& line : dispatcher.m_logs)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Raises the open-file limit for a test and puts it back.
class FileLimitGuard {
public:
    explicit FileLimitGuard(rlim_t wanted) {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit raised = m_saved;
        if (raised.rlim_cur < wanted)
            raised.rlim_cur = wanted;
        if (raised.rlim_max < wanted)
            raised.rlim_max = wanted;
        m_ok = setrlimit(RLIMIT_NOFILE, &raised) == 0;
    }
    ~FileLimitGuard() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool Ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

// Lowers the open-file limit to just above the descriptors in use and takes
// every one left, so that the process can open nothing more; gives all back.
class FullDescriptorTable {
public:
    FullDescriptorTable() {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, rlim_t(highest) + 16);
        setrlimit(RLIMIT_NOFILE, &lowered);
        m_held.reserve(lowered.rlim_cur);
        for (;;) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                m_full = errno == EMFILE;
                break;
            }
            m_held.push_back(fd);
        }
    }
    ~FullDescriptorTable() {
        for (int fd : m_held) close(fd);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    bool Full() const { return m_full; }

private:
    rlimit m_saved{};
    std::vector<int> m_held;
    bool m_full = false;
};

// Counts the server loop's rounds and remembers the thread it runs on.
class CountingDispatcher : public RecordingDispatcher {
public:
    using RecordingDispatcher::RecordingDispatcher;
    bool KeepRunning() override {
        m_thread.store(gettid());
        m_rounds.fetch_add(1);
        return RecordingDispatcher::KeepRunning();
    }
    std::atomic<pid_t> m_thread{0};
    std::atomic<int> m_rounds{0};
};

// The scheduler state of a thread of this process ('R' running, 'S' asleep
// in a wait, ...) read again and again through one descriptor opened while
// one could still be had.
class ThreadStateReader {
public:
    explicit ThreadStateReader(pid_t thread)
        : m_fd(open(("/proc/self/task/" + std::to_string(thread) + "/stat").c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ThreadStateReader() {
        if (m_fd >= 0)
            close(m_fd);
    }
    char State() const {
        char text[512];
        ssize_t n = pread(m_fd, text, sizeof(text) - 1, 0);
        if (n <= 0)
            return '?';
        text[n] = '\0';
        const char* close = strrchr(text, ')');
        return close && close[1] == ' ' ? close[2] : '?';
    }
    // Waits, within a generous bound, until the thread is seen asleep.
    bool SeenAsleep() const {
        for (int i = 0; i < 20000; ++i) {
            if (State() == 'S')
                return true;
            usleep(500);
        }
        return false;
    }

private:
    int m_fd;
};

}  // namespace

TEST(NamedPipeSafety, AServerOutOfDescriptorsSleepsAndServesWhenOneIsFree) {
    TempDir dir;
    std::string path = dir / "full.pipe";
    CountingDispatcher dispatcher(path);
    dispatcher.m_nextMessage = "pong";
    ServerThread server(dispatcher);
    uint32_t length = 0;
    char reply[4];
    int first = ConnectUnix(path);
    ASSERT_GE(first, 0);
    SendFrame(first, "ping");
    ASSERT_TRUE(ReadBounded(first, &length, 4));
    ASSERT_TRUE(ReadBounded(first, reply, sizeof(reply)));
    ThreadStateReader serverThread(dispatcher.m_thread.load());
    int waiting = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    {
        FullDescriptorTable full;
        ASSERT_TRUE(full.Full());
        // Taken by the kernel, but the server cannot accept it.
        ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Two rounds later the server has seen the connection and tried.
        const int rounds = dispatcher.m_rounds.load();
        for (int i = 0; i < 20000 && dispatcher.m_rounds.load() < rounds + 2; ++i) usleep(500);
        ASSERT_GE(dispatcher.m_rounds.load(), rounds + 2);
        // A loop that kept trying would never be found asleep.
        EXPECT_TRUE(serverThread.SeenAsleep());

        // The first client leaves; the descriptor it frees takes the waiting one.
        close(first);
        SendFrame(waiting, "again");
        ASSERT_TRUE(ReadBounded(waiting, &length, 4));
        EXPECT_EQ(length, 4u);
        ASSERT_TRUE(ReadBounded(waiting, reply, sizeof(reply)));
        EXPECT_EQ(std::string(reply, 4), "pong");
    }
    close(waiting);
    EXPECT_EQ(server.Stop(), 0);
}

TEST(NamedPipeSafety, ServerSocketIsPrivateAndRefusesAnotherUsersPeer) {
    ReachableRoot root;
    std::string path = root / "agent.pipe";
    RecordingDispatcher dispatcher(path);
    dispatcher.m_nextMessage = "secret";
    ServerThread server(dispatcher);
    ASSERT_TRUE(WaitForPath(path));
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The socket's mode alone keeps another user out...
    EXPECT_EQ(RunAsUser([&] { return RawConnect(path) < 0 && errno == EACCES ? 0 : 1; }), 0);
    // ...and should it be opened up, the server still hangs up on that user.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    int outcome = RunAsUser([&] {
        int s = RawConnect(path);
        if (s < 0)
            return 2;
        uint32_t length = 4;
        send(s, &length, 4, MSG_NOSIGNAL);
        send(s, "ping", 4, MSG_NOSIGNAL);
        char byte;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return 3;
        // Closed unread, the connection may also end with a reset.
        ssize_t n = read(s, &byte, 1);
        return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 4;
    });
    EXPECT_EQ(outcome, 0);
    EXPECT_TRUE(LogsContain(dispatcher, "refused a peer of another user"));

    // The own user is served as before.
    RecordingDispatcher client(path);
    client.m_nextMessage = "ping";
    client.m_roundsLeft = 1;
    EXPECT_EQ(NamedPipe::RunClient(&client), 0);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    std::string reply;
    for (auto& chunk : client.m_chunks) reply += chunk.first;
    EXPECT_EQ(reply, "secret");
}

TEST(NamedPipeSafety, ClientRefusesAServerOfAnotherUser) {
    ReachableRoot root;
    std::string folder = root / "other";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    std::string path = folder + "/agent.pipe";
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    std::thread other([&] {
        int status = RunAsUser([&] {
            int s = Net::ListenUnixSocket(path.c_str());
            if (s < 0)
                return 1;
            chmod(path.c_str(), 0666);
            if (write(ready[1], "r", 1) != 1)
                return 2;
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return 3;
            int peer = accept(s, nullptr, nullptr);
            char byte;
            pollfd q{peer, POLLIN, 0};
            poll(&q, 1, 5000);
            (void)read(peer, &byte, 1);
            return 0;
        });
        EXPECT_EQ(status, 0);
        char byte = 'x';
        (void)!write(ready[1], &byte, 1);
    });
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    RecordingDispatcher client(path);
    client.m_nextMessage = "token";
    EXPECT_EQ(NamedPipe::RunClient(&client), -1);
    other.join();
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(client.m_logs.size(), 1u);
    EXPECT_EQ(client.m_logs[0],
              "Error connecting pipe (" + path + "). Errno: " + std::to_string(EPERM) + "\n");
}

TEST(NamedPipeSafety, APathSomeoneElsePlantedIsLeftAlone) {
    TempDir dir;
    // A plain file, and a socket that belongs to another user.
    std::string file = dir / "file.pipe";
    ASSERT_EQ(close(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);
    std::string foreign = dir / "foreign.pipe";
    int planted = Net::ListenUnixSocket(foreign.c_str());
    ASSERT_GE(planted, 0);
    close(planted);
    ASSERT_EQ(lchown(foreign.c_str(), kNobody, kNobody), 0);
    for (const std::string& path : {file, foreign}) {
        RecordingDispatcher dispatcher(path);
        EXPECT_EQ(NamedPipe::RunServer(&dispatcher), -1) << path;
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << path;
        ASSERT_EQ(dispatcher.m_logs.size(), 1u);
        EXPECT_EQ(dispatcher.m_logs[0],
                  "Error creating pipe (" + path + "). Errno: " + std::to_string(EEXIST) + "\n");
    }

    // A folder others may write is no place for the socket.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    RecordingDispatcher open(dir / "open.pipe");
    EXPECT_EQ(NamedPipe::RunServer(&open), -1);
    EXPECT_EQ(access((dir / "open.pipe").c_str(), F_OK), -1);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0700), 0);

    // A socket put in place of the server's while it runs survives its end.
    std::string path = dir / "swapped.pipe";
    RecordingDispatcher dispatcher(path);
    ServerThread server(dispatcher);
    ASSERT_TRUE(WaitForPath(path));
    ASSERT_EQ(unlink(path.c_str()), 0);
    int replacement = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(replacement, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    close(replacement);
}

TEST(NamedPipeSafety, AClientThatStopsReadingStallsNoOtherClient) {
    TempDir dir;
    std::string path = dir / "busy.pipe";
    RecordingDispatcher dispatcher(path);
    // Far more than a socket buffer holds.
    dispatcher.m_nextMessage.assign(8u << 20, 'z');
    ServerThread server(dispatcher);

    int stuck = ConnectUnix(path);
    ASSERT_GE(stuck, 0);
    SendFrame(stuck, "big please");
    // Until the server has begun the stuck client's reply, the other would
    // simply be served first.
    uint32_t length = 0;
    ASSERT_TRUE(ReadBounded(stuck, &length, 4));
    EXPECT_EQ(length, 8u << 20);

    int other = ConnectUnix(path);
    ASSERT_GE(other, 0);
    SendFrame(other, "me too");
    ASSERT_TRUE(ReadBounded(other, &length, 4));
    std::string reply(length, '\0');
    EXPECT_TRUE(ReadBounded(other, reply.data(), reply.size()));
    EXPECT_EQ(reply, dispatcher.m_nextMessage);

    EXPECT_EQ(server.Stop(), 0);
    close(stuck);
    close(other);
}

TEST(NamedPipeSafety, OverlongFramesEndTheConnection) {
    TempDir dir;
    std::string path = dir / "long.pipe";
    RecordingDispatcher dispatcher(path);
    ServerThread server(dispatcher);
    int s = ConnectUnix(path);
    ASSERT_GE(s, 0);
    uint32_t length = NamedPipe::kMaxFrameLength + 1;
    ASSERT_EQ(send(s, &length, 4, MSG_NOSIGNAL), 4);
    char byte;
    EXPECT_FALSE(ReadBounded(s, &byte, 1));
    close(s);
    server.Stop();
    EXPECT_TRUE(LogsContain(dispatcher,
                            "Error reading from pipe (" + path + "). Errno: " + std::to_string(EMSGSIZE)));
    EXPECT_TRUE(dispatcher.m_chunks.empty());

    // A client is told of an over-long reply the same way.
    int listener = Net::ListenUnixSocket((dir / "peer.pipe").c_str());
    ASSERT_GE(listener, 0);
    std::thread peer([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return;
        int c = accept(listener, nullptr, nullptr);
        uint8_t request[8];
        ReadBounded(c, request, sizeof(request));
        send(c, &length, 4, MSG_NOSIGNAL);
        close(c);
    });
    RecordingDispatcher client(dir / "peer.pipe");
    client.m_nextMessage = "ask!";
    EXPECT_EQ(NamedPipe::RunClient(&client), -1);
    peer.join();
    close(listener);
    ASSERT_EQ(client.m_logs.size(), 1u);
    EXPECT_EQ(client.m_logs[0].rfind("Error reading from pipe (", 0), 0u);
}

TEST(NamedPipeSafety, AServerHolding1100DescriptorsStillServes) {
    FileLimitGuard limit(2048);
    ASSERT_TRUE(limit.Ok());
    std::vector<int> held;
    int base = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(base, 0);
    held.push_back(base);
    while (held.size() < 1100) {
        int fd = fcntl(base, F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    TempDir dir;
    std::string path = dir / "crowded.pipe";
    RecordingDispatcher dispatcher(path);
    dispatcher.m_nextMessage = "still here";
    ServerThread server(dispatcher);
    RecordingDispatcher client(path);
    client.m_nextMessage = "anyone?";
    client.m_roundsLeft = 1;
    ASSERT_TRUE(WaitForPath(path));
    EXPECT_EQ(NamedPipe::RunClient(&client), 0);
    EXPECT_EQ(server.Stop(), 0);
    std::string reply;
    for (auto& chunk : client.m_chunks) reply += chunk.first;
    EXPECT_EQ(reply, "still here");

    // The waits of the socket helpers see such descriptors too.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_GE(pair[0], 1024);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    int readList[] = {pair[0], -1};
    EXPECT_TRUE(Net::SelectLists(readList, nullptr, 100000));
    EXPECT_EQ(readList[0], pair[0]);
    Net::SocketSet readable, writable;
    EXPECT_TRUE(Net::WaitSockets(&readable, &writable, 100000, 1, pair[0]));
    EXPECT_TRUE(readable.Contains(pair[0]));
    close(pair[0]);
    close(pair[1]);
    for (int fd : held) close(fd);
}

// A server that no longer takes connections, its queue full: the client is
// refused at once and asks its caller, so it never waits without a bound.
TEST(NamedPipeSafety, AClientOfAServerWithAFullQueueEndsWhenItsCallerStops) {
    ReachableRoot root;
    const std::string path = root / "full.pipe";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    // Never accepted: this one fills the queue.
    int queued = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    struct AskedThrice : RecordingDispatcher {
        using RecordingDispatcher::RecordingDispatcher;
        bool KeepRunning() override { return ++m_asked <= 3; }
        int m_asked = 0;
    } client(path);
    EXPECT_EQ(NamedPipe::RunClient(&client), -1);
    EXPECT_EQ(client.m_asked, 4);
    ASSERT_EQ(client.m_logs.size(), 1u);
    EXPECT_EQ(client.m_logs[0], "Error connecting pipe (" + path + "). Errno: " + std::to_string(EAGAIN) + "\n");
    close(queued);
    close(listener);
}
