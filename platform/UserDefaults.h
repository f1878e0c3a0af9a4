// The user defaults: a small per-user store of named values, one
// "key=value" line each, in the file "com.korvanta.defaults" of the user's
// preferences folder. Read once per call; a missing store holds nothing.
#pragma once

#include <cstddef>

namespace Korvanta::Platform {

// The store's file path; false when the preferences folder is unknown.
bool UserDefaultsPath(char* buffer, size_t size);

// Copies the key's value into buffer[size]; false when the store has no such key.
bool GetUserDefault(const char* key, char* buffer, size_t size);

// True when the key holds a true value: "YES", "true" (either in any case)
// or a non-zero number; false when it holds anything else or is missing.
bool GetUserDefaultBool(const char* key);

// Stores (or, with a null value, removes) the key. The store is rewritten
// under a temporary name and renamed over the old one, mode 0600. Keys
// holding '=' or a line end, and values holding a line end, are refused.
bool SetUserDefault(const char* key, const char* value);

}  // namespace Korvanta::Platform
