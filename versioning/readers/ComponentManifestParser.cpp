// The component XML parser: "component" elements with "product", "name"
// and "version" children, one record at the end of each.
#include <expat.h>

#include <cstdint>
#include <cstring>
#include <deque>

#include "versioning/readers/ComponentReaders.h"

namespace Version {
namespace {

struct ComponentManifestParser {
    std::vector<ComponentRecord>* m_records;
    std::string m_path;
    FourCharCode m_program;
    FourCharCode m_component;
    std::string m_version;
    std::deque<std::string> m_open;
    // The text of the innermost element so far: an element's text can come
    // in many chunks (line breaks, character and entity references), so it
    // is gathered here and taken into its value once, when the next tag
    // comes; taking it at every chunk would copy it again each time.
    std::string m_text;
    bool m_hasText = false;
};

// Hands the gathered text to the value of the innermost open element.
void TakeText(ComponentManifestParser* parser) {
    if (!parser->m_hasText) {
        return;
    }
    parser->m_hasText = false;
    const std::string& element = parser->m_open.back();
    if (element == "product") {
        parser->m_program = FourCharCode(parser->m_text);
    } else if (element == "name") {
        parser->m_component = FourCharCode(parser->m_text);
    } else {
        parser->m_version = parser->m_text;
    }
    parser->m_text.clear();
}

void StartElement(void* data, const XML_Char* name, const XML_Char**) {
    auto* parser = static_cast<ComponentManifestParser*>(data);
    TakeText(parser);
    if (std::string(name) == "component") {
        parser->m_program = FourCharCode();
        parser->m_component = FourCharCode();
        parser->m_version.clear();
    }
    parser->m_open.emplace_back(name);
    parser->m_text.clear();
}

void CharacterData(void* data, const XML_Char* chunk, int length) {
    auto* parser = static_cast<ComponentManifestParser*>(data);
    if (parser->m_open.empty()) {
        return;
    }
    const std::string& element = parser->m_open.back();
    if (element != "product" && element != "name" && element != "version") {
        return;
    }
    parser->m_text.append(chunk, size_t(length));
    parser->m_hasText = true;
}

void EndElement(void* data, const XML_Char* name) {
    auto* parser = static_cast<ComponentManifestParser*>(data);
    TakeText(parser);
    if (parser->m_program == FourCharCode("QR2")) {
        parser->m_program = FourCharCode("Q2");
    }
    if (std::string(name) == "component") {
        parser->m_records->emplace_back(parser->m_program, parser->m_component, parser->m_path,
                                        parser->m_version);
    }
    if (!parser->m_open.empty()) {
        parser->m_open.pop_back();
    }
    parser->m_text.clear();
}

}  // namespace

bool ParseComponentManifest(std::vector<ComponentRecord>* records, const std::string& path, const char* xml,
                            size_t length) {
    ComponentManifestParser context{records, path, {}, {}, {}, {}, {}, false};
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr || length > size_t(INT32_MAX) - 1) {
        if (parser != nullptr) {
            XML_ParserFree(parser);
        }
        return false;
    }
    XML_ParserReset(parser, nullptr);
    XML_SetUserData(parser, &context);
    XML_SetElementHandler(parser, StartElement, EndElement);
    XML_SetCharacterDataHandler(parser, CharacterData);
    bool parsed = false;
    if (void* buffer = XML_GetBuffer(parser, int(length + 1))) {
        if (length != 0) {
            std::memcpy(buffer, xml, length);
        }
        parsed = XML_ParseBuffer(parser, int(length), 1) == XML_STATUS_OK;
    }
    XML_ParserFree(parser);
    return parsed;
}

}  // namespace Version
