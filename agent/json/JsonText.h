// The Agent protocol's JSON text: the value tree, the exact text the client
// writes (tabs, " : ", six decimals) and the strict reader of the Agent's
// replies (one object, no \u escapes, no duplicate names).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace Agent {

// Objects keep their members in the order they were added.
using JsonValue = nlohmann::ordered_json;

// Appends the value's text. False, with nothing appended, when a number is
// not finite: no text could carry it.
bool WriteJson(const JsonValue& value, std::string* out);

// Reads exactly one object from the text (length bytes). On an error the
// answer is false and out holds the top-level members read before it.
bool ReadJson(const char* text, size_t length, JsonValue* out);

}  // namespace Agent
