// errno access and translation, by the platform's symbolic errno names.
#include "core/error/Errno.h"

#include <cerrno>

namespace Korvanta::Errno {

// Reads and writes errno, and maps selected values to the codes that each operation class expects.
int32_t Get() {
    return errno;
}

void Set(int32_t value) {
    errno = value;
}

int32_t Translate(int32_t operationClass) {
    return Translate(errno, operationClass);
}

int32_t Translate(int32_t number, int32_t operationClass) {
    if (number == 0) {
        return 0;
    }
    if (operationClass == kClassConnect && number == EINPROGRESS) {
        return kInProgress;
    }
    // EAGAIN and EWOULDBLOCK may be distinct values on some systems, so both are tested. For the
    // connect class they pass through unchanged.
    if ((operationClass == kClassTransfer1 || operationClass == kClassTransfer2) &&
        (number == EAGAIN || number == EWOULDBLOCK)) {
        return kWouldBlock;
    }
    return number;
}

}  // namespace Korvanta::Errno
