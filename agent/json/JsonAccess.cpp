// The typed accessors every record reader takes its values through.
#include "agent/Agent.h"

#include <cmath>
#include <limits>

namespace Agent {
namespace {

// Turns the members of a parsed JSON object into plain C++ values. A keyed lookup goes through
// FindMember for presence and FindOfType for the type, and the output is written only after both
// succeed. Integer readers then pass the number through Truncate, while the list readers share
// GetArray and differ only in the element test they hand it. No state is kept between calls, so
// the accessors can be used in any order.
const JsonValue* FindOfType(const JsonValue& object, const char* key, JsonValue::value_t type) {
    const JsonValue* member = FindMember(object, key);
    if (!member)
        return nullptr;
    // number_float stands for any number here: the parser stores 5 as an integer and 5.0 as a
    // float, and an exact type match would refuse the first.
    if (type == JsonValue::value_t::number_float)
        return member->is_number() ? member : nullptr;
    return member->type() == type ? member : nullptr;
}

// Truncation toward zero into an integer type; a NaN reads as 0 and values
// out of range stand at the nearest end, where a plain cast is undefined.
template <typename Integer>
Integer Truncate(double value) {
    // NaN compares false with both bounds below and would otherwise reach the cast.
    if (std::isnan(value))
        return 0;
    double t = std::trunc(value);
    if (t <= static_cast<double>(std::numeric_limits<Integer>::min()))
        return std::numeric_limits<Integer>::min();
    // The test needs >= because the int64_t maximum rounds up to 2^63 as a double, a value the
    // cast could not hold. For int32_t, 3000000000 gives 2147483647 and -2.7 gives -2.
    if (t >= static_cast<double>(std::numeric_limits<Integer>::max()))
        return std::numeric_limits<Integer>::max();
    return static_cast<Integer>(t);
}

template <typename Integer>
bool GetInteger(const JsonValue& object, const char* key, Integer* out) {
    const JsonValue* member = FindOfType(object, key, JsonValue::value_t::number_float);
    if (!member)
        return false;
    *out = Truncate<Integer>(member->get<double>());
    return true;
}

template <typename Element, typename Take>
bool GetArray(const JsonValue& object, const char* key, std::vector<Element>* out, Take take) {
    const JsonValue* member = FindOfType(object, key, JsonValue::value_t::array);
    if (!member)
        return false;
    // Cleared only once the array is known to exist, so a missing member keeps the caller's old
    // list.
    out->clear();
    for (const auto& element : *member) take(element, out);
    // Elements of another type are skipped: for strings, [1, "a"] gives one entry and true, while
    // [1, 2] gives an empty list and false.
    return member->empty() || !out->empty();
}

}  // namespace

// The result points into the object itself, so it must not be used after the object is changed or
// destroyed.
const JsonValue* FindMember(const JsonValue& object, const char* key) {
    if (!object.is_object() || !key)
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool GetJsonString(const JsonValue& object, const char* key, std::string* out) {
    const JsonValue* member = FindOfType(object, key, JsonValue::value_t::string);
    if (!member)
        return false;
    *out = member->get<std::string>();
    return true;
}

bool GetJsonBool(const JsonValue& object, const char* key, bool* out) {
    const JsonValue* member = FindOfType(object, key, JsonValue::value_t::boolean);
    if (!member)
        return false;
    *out = member->get<bool>();
    return true;
}

bool GetJsonDouble(const JsonValue& object, const char* key, double* out) {
    const JsonValue* member = FindOfType(object, key, JsonValue::value_t::number_float);
    if (!member)
        return false;
    *out = member->get<double>();
    return true;
}

bool GetJsonReal(const JsonValue& object, const char* key, double* out) {
    return GetJsonDouble(object, key, out);
}

bool GetJsonInt(const JsonValue& object, const char* key, int32_t* out) {
    return GetInteger(object, key, out);
}

bool GetJsonInt64(const JsonValue& object, const char* key, int64_t* out) {
    return GetInteger(object, key, out);
}

bool GetJsonUInt32(const JsonValue& object, const char* key, uint32_t* out) {
    return GetInteger(object, key, out);
}

bool GetJsonStringArray(const JsonValue& object, const char* key, std::vector<std::string>* out) {
    return GetArray(object, key, out, [](const JsonValue& element, std::vector<std::string>* list) {
        if (element.is_string())
            list->push_back(element.get<std::string>());
    });
}

bool GetJsonInt64Array(const JsonValue& object, const char* key, std::vector<int64_t>* out) {
    return GetArray(object, key, out, [](const JsonValue& element, std::vector<int64_t>* list) {
        if (element.is_number())
            list->push_back(Truncate<int64_t>(element.get<double>()));
    });
}

bool GetJsonDoubleArray(const JsonValue& object, const char* key, std::vector<double>* out) {
    return GetArray(object, key, out, [](const JsonValue& element, std::vector<double>* list) {
        if (element.is_number())
            list->push_back(element.get<double>());
    });
}

// Entries are copied until one fails: {"a": "x", "b": 1, "c": "y"} answers false with only "a" in
// the map.
bool GetJsonStringMap(const JsonValue& object, const char* key, std::map<std::string, std::string>* out) {
    const JsonValue* member = FindOfType(object, key, JsonValue::value_t::object);
    if (!member)
        return false;
    out->clear();
    for (auto it = member->begin(); it != member->end(); ++it) {
        if (!it.value().is_string())
            return false;
        (*out)[it.key()] = it.value().get<std::string>();
    }
    return true;
}

bool GetMemberLink(const JsonValue& object, const char* key, std::string* out) {
    const JsonValue* member = FindOfType(object, key, JsonValue::value_t::object);
    return member && GetJsonString(*member, "link", out);
}

bool GetFirstStringMember(const JsonValue& object, std::string* name, std::string* text) {
    // The emptiness test must come before begin() is dereferenced. "First" means first added,
    // which holds only because JsonValue is the ordered JSON type; a sorted one would give the
    // lowest name.
    if (!object.is_object() || object.empty() || !object.begin().value().is_string())
        return false;
    *name = object.begin().key();
    *text = object.begin().value().get<std::string>();
    return true;
}

}  // namespace Agent
