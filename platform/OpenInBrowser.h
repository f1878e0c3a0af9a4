// Opening a URL with the desktop's default handler: xdg-open started with an
// argument vector (no shell), reaped in the background.
#pragma once

namespace Korvanta::Platform {

// True when the opener was started. A null or empty URL, or one that begins
// with '-' (the opener would read it as an option), starts nothing.
bool OpenInBrowser(const char* url);

}  // namespace Korvanta::Platform
