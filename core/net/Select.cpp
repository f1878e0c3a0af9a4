// select()-based waits over descriptor lists and arrays; descriptors at or
// above FD_SETSIZE are refused rather than written past the set.
#include "core/net/Net.h"

#include <cstdarg>
#include <initializer_list>
#include <sys/select.h>

namespace Korvanta::Net {
namespace {

timeval ToTimeval(int64_t microseconds) {
    if (microseconds < 0) microseconds = 0;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(microseconds / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
    return tv;
}

bool Fits(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

}  // namespace

bool WaitSockets(fd_set* readSet, fd_set* writeSet, int64_t timeoutMicroseconds, int count, ...) {
    FD_ZERO(readSet);
    FD_ZERO(writeSet);
    int highest = -1;
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) {
        int fd = va_arg(args, int);
        if (fd == -1 || !Fits(fd)) continue;
        FD_SET(fd, readSet);
        FD_SET(fd, writeSet);
        if (fd > highest) highest = fd;
    }
    va_end(args);
    if (highest < 0) return false;
    timeval tv = ToTimeval(timeoutMicroseconds);
    return select(highest + 1, readSet, writeSet, nullptr, &tv) > 0;
}

bool SelectLists(int* readList, int* writeList, int64_t timeoutMicroseconds) {
    fd_set readSet, writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    int highest = -1;
    for (int* list : {readList, writeList}) {
        if (!list) continue;
        fd_set* set = list == readList ? &readSet : &writeSet;
        for (int* at = list; *at != -1; ++at) {
            if (!Fits(*at)) continue;
            FD_SET(*at, set);
            if (*at > highest) highest = *at;
        }
    }
    timeval tv = ToTimeval(timeoutMicroseconds);
    int ready = select(highest + 1, &readSet, &writeSet, nullptr, &tv);
    for (int* list : {readList, writeList}) {
        if (!list) continue;
        fd_set* set = list == readList ? &readSet : &writeSet;
        int* out = list;
        for (int* at = list; *at != -1; ++at)
            if (ready > 0 && Fits(*at) && FD_ISSET(*at, set)) *out++ = *at;
        *out = -1;
    }
    return ready > 0;
}

bool SelectArray(const int* descriptors, uint8_t* outFlags, int32_t* inOutCount,
                 int64_t timeoutMicroseconds) {
    fd_set readSet, writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    int highest = -1;
    for (int32_t i = 0; i < *inOutCount; ++i) {
        if (!Fits(descriptors[i])) continue;
        FD_SET(descriptors[i], &readSet);
        FD_SET(descriptors[i], &writeSet);
        if (descriptors[i] > highest) highest = descriptors[i];
    }
    timeval tv = ToTimeval(timeoutMicroseconds);
    int ready = select(highest + 1, &readSet, &writeSet, nullptr, &tv);
    for (int32_t i = 0; i < *inOutCount; ++i) {
        uint8_t flags = 0;
        if (ready > 0 && Fits(descriptors[i])) {
            if (FD_ISSET(descriptors[i], &readSet)) flags |= 1;
            if (FD_ISSET(descriptors[i], &writeSet)) flags |= 2;
        }
        outFlags[i] = flags;
    }
    *inOutCount = ready > 0 ? ready : 0;
    return ready > 0;
}

}  // namespace Korvanta::Net
