// Display names of the fatal-error kinds.
#include "core/error/ErrorKind.h"

namespace Korvanta::Debug {

const char* ErrorKindName(uint32_t kind) {
    switch (kind) {
        case kErrorKindFatalException:
            return "Fatal Exception";
        case kErrorKindAssertionFailure:
            return "Assertion Failure";
        default:
            return "Unknown Error";
    }
}

}  // namespace Korvanta::Debug
