// Hardware exceptions: a fault handed over by the platform's handler thread
// becomes the exception it stands for, its description, and a fatal error
// with the faulting thread's registers. Nothing here returns.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "core/crash/FatalError.h"
#include "core/string/Copy.h"
#include "platform/ThreadSuspension.h"

namespace Korvanta::Debug {
namespace {

// Thread ids go into a fixed array, so listing them needs no heap, whose lock a stopped thread
// might hold. Threads beyond this number are not listed and so not stopped.
constexpr size_t kMaxThreads = 1024;
constexpr size_t kDescriptionSize = 256;

// Indexed by the exception number less 1, so the order matters; DescribeException accepts 1 to 9.
constexpr const char* kExceptionNames[] = {
    "EXC_BAD_ACCESS", "EXC_BAD_INSTRUCTION", "EXC_ARITHMETIC",   "EXC_EMULATION", "EXC_SOFTWARE",
    "EXC_BREAKPOINT", "EXC_SYSCALL",         "EXC_MACH_SYSCALL", "EXC_RPC_ALERT",
};

// Indexed by the sub-code less 1, for 1 to 8. Each name starts with a space because it is appended
// straight after the exception's name.
constexpr const char* kArithmeticNames[] = {
    " EXC_I386_DIV",    " EXC_I386_INTO",  " EXC_I386_NOEXT", " EXC_I386_EXTOVR",
    " EXC_I386_EXTERR", " EXC_I386_EMERR", " EXC_I386_BOUND", " EXC_I386_SSEEXTERR",
};

// Arithmetic sub-codes.
constexpr int64_t kExcI386Div = 1;
constexpr int64_t kExcI386Into = 2;
constexpr int64_t kExcI386Exterr = 5;
constexpr int64_t kExcI386Sseexterr = 8;

// The fatal-error record keeps pointers to this dump and to the description, so both have static
// storage instead of living on the handler's stack.
RegisterDump g_dump;
char g_description[kDescriptionSize];
Platform::ThreadId g_threads[kMaxThreads];

void Append(char* out, size_t size, const char* text) {
    String::Append(out, text, size);
}

// Integer division by zero gives 1 and integer overflow 2. The listed floating-point codes all
// share 8, and any other code falls back to 5.
int64_t ArithmeticSubCode(int32_t code) {
    switch (code) {
        case FPE_INTDIV:
            return kExcI386Div;
        case FPE_INTOVF:
            return kExcI386Into;
        case FPE_FLTDIV:
        case FPE_FLTOVF:
        case FPE_FLTUND:
        case FPE_FLTRES:
        case FPE_FLTINV:
        case FPE_FLTSUB:
            return kExcI386Sseexterr;
        default:
            return kExcI386Exterr;
    }
}

// Every other thread stays stopped until the process ends.
void SuspendOtherThreads() {
    const size_t count = Platform::ListThreads(g_threads, kMaxThreads);
    const Platform::ThreadId self = Platform::CurrentThreadId();
    for (size_t i = 0; i < count; ++i) {
        // The calling thread must skip itself, or it would stop before it could report anything.
        // The registers read from the others are discarded, as those of the fault come with the
        // event.
        if (g_threads[i] != self) {
            Platform::ThreadRegisters ignored;
            Platform::SuspendThread(g_threads[i], &ignored);
        }
    }
}

}  // namespace

// The meaning of the two codes depends on the signal. For SIGSEGV and SIGBUS the reason comes
// first and the address second; for SIGFPE the address comes first and the sub-code second.
// DescribeException relies on this order.
ExceptionCodes ExceptionFromSignal(int32_t signal, int32_t code, uint64_t address) {
    ExceptionCodes result{};
    switch (signal) {
        case SIGSEGV:
            result.m_exception = kExcBadAccess;
            // A segment fault that is neither an unmapped address nor a denied access is taken as
            // a general protection fault.
            result.m_codes[0] = code == SEGV_MAPERR   ? kKernInvalidAddress
                                : code == SEGV_ACCERR ? kKernProtectionFailure
                                                      : kExcI386Gpflt;
            result.m_codes[1] = int64_t(address);
            result.m_count = 2;
            break;
        case SIGBUS:
            result.m_exception = kExcBadAccess;
            result.m_codes[0] = code == BUS_ADRALN ? kExcI386Alignflt : kKernMemoryError;
            result.m_codes[1] = int64_t(address);
            result.m_count = 2;
            break;
        case SIGILL:
            result.m_exception = kExcBadInstruction;
            result.m_codes[0] = code == ILL_PRVOPC || code == ILL_PRVREG ? kExcI386Gpflt : kExcI386Invop;
            result.m_codes[1] = 0;
            result.m_count = 2;
            break;
        case SIGFPE:
            result.m_exception = kExcArithmetic;
            result.m_codes[0] = int64_t(address);
            result.m_codes[1] = ArithmeticSubCode(code);
            result.m_count = 2;
            break;
        default:
            // Exception 0 with a count of 0 makes DescribeException write "UNKNOWN EXCEPTION" and
            // read no codes.
            result.m_exception = 0;
            break;
    }
    return result;
}

// The number of codes is checked before any is read, so a short list only shortens the text. For
// example, an arithmetic exception with second code 1 picks entry 0 and appends " EXC_I386_DIV".
void DescribeException(char* out, size_t size, int32_t exception, const int64_t* codes, uint32_t codeCount) {
    if (size > kDescriptionSize) {
        size = kDescriptionSize;
    }
    String::Copy(out, exception >= 1 && exception <= 9 ? kExceptionNames[exception - 1] : "UNKNOWN EXCEPTION",
                 size);
    if (exception == kExcBadAccess && codeCount >= 2) {
        if (codes[0] == kKernInvalidAddress) {
            Append(out, size, " KERN_INVALID_ADDRESS");
        } else if (codes[0] == kKernProtectionFailure) {
            Append(out, size, " KERN_PROTECTION_FAILURE");
        }
        char numbers[48];
        // Each number has at least 8 hex digits, so 0x10 prints as 00000010, and at most 16. The
        // longest text is 34 characters and fits the buffer. A reason without a KERN name still
        // gets its numbers.
        Format(numbers, sizeof(numbers), " %8.8llx %8.8llx", static_cast<unsigned long long>(codes[0]),
               static_cast<unsigned long long>(codes[1]));
        Append(out, size, numbers);
    } else if (exception == kExcBadInstruction && codeCount >= 1 && codes[0] == kExcI386Invop) {
        Append(out, size, " EXC_I386_INVOP");
    } else if (exception == kExcArithmetic && codeCount >= 2 && codes[1] >= 1 && codes[1] <= 8) {
        Append(out, size, kArithmeticNames[codes[1] - 1]);
    }
}

void HandleMachException(const Platform::CrashEvent& event) {
    // Stopping the others comes first, so that they do not go on changing memory while the fault
    // is described and reported.
    SuspendOtherThreads();
    if (event.m_thread == Platform::CurrentThreadId()) {
        // A fault on the handling thread itself cannot be reported from here. _exit skips the exit
        // handlers and static destructors, which could wait for a lock held by a stopped thread.
        _exit(1);
    }
    // DumpRegisters appends entries, so the dump has to be emptied before it.
    ClearRegisterDump(&g_dump);
    DumpRegisters(&g_dump, &event.m_registers, event.m_thread);
    const ExceptionCodes exception = ExceptionFromSignal(event.m_signal, event.m_code, event.m_address);
    DescribeException(g_description, sizeof(g_description), exception.m_exception, exception.m_codes,
                      exception.m_count);
    FatalErrorRecord* record = BeginFatalError(kErrorKindFatalException);
    // Without a record there is nothing to hand to FatalError, so the process ends without a
    // report.
    if (record == nullptr) {
        _exit(1);
    }
    record->m_location = "short exception";
    record->m_message = g_description;
    record->m_registers = &g_dump;
    FatalError(record);
    EndFatalError(record);
    // Reached if FatalError returns. The other threads are still stopped, so the process must end
    // here instead of going on.
    _exit(1);
}

}  // namespace Korvanta::Debug
