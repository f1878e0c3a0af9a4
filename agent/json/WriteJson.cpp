// The writer of request bodies: members one per line, tab-indented, names and
// values escaped alike, numbers with six decimals.
#include "agent/Agent.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace Agent {
namespace {

void WriteString(const std::string& text, std::string* out) {
    out->push_back('"');
    for (char c : text) {
        switch (c) {
            case '\b':
                out->append("\\b");
                break;
            case '\t':
                out->append("\\t");
                break;
            case '\n':
                out->append("\\n");
                break;
            case '\f':
                out->append("\\f");
                break;
            case '\r':
                out->append("\\r");
                break;
            case '"':
                out->append("\\\"");
                break;
            case '\\':
                out->append("\\\\");
                break;
            default:
                out->push_back(c);
                break;
        }
    }
    out->push_back('"');
}

void WriteNumber(double value, std::string* out) {
    char text[32];
    int length = snprintf(text, sizeof(text), "%f", value);
    // A value too large for 31 characters would be cut into another number;
    // the shortest exact form keeps it.
    if (length < 0 || length >= static_cast<int>(sizeof(text)))
        snprintf(text, sizeof(text), "%.17g", value);
    out->append(text);
}

// Integers held exactly stay exact: through a double, those beyond 2^53 would
// be rounded.
void WriteInteger(const JsonValue& value, std::string* out) {
    char text[32];
    if (value.is_number_unsigned())
        snprintf(text, sizeof(text), "%llu.000000", static_cast<unsigned long long>(value.get<uint64_t>()));
    else
        snprintf(text, sizeof(text), "%lld.000000", static_cast<long long>(value.get<int64_t>()));
    out->append(text);
}

bool HasNonFinite(const JsonValue& value) {
    if (value.is_number_float())
        return !std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value)
            if (HasNonFinite(element))
                return true;
    }
    return false;
}

void Write(const JsonValue& value, int level, std::string* out);

// Objects and arrays alike: one item per line, one tab deeper than the
// closing bracket, a comma behind every item but the last.
void WriteContainer(const JsonValue& value, int level, const char* brackets, std::string* out) {
    if (value.empty()) {
        out->append(brackets, 2);
        return;
    }
    out->push_back(brackets[0]);
    out->push_back('\n');
    for (auto it = value.begin(); it != value.end();) {
        out->append(static_cast<size_t>(level + 1), '\t');
        if (value.is_object()) {
            WriteString(it.key(), out);
            out->append(" : ");
        }
        Write(it.value(), level + 1, out);
        if (++it != value.end())
            out->push_back(',');
        out->push_back('\n');
    }
    out->append(static_cast<size_t>(level), '\t');
    out->push_back(brackets[1]);
}

void Write(const JsonValue& value, int level, std::string* out) {
    switch (value.type()) {
        case JsonValue::value_t::object:
            WriteContainer(value, level, "{}", out);
            return;
        case JsonValue::value_t::array:
            WriteContainer(value, level, "[]", out);
            return;
        case JsonValue::value_t::string:
            WriteString(value.get_ref<const std::string&>(), out);
            return;
        case JsonValue::value_t::number_integer:
        case JsonValue::value_t::number_unsigned:
            WriteInteger(value, out);
            return;
        case JsonValue::value_t::number_float:
            WriteNumber(value.get<double>(), out);
            return;
        case JsonValue::value_t::boolean:
            out->append(value.get<bool>() ? "true" : "false");
            return;
        default:
            out->append("null");
            return;
    }
}

}  // namespace

bool WriteJson(const JsonValue& value, std::string* out) {
    if (HasNonFinite(value))
        return false;
    Write(value, 0, out);
    return true;
}

}  // namespace Agent
