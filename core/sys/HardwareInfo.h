// Korvanta::Sys hardware facts read on every call: memory, processor
// frequency, and the model, processor brand and vendor texts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Sys {

// Bytes of physical memory; 0 when unknown.
uint64_t GetPhysicalMemory();
// Hertz; 0 when unknown.
uint64_t GetCpuFrequency();

// Each copies its text into the buffer, terminated; when the machine does
// not tell it or it does not fit, the whole buffer is zeroed.
void GetModel(char* buffer, size_t size);
void GetCpuBrand(char* buffer, size_t size);
void GetCpuVendor(char* buffer, size_t size);

// The machine maker's name, "Apple Computer, Inc.", cut to the buffer and
// always terminated.
void GetMachineVendor(char* buffer, size_t size);

}  // namespace Korvanta::Sys
