// MemberCallback::Invoke, which must let a thread's forced unwind through.
#include "core/memory/Callbacks.h"

#include <cxxabi.h>

namespace Korvanta::Util {

// The forced-unwind exception has no object, so binding the handler's
// reference is flagged by the null check; it is never read.
__attribute__((no_sanitize("null"))) void MemberCallback::Invoke() {
    if (m_cancelled || !m_call) {
        return;
    }
    try {
        m_call();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

}  // namespace Korvanta::Util
