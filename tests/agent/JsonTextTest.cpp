// The JSON text written byte for byte, and what the reader accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/Agent.h"
#include "agent/transport/AgentRequest.h"

namespace {

using Agent::JsonValue;

// A refused value fails the expectation in here but does not end the test, so the caller's
// comparison still runs on whatever `out` holds.
std::string Written(const JsonValue& value) {
    std::string out;
    EXPECT_TRUE(Agent::WriteJson(value, &out));
    return out;
}

TEST(JsonWriter, WritesTheExactText) {
    struct Case {
        JsonValue value;
        const char* text;
    };
    // "uid" goes in before "count", though it sorts after it. The expected text keeps that
    // sequence, so the writer must follow insertion order.
    JsonValue member = JsonValue::object();
    member["uid"] = "abc";
    member["count"] = 3.0;
    JsonValue nested = JsonValue::object();
    nested["list"] = JsonValue::array({"a", JsonValue::object({{"k", true}})});
    nested["empty"] = JsonValue::array();
    JsonValue escapedName = JsonValue::object();
    escapedName["a\"b"] = nullptr;
    // Filled containers take one line per member and one tab per level, while empty ones stay on
    // the same line as "{}" or "[]". In strings the slash and the bytes 0x01 and 0x80 come out
    // unchanged, and the tab, quote, backslash, \b, \f, \n and \r become two-character escapes.
    // 1e40 would need 41 digits, a point and six decimals, 48 characters in all, hence its short
    // form. The largest uint64_t takes 27 and still fits.
    const Case cases[] = {
        {JsonValue::object(), "{}"},
        {JsonValue::array(), "[]"},
        {member, "{\n\t\"uid\" : \"abc\",\n\t\"count\" : 3.000000\n}"},
        {nested,
         "{\n\t\"list\" : [\n\t\t\"a\",\n\t\t{\n\t\t\t\"k\" : true\n\t\t}\n\t],\n\t\"empty\" : []\n}"},
        {JsonValue("a/\x01\t\"\\\b\f\n\r\x80"), "\"a/\x01\\t\\\"\\\\\\b\\f\\n\\r\x80\""},
        {JsonValue(300.0), "300.000000"},
        {JsonValue(-1.5), "-1.500000"},
        {JsonValue(false), "false"},
        {JsonValue(nullptr), "null"},
        // Integers held exactly are written exactly, even beyond 2^53.
        {JsonValue(int64_t{9007199254740993}), "9007199254740993.000000"},
        {JsonValue(uint64_t{18446744073709551615u}), "18446744073709551615.000000"},
        // Too long for 31 characters of "%f": the exact shortest form instead of a cut.
        {JsonValue(1e40), "1e+40"},
        {escapedName, "{\n\t\"a\\\"b\" : null\n}"},
    };
    for (const Case& c : cases) EXPECT_EQ(Written(c.value), c.text) << c.text;
}

TEST(JsonWriter, RefusesNonFiniteNumbers) {
    // The bad number sits two levels down, behind a good one, so the writer meets it after it has
    // already produced text. `out` must still read "kept", which means the result is handed over
    // only on success.
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        JsonValue object = JsonValue::object();
        object["inner"] = JsonValue::array({1.0, bad});
        std::string out = "kept";
        EXPECT_FALSE(Agent::WriteJson(object, &out));
        EXPECT_EQ(out, "kept");
    }
}

TEST(JsonReader, AcceptsAndRejects) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"{}", true},
        {" \t\n\v\f\r{ \"a\" : 1e3 }\n", true},
        {"{\"a\":\"x\\/y\"}", true},
        {"{\"a\":[true,false,null,-0.5,{\"b\":[]}]}", true},
        {"{\"a\":\"\x01 raw\"}", true},
        {"{\"a\":\"\\u0041\"}", false},
        {"{\"a\":+1}", false},
        {"{\"a\":1.2.3}", false},
        {"{'a':1}", false},
        {"[1]", false},
        {"", false},
        {"   ", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{\"a\":1 \"b\":2}", false},
        {"{\"a\":1,\"a\":2}", false},
        {"{\"a\":1} x", false},
        {"{\"a\":True}", false},
        {"{\"a\":\"open}", false},
        {"{\"a\":1e}", false},
        {std::string(2000, '['), false},
        {"{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}", false},
    };
    for (const Case& c : cases) {
        JsonValue out;
        // The size is passed along with the pointer, and the message is cut to 40 characters so
        // that the case of 2000 brackets stays readable.
        EXPECT_EQ(Agent::ReadJson(c.text.data(), c.text.size(), &out), c.accepted) << c.text.substr(0, 40);
    }
}

// A game list of many games is one object of many members: it reads whole
// and in order, and a name given twice is refused wherever it stands.
TEST(JsonReader, ReadsAReplyOfManyMembersAndRefusesTheLastOneTwice) {
    constexpr int kMembers = 100000;
    std::string text = "{";
    // Each member ends in a comma, which leaves `text` an unfinished object. Turning the last
    // comma into a brace completes it, and appending one more member builds the duplicate further
    // down.
    for (int i = 0; i < kMembers; ++i) text += "\"g" + std::to_string(i) + "\":{\"link\":\"/game/g\"},";
    std::string whole = text;
    whole.back() = '}';
    JsonValue out;
    ASSERT_TRUE(Agent::ReadJson(whole.data(), whole.size(), &out));
    ASSERT_EQ(out.size(), size_t(kMembers));
    EXPECT_EQ(out.begin().key(), "g0");
    EXPECT_EQ((--out.end()).key(), "g" + std::to_string(kMembers - 1));
    EXPECT_EQ(out["g7"]["link"], "/game/g");

    std::string twice = text + "\"g0\":1}";
    EXPECT_FALSE(Agent::ReadJson(twice.data(), twice.size(), &out));
    EXPECT_EQ(out.size(), size_t(kMembers));  // what was read before it stays
}

TEST(JsonReader, ReadsBackWhatTheWriterWrote) {
    JsonValue object = JsonValue::object();
    // The first string needs escapes on the way out and must lose them on the way in. 1.25 and
    // -3.0 are exact within the six decimals the writer prints, so the values compare equal after
    // the round trip.
    object["b"] = "tab\there \"quoted\" back\\slash";
    object["a"] = JsonValue::array({1.25, -3.0, JsonValue::object({{"x", false}})});
    std::string text = Written(object);
    JsonValue back;
    ASSERT_TRUE(Agent::ReadJson(text.data(), text.size(), &back));
    EXPECT_EQ(back, object);
}

TEST(ParseReply, KeepsMemberOrderAndWhatWasReadBeforeAnError) {
    Agent::AgentResponse response;
    Agent::ParsedData parsed;
    // An empty body counts as a reply without members and succeeds here, although ReadJson itself
    // refuses empty text.
    EXPECT_TRUE(Agent::ParseReply(nullptr, response, &parsed));
    EXPECT_TRUE(parsed.m_object.empty());

    response.m_body = "{\"b\":1,\"a\":2}";
    ASSERT_TRUE(Agent::ParseReply(nullptr, response, &parsed));
    EXPECT_EQ(parsed.m_keyOrder, (std::vector<std::string>{"b", "a"}));

    // The second value is a lone backslash. On failure the key order is emptied, including what
    // the previous reply left in it, while `m_object` keeps the members read before the error.
    // Callers must not expect the two to match after a false return.
    response.m_body = "{\"first\":1,\"second\":\\}";
    EXPECT_FALSE(Agent::ParseReply(nullptr, response, &parsed));
    EXPECT_TRUE(parsed.m_keyOrder.empty());
    EXPECT_TRUE(parsed.m_object.contains("first"));
    EXPECT_FALSE(parsed.m_object.contains("second"));
}

TEST(JsonAccessors, ConvertAndRefuseOtherTypes) {
    std::string text =
        "{\"s\":\"t\",\"n\":2.9,\"m\":-2.9,\"neg\":-5,\"big\":5e9,\"huge\":1e30,\"b\":true,"
        "\"nums\":[1,2.5,\"x\"],\"strs\":[\"a\",1,\"b\"],\"onlynums\":[1,2],\"none\":[],"
        "\"map\":{\"k\":\"v\",\"bad\":1,\"z\":\"w\"},\"obj\":{\"link\":\"/game/x\"}}";
    JsonValue o;
    ASSERT_TRUE(Agent::ReadJson(text.data(), text.size(), &o));
    // Fractions are cut toward zero: 2.9 gives 2, and -2.9 gives -2 where rounding down would give
    // -3. Numbers outside the target type are clamped and still count as success, so 1e30 becomes
    // the largest int32_t, -5 becomes 0 and 5e9 becomes 4294967295.
    int64_t i64 = 7;
    EXPECT_TRUE(Agent::GetJsonInt64(o, "n", &i64));
    EXPECT_EQ(i64, 2);
    EXPECT_TRUE(Agent::GetJsonInt64(o, "m", &i64));
    EXPECT_EQ(i64, -2);
    int32_t i32 = 0;
    EXPECT_TRUE(Agent::GetJsonInt(o, "huge", &i32));
    EXPECT_EQ(i32, std::numeric_limits<int32_t>::max());
    uint32_t u32 = 1;
    EXPECT_TRUE(Agent::GetJsonUInt32(o, "neg", &u32));
    EXPECT_EQ(u32, 0u);
    EXPECT_TRUE(Agent::GetJsonUInt32(o, "big", &u32));
    EXPECT_EQ(u32, 4294967295u);
    // A wrong type and a missing member both return false and leave the caller's value alone, so a
    // default set beforehand survives.
    std::string s = "untouched";
    EXPECT_FALSE(Agent::GetJsonString(o, "n", &s));
    EXPECT_FALSE(Agent::GetJsonString(o, "missing", &s));
    EXPECT_EQ(s, "untouched");
    bool b = false;
    EXPECT_FALSE(Agent::GetJsonBool(o, "s", &b));
    EXPECT_TRUE(Agent::GetJsonBool(o, "b", &b));
    EXPECT_TRUE(b);

    // The array readers differ from the single ones: they clear the old content even when they
    // fail. Elements of another type are skipped, and the call fails if the array had elements but
    // none fitted. An empty array is a success.
    std::vector<std::string> strings{"old"};
    EXPECT_FALSE(Agent::GetJsonStringArray(o, "onlynums", &strings));
    EXPECT_TRUE(strings.empty());
    EXPECT_TRUE(Agent::GetJsonStringArray(o, "none", &strings));
    EXPECT_TRUE(Agent::GetJsonStringArray(o, "strs", &strings));
    EXPECT_EQ(strings, (std::vector<std::string>{"a", "b"}));
    std::vector<int64_t> ints;
    // The 2.5 is cut to 2 for integers and kept for doubles, and the "x" is passed over in both.
    EXPECT_TRUE(Agent::GetJsonInt64Array(o, "nums", &ints));
    EXPECT_EQ(ints, (std::vector<int64_t>{1, 2}));
    std::vector<double> doubles;
    EXPECT_TRUE(Agent::GetJsonDoubleArray(o, "nums", &doubles));
    EXPECT_EQ(doubles, (std::vector<double>{1, 2.5}));

    std::map<std::string, std::string> map;
    // Unlike the arrays, a map stops at the first value that is not a string. "k" is already
    // stored when "bad" ends the reading, so "z" is never reached.
    EXPECT_FALSE(Agent::GetJsonStringMap(o, "map", &map));
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"k", "v"}}));
    EXPECT_TRUE(Agent::GetMemberLink(o, "obj", &s));
    EXPECT_EQ(s, "/game/x");
    std::string name;
    // The first member of the text, "s", is the first string too, so its name and value are
    // returned. An object without members gives false.
    EXPECT_TRUE(Agent::GetFirstStringMember(o, &name, &s));
    EXPECT_EQ(name, "s");
    EXPECT_FALSE(Agent::GetFirstStringMember(JsonValue::object(), &name, &s));
}

}  // namespace
