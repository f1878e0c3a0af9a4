// Readiness waits over descriptor lists and arrays, built on poll so that
// descriptors of any number are watched (select's sets stop at 1024).
#include "core/net/Net.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <initializer_list>

namespace Korvanta::Net {
namespace {

// Three readiness waits share one poll loop and differ in how descriptors come in and answers go
// out: arguments into two sets, lists ended by -1 and compacted in place, or an array with one
// flag byte per descriptor. Each builds its pollfd vector in input order, waits in PollAll, then
// sorts the returned events with the same two masks. A timeout of zero or less only looks and does
// not wait.
int ToPollTimeout(int64_t microseconds) {
    if (microseconds <= 0)
        return 0;
    // Rounded up so that a short wait does not become a busy loop: 1 microsecond waits 1 ms and
    // 1500 wait 2 ms, where plain division would give 0 and 1.
    int64_t ms = (microseconds + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// -1 on failure, else the number of descriptors with any event.
int PollAll(std::vector<pollfd>& fds, int64_t timeoutMicroseconds) {
    int ready;
    do {
        ready = poll(fds.data(), fds.size(), ToPollTimeout(timeoutMicroseconds));
    } while (ready < 0 && errno == EINTR);
    return ready;
}

// Hang-up and error count as readable because a read then returns at once; poll reports both
// without being asked.
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
constexpr short kWritable = POLLOUT | POLLERR;

}  // namespace

bool SocketSet::Contains(int fd) const {
    return std::find(m_ready.begin(), m_ready.end(), fd) != m_ready.end();
}

bool WaitSockets(SocketSet* readSet, SocketSet* writeSet, int64_t timeoutMicroseconds, int count, ...) {
    readSet->Clear();
    writeSet->Clear();
    std::vector<pollfd> fds;
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) {
        int fd = va_arg(args, int);
        if (fd >= 0)
            fds.push_back({fd, POLLIN | POLLOUT, 0});
    }
    va_end(args);
    if (fds.empty())
        return false;
    if (PollAll(fds, timeoutMicroseconds) <= 0)
        return false;
    for (const pollfd& p : fds) {
        if (p.revents & kReadable)
            readSet->Add(p.fd);
        if (p.revents & kWritable)
            writeSet->Add(p.fd);
    }
    return true;
}

bool SelectLists(int* readList, int* writeList, int64_t timeoutMicroseconds) {
    std::vector<pollfd> fds;
    for (int* list : {readList, writeList}) {
        if (!list)
            continue;
        short events = list == readList ? POLLIN : POLLOUT;
        for (int* at = list; *at != -1; ++at) fds.push_back({*at, events, 0});
    }
    int ready = PollAll(fds, timeoutMicroseconds);
    // Runs on across both lists, since fds holds the read entries first and the write entries
    // after them.
    size_t next = 0;
    for (int* list : {readList, writeList}) {
        if (!list)
            continue;
        short wanted = list == readList ? kReadable : kWritable;
        // Compacts in place, as out never overtakes at: 4, 7, 9, -1 with only 7 ready becomes 7,
        // -1. After a timeout or failure each list is left empty.
        int* out = list;
        for (int* at = list; *at != -1; ++at, ++next)
            if (ready > 0 && (fds[next].revents & wanted))
                *out++ = *at;
        *out = -1;
    }
    return ready > 0;
}

bool SelectArray(const int* descriptors, uint8_t* outFlags, int32_t* inOutCount,
                 int64_t timeoutMicroseconds) {
    std::vector<pollfd> fds;
    for (int32_t i = 0; i < *inOutCount; ++i) fds.push_back({descriptors[i], POLLIN | POLLOUT, 0});
    int ready = PollAll(fds, timeoutMicroseconds);
    // select counts a descriptor once per set it is ready in.
    int reported = 0;
    for (int32_t i = 0; i < *inOutCount; ++i) {
        uint8_t flags = 0;
        if (ready > 0) {
            if (fds[i].revents & kReadable)
                flags |= 1;
            if (fds[i].revents & kWritable)
                flags |= 2;
        }
        // Flags of 3 add 2, so the count handed back can exceed the number of descriptors passed
        // in.
        reported += (flags & 1) + (flags >> 1);
        outFlags[i] = flags;
    }
    *inOutCount = reported;
    return reported > 0;
}

}  // namespace Korvanta::Net
