// Running a patch-service query and looking up its answers.
#include "versioning/report/PatchServiceQuery.h"

namespace Version {

// Sends component records to the patch service and keeps the answers as lists of values that
// callers look up by program, component and version. Run posts through the component manager,
// splits each answer text here and fills m_values, which the lookups then read. Splitting always
// yields at least one value: "a; b;" gives "a", "b" and an empty last piece, and an empty text
// gives one empty value. Spaces before a ';' stay in the value.
std::list<std::string> SplitAnswerValues(const std::string& text) {
    std::list<std::string> values;
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos) {
        at = text.size();
    }
    while (true) {
        const size_t separator = text.find(';', at);
        if (separator == std::string::npos) {
            values.push_back(text.substr(at));
            return values;
        }
        values.push_back(text.substr(at, separator - at));
        at = text.find_first_not_of(' ', separator + 1);
        // Only spaces are left, so the position moves to the end, where substr gives an empty
        // piece; with npos it would throw.
        if (at == std::string::npos) {
            at = text.size();
        }
    }
}

PatchServiceQuery::PatchServiceQuery(ComponentManager* manager, const char*)
    : m_impl(new Impl{manager, {}}) {}

PatchServiceQuery::~PatchServiceQuery() = default;

const PatchServiceQuery::Impl& PatchServiceQuery::Details() const {
    return *m_impl;
}

bool PatchServiceQuery::Run(const std::vector<ComponentRecord>& records, const char* url,
                            const PatchServiceLog& log, const PostOptions& options) {
    // Cleared before the POST, so a failed run leaves no answers from an earlier one.
    m_impl->m_values.clear();
    std::map<ComponentRecord, std::string> answer;
    if (!m_impl->m_manager->PostToPatchService(url, records, &answer, log, options)) {
        return false;
    }
    for (const auto& [record, text] : answer) {
        std::list<std::string>& values = m_impl->m_values[record];
        // Splicing moves the list nodes over without copying the strings.
        values.splice(values.end(), SplitAnswerValues(text));
    }
    return true;
}

int32_t PatchServiceQuery::GetLastStatus() const {
    return m_impl->m_manager->GetLastPostStatus();
}

// The pointer refers into m_values and is good only until the next Run clears the map. A null
// version is looked up as an empty one, and the key's path is left empty.
const std::list<std::string>* PatchServiceQuery::Find(const FourCharCode& program,
                                                      const FourCharCode& component,
                                                      const char* version) const {
    auto it =
        m_impl->m_values.find(ComponentRecord(program, component, "", version != nullptr ? version : ""));
    return it == m_impl->m_values.end() ? nullptr : &it->second;
}

// Copies the list, so the result outlives the next Run; on a miss the out list is left untouched.
bool PatchServiceQuery::GetValues(const FourCharCode& program, const FourCharCode& component,
                                  const char* version, std::list<std::string>* out) const {
    const std::list<std::string>* values = Find(program, component, version);
    if (values == nullptr) {
        return false;
    }
    *out = *values;
    return true;
}

bool PatchServiceQuery::GetVersionLine(const FourCharCode& program, const FourCharCode& component,
                                       const char* version, std::string* out) const {
    if (Find(program, component, version) != nullptr) {
        *out = "version=2\r\n";
    }
    return true;
}

// Ignores the version and takes the first match in map order. Its values go in front of what the
// list already holds; a null list makes this a plain test for presence.
bool PatchServiceQuery::Impl::GetValuesByScan(const FourCharCode& program, const FourCharCode& component,
                                              std::list<std::string>* values) const {
    for (const auto& [record, list] : m_values) {
        if (record.m_program == program && record.m_component == component) {
            if (values != nullptr) {
                values->insert(values->begin(), list.begin(), list.end());
            }
            return true;
        }
    }
    return false;
}

}  // namespace Version
