// The desktop's special folders, found in a fixed table below one root
// folder ("/" unless a test redirects it). Per-user folders live in the
// effective user's home directory (from the password database) below that
// root.
#pragma once

#include <cstddef>

namespace Korvanta::Platform {

enum class SpecialFolder {
    Users,               // <root>/home: the folder of the users' homes
    SharedData,          // <root>/home/Shared: data shared by all users
    UserLibrary,         // <root><home>/.local
    ApplicationSupport,  // <root><home>/.local/share
    Preferences,         // <root><home>/.config
    TemporaryItems,      // <root><home>/.cache/TemporaryItems, private to the user (0700)
    Applications,        // <root>/opt
};

// Writes the folder's path, without a trailing separator, into buffer[size].
// With `create`, missing folders on the way are made (0755; the temporary
// items folder 0700); without it the path is answered whether or not the
// folder exists yet, as the desktop's own folders always do. False when the
// user's home is unknown, a folder cannot be made, or the path does not fit.
bool FindSpecialFolder(SpecialFolder folder, bool create, char* buffer, size_t size);

}  // namespace Korvanta::Platform
