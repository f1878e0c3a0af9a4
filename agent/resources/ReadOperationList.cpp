// A game reply's "operations" list and the kinds its names stand for.
#include <map>

#include "agent/resources/GameResource.h"

#include "agent/Agent.h"

namespace Agent {

AgentOpType OperationTypeFromName(const std::string& name) {
    static const std::map<std::string, AgentOpType> kTypes = {
        {"install", kOpInstall},
        {"update", kOpInstall},
        {"version", kOpVersion},
        {"gamesession", kOpGameSession},
        {"repair", kOpRepair},
        {"uninstall", kOpUninstall},
        {"delinstallres", kOpDeleteInstallResource},
        {"backfill", kOpBackfill},
        {"move", kOpMove},
        {"modify", kOpModify},
        {"createshortcut", kOpCreateShortcut},
    };
    auto it = kTypes.find(name);
    return it == kTypes.end() ? kOpIgnored : it->second;
}

// False, with the list untouched, when the member is missing or no array;
// false too when the array has elements and none is a one-string object.
bool ReadOperationList(const JsonValue& object, const char* name, std::vector<OperationLink>* list) {
    const JsonValue* member = FindMember(object, name);
    if (!member || !member->is_array())
        return false;
    list->clear();
    for (const JsonValue& element : *member) {
        OperationLink link;
        if (ReadOperationLink(element, &link))
            list->push_back(link);
    }
    return member->empty() || !list->empty();
}

}  // namespace Agent
