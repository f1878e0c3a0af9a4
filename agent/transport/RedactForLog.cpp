// Token redaction for the transport log.
#include "agent/transport/RedactForLog.h"

namespace Agent {
namespace {

// RedactForLog works on a copy in two passes: the given token is replaced wherever it stands, then
// RedactMembers replaces the string values of authorization members, whatever token they hold.
// ReplaceAll resumes behind the 10 characters it inserted, so it does not search its own mark.
void ReplaceAll(std::string* text, const std::string& what) {
    for (size_t at = text->find(what); at != std::string::npos;
         at = text->find(what, at + sizeof(kRedacted) - 1))
        text->replace(at, what.size(), kRedacted);
}

// The string value of every "authorization" member, however it is spaced.
void RedactMembers(std::string* text) {
    static const std::string key = "\"authorization\"";
    for (size_t at = text->find(key); at != std::string::npos; at = text->find(key, at + 1)) {
        size_t colon = text->find_first_not_of(" \t\r\n", at + key.size());
        if (colon == std::string::npos || (*text)[colon] != ':')
            continue;
        size_t open = text->find_first_not_of(" \t\r\n", colon + 1);
        if (open == std::string::npos || (*text)[open] != '"')
            continue;
        size_t close = open + 1;
        while (close < text->size() && (*text)[close] != '"') close += (*text)[close] == '\\' ? 2 : 1;
        // A backslash as the last character makes the step of 2 overshoot: with size 20 and the
        // backslash at 19, close becomes 21.
        if (close > text->size())
            close = text->size();
        text->replace(open + 1, close - open - 1, kRedacted);
    }
}

}  // namespace

std::string RedactForLog(const std::string& text, const std::string& token) {
    std::string out = text;
    // An empty token would match at every position and ReplaceAll would never end.
    if (!token.empty())
        ReplaceAll(&out, token);
    RedactMembers(&out);
    return out;
}

}  // namespace Agent
