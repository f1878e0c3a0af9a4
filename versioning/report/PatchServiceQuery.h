// Version::PatchServiceQuery: one query of the patch service for a list of
// component records, and the lookups of its answers (each a list of texts).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "versioning/model/ComponentManager.h"

namespace Version {

class PatchServiceQuery {
public:
    struct Impl {
        bool GetValuesByScan(const FourCharCode& program, const FourCharCode& component,
                             std::list<std::string>* values) const;

        ComponentManager* m_manager;
        std::map<ComponentRecord, std::list<std::string>> m_values;
    };

    PatchServiceQuery(ComponentManager* manager, const char* programCode);
    ~PatchServiceQuery();
    PatchServiceQuery(const PatchServiceQuery&) = delete;
    PatchServiceQuery& operator=(const PatchServiceQuery&) = delete;

    // Posts the records and keeps each answer split at ';'; false when the POST failed.
    bool Run(const std::vector<ComponentRecord>& records, const char* url, const PatchServiceLog& log,
             const PostOptions& options = {});
    int32_t GetLastStatus() const;
    const std::list<std::string>* Find(const FourCharCode& program, const FourCharCode& component,
                                       const char* version) const;
    bool GetValues(const FourCharCode& program, const FourCharCode& component, const char* version,
                   std::list<std::string>* out) const;
    bool GetVersionLine(const FourCharCode& program, const FourCharCode& component, const char* version,
                        std::string* out) const;
    const Impl& Details() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// The answer text split at ';', leading spaces of each piece skipped.
std::list<std::string> SplitAnswerValues(const std::string& text);

}  // namespace Version
