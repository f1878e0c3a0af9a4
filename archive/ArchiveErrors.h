// The archive library's error codes: what public archive calls store in the
// archive last-error word and push onto the calling thread's error chain
// (origin Korvanta::File::kOriginArchive).
#pragma once

#include <cstdint>

constexpr int32_t ARCFILE_ERROR_FILE_NOT_FOUND = 2;
constexpr int32_t ARCFILE_ERROR_INVALID_HANDLE = 6;
constexpr int32_t ARCFILE_ERROR_INVALID_PARAMETER = 87;
constexpr int32_t ARCFILE_ERROR_FILE_IO_ERROR = 104;
constexpr int32_t ARCFILE_ERROR_NOT_ARCHIVE = 108;
constexpr int32_t ARCFILE_ERROR_INVALID_PARAMETERS = 110;
constexpr int32_t ARCFILE_ERROR_BAD_PATHNAME = 161;
constexpr int32_t ARCFILE_ERROR_FILE_INVALID = 1006;
constexpr int32_t ARCFILE_ERROR_NOT_AUTHENTICATED = 1244;
constexpr int32_t ARCFILE_ERROR_CANNOT_CREATE_COPY_FILE = 2001;
constexpr int32_t ARCFILE_ERROR_COPY_READ_FAILED = 2002;
constexpr int32_t ARCFILE_ERROR_COPY_WRITE_FAILED = 2003;
constexpr int32_t ARCFILE_ERROR_COPY_CLOSE_FAILED = 2004;
