// The property-list reader: expat over the file, keeping the values of the
// root dictionary's own keys.
#include "platform/InfoPlist.h"

#include <expat.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace Korvanta::Platform {
namespace {

// Property lists larger than this are not bundle information.
constexpr std::streamoff kMaxPlistSize = 16 << 20;

// State shared by the expat handlers through the user data pointer. m_key holds the last top-level
// key until the next top-level element closes; m_text holds the characters since the latest tag.
struct PlistParser {
    std::map<std::string, std::string>* m_values;
    std::vector<std::string> m_open;  // element names, outermost first
    std::string m_text;
    std::string m_key;
    bool m_rootIsDictionary = false;
};

// The depth of the root dictionary's children: plist, dict, child.
bool AtTopLevel(const PlistParser& parser) {
    // End asks this before it pops, so the closing element itself is the third entry.
    return parser.m_open.size() == 3 && parser.m_open[0] == "plist" && parser.m_open[1] == "dict";
}

void Start(void* data, const XML_Char* name, const XML_Char**) {
    auto* parser = static_cast<PlistParser*>(data);
    parser->m_open.emplace_back(name);
    parser->m_text.clear();
    if (parser->m_open.size() == 2 && parser->m_open[1] == "dict") {
        parser->m_rootIsDictionary = true;
    }
}

// Expat may hand over one run of text in several chunks, so they are joined.
void Text(void* data, const XML_Char* chunk, int length) {
    static_cast<PlistParser*>(data)->m_text.append(chunk, size_t(length));
}

// Pairs each key with the element after it: <key>A</key><integer>5</integer> stores "5" under "A".
// An array or a dictionary uses up the key without storing anything, and the elements inside it
// lie deeper and leave m_key alone. A repeated key keeps its last stored value.
void End(void* data, const XML_Char* name) {
    auto* parser = static_cast<PlistParser*>(data);
    const std::string element(name);
    if (AtTopLevel(*parser)) {
        if (element == "key") {
            parser->m_key = parser->m_text;
        } else {
            if (!parser->m_key.empty() &&
                (element == "string" || element == "integer" || element == "real")) {
                (*parser->m_values)[parser->m_key] = parser->m_text;
            }
            parser->m_key.clear();
        }
    }
    parser->m_open.pop_back();
    parser->m_text.clear();
}

}  // namespace

bool ParseInfoPlist(const std::string& xml, std::map<std::string, std::string>* values) {
    values->clear();
    PlistParser context{values, {}, {}, {}};
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        return false;
    }
    XML_SetUserData(parser, &context);
    XML_SetElementHandler(parser, Start, End);
    XML_SetCharacterDataHandler(parser, Text);
    // The final 1 marks the end of the input, so a document that stops halfway is an error.
    const bool parsed = XML_Parse(parser, xml.data(), int(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    // Values are stored while parsing, so those gathered before an error must be dropped.
    if (!parsed || !context.m_rootIsDictionary) {
        values->clear();
        return false;
    }
    return true;
}

bool ReadBundleInfoDictionary(const std::string& bundlePath, std::map<std::string, std::string>* values) {
    values->clear();
    struct stat info {};
    if (bundlePath.empty() || stat(bundlePath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    std::ifstream file(bundlePath + "/Contents/Info.plist", std::ios::binary);
    if (!file) {
        return false;
    }
    // The size is taken from the end position and checked before the text is loaded; a failed seek
    // shows as a negative size. Reading then has to start again from the beginning.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || size > kMaxPlistSize) {
        return false;
    }
    file.seekg(0);
    std::string xml((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ParseInfoPlist(xml, values);
}

}  // namespace Korvanta::Platform
