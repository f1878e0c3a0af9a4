// Version::PatchServiceResponseParser: reads the patch service's answer,
// "record" elements naming a posted record by "program" and "component"
// attributes, each with the text that answers it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "versioning/Versioning.h"


namespace Version {

class PatchServiceResponseParser {
public:
    explicit PatchServiceResponseParser(const std::vector<ComponentRecord>& records) : m_pending(records) {}

    // True when the answer is well-formed XML.
    bool Parse(const std::string& answer);
    void CopyResults(std::map<ComponentRecord, std::string>* answer) const { *answer = m_results; }

private:
    static void Start(void* data, const char* name, const char** attributes);
    static void Text(void* data, const char* chunk, int length);
    static void End(void* data, const char* name);

    std::string m_program;
    std::string* m_current = nullptr;
    std::vector<ComponentRecord> m_pending;
    std::map<ComponentRecord, std::string> m_results;
};

}  // namespace Version
