// What agentclient.log may show of a request or reply: the Agent's
// authorization token never, whether it stands as itself or as the value of
// an "authorization" member.
#pragma once

#include <string>

namespace Agent {

constexpr const char kRedacted[] = "<redacted>";

std::string RedactForLog(const std::string& text, const std::string& token);

}  // namespace Agent
