// shm_open, ftruncate, mmap and kill behind the shared-memory service.
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Korvanta::Platform {

// Opens or creates a named object, grows it, maps it and releases it, using plain descriptors and
// addresses that the caller owns. The order is open, size, map; a mapping outlives the closing of
// its descriptor, so each needs its own release. Failures come back as -1, null or false.
int OpenSharedMemory(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    const int descriptor = shm_open(name, O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        return -1;
    }
    struct stat st {};
    // The 0600 mode applies only at creation; an object that already existed keeps its own owner
    // and mode, so both are checked here.
    if (fstat(descriptor, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
        !S_ISREG(st.st_mode)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

bool RemoveSharedMemory(const char* name) {
    return name != nullptr && shm_unlink(name) == 0;
}

bool SizeSharedMemory(int descriptor, uint64_t size) {
    if (size > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    struct stat st {};
    if (fstat(descriptor, &st) != 0) {
        return false;
    }
    // Only grows: cutting an object that another process has mapped would make its accesses beyond
    // the new end fault.
    if (static_cast<uint64_t>(st.st_size) >= size) {
        return true;
    }
    return ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

void* MapSharedMemory(int descriptor, uint64_t offset, size_t length) {
    // An offset that is no multiple of the page size passes this test, but mmap refuses it and the
    // answer is null as well.
    if (length == 0 || offset > static_cast<uint64_t>(INT64_MAX)) {
        return nullptr;
    }
    void* address =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, static_cast<off_t>(offset));
    return address == MAP_FAILED ? nullptr : address;
}

void UnmapSharedMemory(void* address, size_t length) {
    if (address != nullptr && length != 0) {
        munmap(address, length);
    }
}

void CloseSharedMemory(int descriptor) {
    if (descriptor >= 0) {
        close(descriptor);
    }
}

size_t PageSize() {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

bool ProcessExists(int32_t pid) {
    // kill takes 0 and negative numbers as process groups.
    if (pid <= 0) {
        return false;
    }
    // Signal 0 only tests; EPERM means the process exists but may not be signalled.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int32_t CurrentProcessId() {
    return static_cast<int32_t>(getpid());
}

}  // namespace Korvanta::Platform
