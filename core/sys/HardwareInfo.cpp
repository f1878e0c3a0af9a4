// Memory, frequency and the hardware texts, straight from the machine facts.
#include "core/sys/HardwareInfo.h"

#include "core/string/Copy.h"
#include "core/sys/SysText.h"
#include "platform/MachineFacts.h"

namespace Korvanta::Sys {
namespace {

// Asks the machine by query name on each call and keeps nothing in between. Numbers pass through
// one helper that turns a failed query or a negative value into 0, since a cast of -1 would read
// as an enormous size.
uint64_t Unsigned(const char* name) {
    int64_t value = 0;
    return Platform::QueryMachineNumber(name, &value) && value > 0 ? static_cast<uint64_t>(value) : 0;
}

}  // namespace

uint64_t GetPhysicalMemory() { return Unsigned("hw.memsize"); }

uint64_t GetCpuFrequency() { return Unsigned("hw.cpufrequency"); }

void GetModel(char* buffer, size_t size) { Detail::CopyQueryText("hw.model", buffer, size); }

void GetCpuBrand(char* buffer, size_t size) { Detail::CopyQueryText("machdep.cpu.brand_string", buffer, size); }

void GetCpuVendor(char* buffer, size_t size) { Detail::CopyQueryText("machdep.cpu.vendor", buffer, size); }

// Fixed text, so no query can fail here.
void GetMachineVendor(char* buffer, size_t size) { String::Copy(buffer, size, "Apple Computer, Inc."); }

}  // namespace Korvanta::Sys
