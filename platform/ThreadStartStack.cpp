// Every thread the process starts through pthread_create, whoever starts it
// (the core, the C++ library, a library's own worker), runs with an
// alternate signal stack for its whole life, so that a stack overflow on it
// can still be reported. This definition takes the C library's place for
// the whole process and hands each thread on to the next one (the C
// library's, or a sanitizer's in front of it).
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>

#include "platform/AlternateStack.h"

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct ThreadStart {
    void* (*m_routine)(void*);
    void* m_argument;
};

// Gives the stack back when the thread ends, by return or by pthread_exit.
struct StackRelease {
    ~StackRelease() { Korvanta::Platform::RemoveAlternateStack(); }
};

void* StartWithAlternateStack(void* raw) {
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    std::free(raw);
    if (Korvanta::Platform::InstallAlternateStack()) {
        static thread_local StackRelease release;
        (void)release;
    }
    return start.m_routine(start.m_argument);
}

CreateFunction NextCreate() {
    static const auto next = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) noexcept {
    const CreateFunction next = NextCreate();
    if (next == nullptr) {
        return EAGAIN;
    }
    auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (start == nullptr) {
        return next(thread, attributes, routine, argument);
    }
    *start = ThreadStart{routine, argument};
    const int result = next(thread, attributes, StartWithAlternateStack, start);
    if (result != 0) {
        std::free(start);
    }
    return result;
}
