// How a tracker announce leaves the process: the statistics code builds the
// request URL and hands it to the one installed sender, which sends a GET
// and reads nothing back. With no sender installed nothing is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Bootstrapper::Tracker {

class AnnounceSender {
public:
    virtual ~AnnounceSender() = default;
    // Sends one GET of the URL with the given time-out; may return before the
    // request ends, and must not call back into the statistics. The URL's
    // reserved characters are escaped already: the sender escapes only bytes
    // that cannot stand in a URL (blanks, controls, non-ASCII and "<>\^`{|}),
    // and never a '%'.
    virtual void send(const std::string& url, uint32_t timeoutMs) = 0;
};

// Installs the process's sender (null: nothing is sent); answers the old one.
std::shared_ptr<AnnounceSender> SetSender(std::shared_ptr<AnnounceSender> sender);

}  // namespace Bootstrapper::Tracker
