// Typed access to the members of a JSON object: each accessor answers false
// and leaves out untouched when the member is missing or of another type.
#pragma once

#include "agent/json/JsonText.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Agent {

bool GetJsonString(const JsonValue& object, const char* key, std::string* out);
bool GetJsonBool(const JsonValue& object, const char* key, bool* out);
bool GetJsonDouble(const JsonValue& object, const char* key, double* out);
bool GetJsonReal(const JsonValue& object, const char* key, double* out);
// Truncated toward zero; values beyond the type's range are clamped to it.
bool GetJsonInt(const JsonValue& object, const char* key, int32_t* out);
bool GetJsonInt64(const JsonValue& object, const char* key, int64_t* out);
bool GetJsonUInt32(const JsonValue& object, const char* key, uint32_t* out);
// The lists are emptied first; true when the array is empty or at least one
// element of the wanted type was taken.
bool GetJsonStringArray(const JsonValue& object, const char* key, std::vector<std::string>* out);
bool GetJsonInt64Array(const JsonValue& object, const char* key, std::vector<int64_t>* out);
bool GetJsonDoubleArray(const JsonValue& object, const char* key, std::vector<double>* out);
// Emptied first; false at the first member that is not a string, with the
// members before it kept.
bool GetJsonStringMap(const JsonValue& object, const char* key, std::map<std::string, std::string>* out);
// The member object's "link" string.
bool GetMemberLink(const JsonValue& object, const char* key, std::string* out);
// The object's first member, which must be a string.
bool GetFirstStringMember(const JsonValue& object, std::string* name, std::string* text);

// The member of that name, or null when the object has none (or is no object).
const JsonValue* FindMember(const JsonValue& object, const char* key);

}  // namespace Agent
