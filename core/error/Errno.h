// Korvanta::Errno: the calling thread's errno, and its translation for the
// socket operation classes, which expect their own codes for "connect in
// progress" and "would block".
#pragma once

#include <cstdint>

namespace Korvanta::Errno {

// Operation classes and the codes they see.
constexpr int32_t kClassConnect = 7000;    // EINPROGRESS reads as kInProgress
constexpr int32_t kClassTransfer1 = 7001;  // EAGAIN reads as kWouldBlock
constexpr int32_t kClassTransfer2 = 7002;  // EAGAIN reads as kWouldBlock
constexpr int32_t kInProgress = 9000;
constexpr int32_t kWouldBlock = 9001;

int32_t Get();
void Set(int32_t value);

// The calling thread's errno as a caller of the class sees it; 0 stays 0 and
// every other combination is the errno unchanged.
int32_t Translate(int32_t operationClass);
// The same rules for a given system error number.
int32_t Translate(int32_t number, int32_t operationClass);

}  // namespace Korvanta::Errno
