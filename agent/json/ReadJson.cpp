// The strict reader of the Agent's replies: exactly one object, the escapes
// the writer makes plus the slash, numbers that convert whole, no duplicate
// member names and nothing after the object.
#include "agent/Agent.h"

#include <charconv>
#include <string>
#include <unordered_set>

namespace Agent {
namespace {

// Deeper nesting than any reply has; a hostile body must not exhaust the stack.
constexpr int kMaxDepth = 256;

// Walks the text once by recursive descent: ReadTop takes the outer object, and ReadMembers and
// ReadElements call ReadValue, which calls them again for nested containers. The methods share
// m_at, which is not put back on a failure, so the first false ends the whole read. Nested values
// are built in locals and added when complete, so a broken one leaves nothing in the result. The
// text needs no terminator, since m_end bounds the reads.
class Reader {
public:
    Reader(const char* text, size_t length) : m_at(text), m_end(text + length) {}

    bool ReadTop(JsonValue* out) {
        *out = JsonValue::object();
        SkipBlanks();
        if (!Take('{'))
            return false;
        if (!ReadMembers(out, 1))
            return false;
        // Blanks may follow the object, but anything else fails the read: {"a":1} x gives false
        // although out already holds a.
        SkipBlanks();
        return m_at == m_end;
    }

private:
    static bool IsBlank(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    void SkipBlanks() {
        while (m_at < m_end && IsBlank(*m_at)) ++m_at;
    }

    // Skips blanks even when c is not there, so callers can try one character after another.
    bool Take(char c) {
        SkipBlanks();
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // After "{": members up to and including "}"; each completed member is
    // added at once, so a failure keeps what was read before it. The object
    // finds a name by walking its members, so the names read are kept apart
    // and members are appended without a search: a reply of many members
    // reads in time linear in its size.
    bool ReadMembers(JsonValue* object, int depth) {
        if (Take('}'))
            return true;
        auto& members = static_cast<JsonValue::object_t::Container&>(object->get_ref<JsonValue::object_t&>());
        std::unordered_set<std::string> names;
        for (;;) {
            std::string name;
            SkipBlanks();
            if (!ReadString(&name) || !Take(':'))
                return false;
            // The set belongs to this one object, so a nested object may use the same name again.
            // The check comes before the value is read, so the first member stays as it was.
            if (!names.insert(name).second)
                return false;
            JsonValue value;
            if (!ReadValue(&value, depth))
                return false;
            members.emplace_back(std::move(name), std::move(value));
            if (Take('}'))
                return true;
            // After a comma the loop wants another name, so {"a":1,} fails at the "}".
            if (!Take(','))
                return false;
        }
    }

    bool ReadElements(JsonValue* array, int depth) {
        if (Take(']'))
            return true;
        for (;;) {
            JsonValue value;
            if (!ReadValue(&value, depth))
                return false;
            array->push_back(std::move(value));
            if (Take(']'))
                return true;
            // [1,] fails too, as "]" starts no value.
            if (!Take(','))
                return false;
        }
    }

    bool ReadValue(JsonValue* out, int depth) {
        SkipBlanks();
        if (m_at == m_end)
            return false;
        char c = *m_at;
        if (c == '{' || c == '[') {
            // The outer object is depth 1 and each container inside adds one, so 256 levels open
            // and the 257th is refused.
            if (depth >= kMaxDepth)
                return false;
            ++m_at;
            if (c == '{') {
                *out = JsonValue::object();
                return ReadMembers(out, depth + 1);
            }
            *out = JsonValue::array();
            return ReadElements(out, depth + 1);
        }
        if (c == '"') {
            std::string text;
            if (!ReadString(&text))
                return false;
            *out = std::move(text);
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return ReadNumber(out);
        if (ReadWord("true")) {
            *out = true;
            return true;
        }
        if (ReadWord("false")) {
            *out = false;
            return true;
        }
        if (ReadWord("null")) {
            *out = nullptr;
            return true;
        }
        return false;
    }

    // Checks the length first, so a text cut off after "tr" is not read past its end. Only the
    // prefix is matched: the x of "truex" is left for the caller's next Take to refuse.
    bool ReadWord(const char* word) {
        size_t length = std::char_traits<char>::length(word);
        if (static_cast<size_t>(m_end - m_at) < length || std::string_view(m_at, length) != word)
            return false;
        m_at += length;
        return true;
    }

    // Takes the longest run of number characters, which from_chars must then convert whole. With
    // 1-2 it stops behind the 1, short of m_at, and the number is refused; 1e999 is refused as out
    // of range. Integers become doubles too.
    bool ReadNumber(JsonValue* out) {
        const char* start = m_at;
        while (m_at < m_end && ((*m_at >= '0' && *m_at <= '9') || *m_at == '.' || *m_at == 'e' ||
                                *m_at == 'E' || *m_at == '-' || *m_at == '+'))
            ++m_at;
        double value = 0;
        auto [end, error] = std::from_chars(start, m_at, value, std::chars_format::general);
        if (error != std::errc() || end != m_at)
            return false;
        *out = value;
        return true;
    }

    // Appends to out, so callers pass an empty string, and skips no blanks, so m_at must already
    // be on the opening quote. Bytes other than quote and backslash are kept as they are.
    bool ReadString(std::string* out) {
        if (m_at == m_end || *m_at != '"')
            return false;
        ++m_at;
        while (m_at < m_end) {
            char c = *m_at++;
            if (c == '"')
                return true;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (m_at == m_end)
                return false;
            switch (*m_at++) {
                case '"':
                    out->push_back('"');
                    break;
                case '/':
                    out->push_back('/');
                    break;
                case '\\':
                    out->push_back('\\');
                    break;
                case 'b':
                    out->push_back('\b');
                    break;
                case 'f':
                    out->push_back('\f');
                    break;
                case 'n':
                    out->push_back('\n');
                    break;
                case 'r':
                    out->push_back('\r');
                    break;
                case 't':
                    out->push_back('\t');
                    break;
                default:
                    return false;
            }
        }
        return false;
    }

    const char* m_at;
    const char* m_end;
};

}  // namespace

bool ReadJson(const char* text, size_t length, JsonValue* out) {
    Reader reader(text, length);
    return reader.ReadTop(out);
}

}  // namespace Agent
