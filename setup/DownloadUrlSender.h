// The tracker's announce sender of a real run: each announce is one
// asynchronous GET through the system's HTTP download, whose callback reads
// nothing back and deletes itself when the request is over.
#pragma once

#include <string>

#include "setup/AnnounceSender.h"

namespace Bootstrapper::Tracker {

class DownloadUrlSender : public AnnounceSender {
public:
    void send(const std::string& url, uint32_t timeoutMs) override;
};

// Escapes, as "%XX", the bytes that cannot stand in a URL: blanks,
// controls, non-ASCII and "<>\^`{|}" (and '"'); never a '%'.
std::string EscapeUnsafeUrlBytes(const std::string& url);

// Installs a DownloadUrlSender and the maker's endpoints.
void InstallDownloadUrlSender();

}  // namespace Bootstrapper::Tracker
