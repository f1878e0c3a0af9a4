// The archive library's error codes: what public archive calls store in the
// archive last-error word and push onto the calling thread's error chain
// (origin Korvanta::File::kOriginArchive).
#pragma once

#include <cstdint>

constexpr int32_t ARCFILE_ERROR_INVALID_PARAMETER = 87;
