// Matching the answer's records against the posted ones; each posted record
// is answered at most once.
#include "versioning/report/PatchServiceResponseParser.h"

#include <expat.h>

#include <climits>
#include <cstring>

namespace Version {

// Pairs each "record" element of the answer with a posted record and stores the element's text
// under it. Parse feeds the whole answer to expat, which calls Start, Text and End in document
// order; m_current carries the matched result from Start to Text until End clears it. A match is
// moved from m_pending to m_results, so a parser object serves one answer.
void PatchServiceResponseParser::Start(void* data, const char* name, const char** attributes) {
    auto* parser = static_cast<PatchServiceResponseParser*>(data);
    if (std::strcmp(name, "record") != 0) {
        return;
    }
    for (size_t i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
        const char* value = attributes[i + 1];
        if (std::strcmp(attributes[i], "program") == 0) {
            parser->m_program = value;
        } else if (std::strcmp(attributes[i], "component") == 0 && !parser->m_program.empty()) {
            // The program attribute has to come before the component attribute, since the match
            // needs both.
            const FourCharCode program(parser->m_program);
            for (auto it = parser->m_pending.begin(); it != parser->m_pending.end(); ++it) {
                if (it->m_program == program && it->m_component.Equals(value)) {
                    auto entry = parser->m_results.emplace(*it, std::string()).first;
                    // Map entries stay in place when others are added, so this pointer remains
                    // good while the element is open.
                    parser->m_current = &entry->second;
                    parser->m_pending.erase(it);
                    // The erase invalidates the iterator, so the loop must end here.
                    break;
                }
            }
        }
    }
}

void PatchServiceResponseParser::Text(void* data, const char* chunk, int length) {
    auto* parser = static_cast<PatchServiceResponseParser*>(data);
    if (parser->m_current == nullptr || length <= 0 || chunk[0] == '\r' || chunk[0] == '\n') {
        return;
    }
    parser->m_current->assign(chunk, size_t(length));
}

void PatchServiceResponseParser::End(void* data, const char* name) {
    auto* parser = static_cast<PatchServiceResponseParser*>(data);
    if (std::strcmp(name, "record") == 0) {
        // Clearing both keeps text between records out of the results and makes the next record
        // name its own program.
        parser->m_program.clear();
        parser->m_current = nullptr;
    }
}

bool PatchServiceResponseParser::Parse(const std::string& answer) {
    m_program.clear();
    m_current = nullptr;
    // The buffer request below is one byte longer than the answer and must still fit an int.
    if (answer.size() >= size_t(INT_MAX)) {
        return false;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        return false;
    }
    // A reset drops the handlers, so it has to come before they are set.
    XML_ParserReset(parser, nullptr);
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, Start, End);
    XML_SetCharacterDataHandler(parser, Text);
    bool parsed = false;
    if (void* buffer = XML_GetBuffer(parser, int(answer.size() + 1))) {
        std::memcpy(buffer, answer.c_str(), answer.size() + 1);
        parsed = XML_ParseBuffer(parser, int(answer.size()), 1) == XML_STATUS_OK;
    }
    XML_ParserFree(parser);
    // A malformed answer can stop expat inside a record, before End has cleared the pointer.
    m_current = nullptr;
    return parsed;
}

}  // namespace Version
