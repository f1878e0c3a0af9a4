// The texts that operations place into requests: single-line JSON bodies
// with escaped strings, and uids as percent-encoded path segments. Both
// grow as needed; nothing is cut.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "agent/Agent.h"


namespace Agent {

// {"a": value, "b": value} with the members in the given order; strings
// carry the JSON writer's escapes.
std::string WriteSingleLineObject(std::initializer_list<std::pair<const char*, JsonValue>> members);

// Every byte outside RFC 3986's unreserved set as %XX (upper-case hex).
std::string EncodePathSegment(const std::string& text);

}  // namespace Agent
