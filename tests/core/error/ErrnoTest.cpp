// errno access and translation for the socket operation classes, and the
// names of the fatal-error kinds.
#include "core/error/Errno.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/error/ErrorKind.h"

namespace Errno = Korvanta::Errno;

// Checks that the errno wrappers share the one errno of the calling thread, that a socket error
// number becomes a common code only in the operation class it belongs to, and that error kinds
// have fixed names. A number without a rule for its class passes through unchanged.
TEST(Errno, GetAndSet) {
    Errno::Set(ENOENT);
    EXPECT_EQ(errno, ENOENT);
    errno = EACCES;
    EXPECT_EQ(Errno::Get(), EACCES);
}

TEST(Errno, TranslateTable) {
    struct Case {
        int32_t number;
        int32_t operationClass;
        int32_t expected;
    } cases[] = {
        {EINPROGRESS, Errno::kClassConnect, Errno::kInProgress},
        {EAGAIN, Errno::kClassTransfer2, Errno::kWouldBlock},
        {EAGAIN, Errno::kClassTransfer1, Errno::kWouldBlock},
        {EWOULDBLOCK, Errno::kClassTransfer1, Errno::kWouldBlock},
        {EAGAIN, Errno::kClassConnect, EAGAIN},
        {EINPROGRESS, Errno::kClassTransfer1, EINPROGRESS},
        {ECONNREFUSED, Errno::kClassConnect, ECONNREFUSED},
        {EINPROGRESS, 1234, EINPROGRESS},
        {0, Errno::kClassConnect, 0},
        {0, Errno::kClassTransfer2, 0},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " in class " << c.operationClass);
        EXPECT_EQ(Errno::Translate(c.number, c.operationClass), c.expected);
        // The one-argument form takes its number from errno, so errno is set right before the call
        // and both forms must agree.
        errno = c.number;
        EXPECT_EQ(Errno::Translate(c.operationClass), c.expected);
    }
    // These two are pinned as numbers, since the table above would still pass if the constants
    // changed.
    EXPECT_EQ(Errno::kInProgress, 9000);
    EXPECT_EQ(Errno::kWouldBlock, 9001);
}

TEST(ErrorKind, Names) {
    EXPECT_STREQ(Korvanta::Debug::ErrorKindName(0x13370001), "Fatal Exception");
    EXPECT_STREQ(Korvanta::Debug::ErrorKindName(0x13370002), "Assertion Failure");
    EXPECT_STREQ(Korvanta::Debug::ErrorKindName(0x13370003), "Unknown Error");
    // Any kind without a name of its own, zero included, shares the text of 0x13370003.
    EXPECT_STREQ(Korvanta::Debug::ErrorKindName(0), "Unknown Error");
}
