// Splitting full URLs into a server part and a path part.
#include "streaming/servers/ServerListUrl.h"

#include <vector>

namespace Korvanta::URL {

// Turns a full URL into servers for a list and the path to be appended to them. Both constructors
// take the first reference on a new list and the destructor gives it back, so a walk that holds
// its own reference can outlast the object.
void AddServerUrl(const char* url, std::string* path, ServerList* list) {
    std::string text = url != nullptr ? url : "";
    size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        list->AddServer(text.c_str());
        return;
    }
    *path = text.substr(slash + 1);
    list->AddServer(text.substr(0, slash + 1).c_str());
}

ServerListUrl::ServerListUrl(const char* url) : m_url(url != nullptr ? url : ""), m_list(new ServerList) {
    m_list->AddRef();
    AddServerUrl(m_url.c_str(), &m_path, m_list);
}

ServerListUrl::ServerListUrl(const char* url, const char* alternatives)
    : m_url(url != nullptr ? url : ""), m_list(new ServerList) {
    m_list->AddRef();
    std::vector<std::string> prefixes;
    std::string all = alternatives != nullptr ? alternatives : "";
    for (size_t start = 0;;) {
        size_t bar = all.find('|', start);
        prefixes.push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    for (const auto& prefix : prefixes) {
        // For "host/eu/file" with "eu/|us/", the split at "eu/" leaves the path "file" and the
        // servers "host/eu/" and "host/us/".
        size_t at = m_url.find(prefix);
        if (at == std::string::npos) {
            continue;
        }
        std::string server = m_url.substr(0, at);
        // A prefix at the very start leaves no server text. This ends the search without trying
        // later prefixes, and the last-slash rule applies.
        if (server.empty()) {
            break;
        }
        m_path = m_url.substr(at + prefix.size());
        // Servers are added in the order of the alternatives; the one named in the URL is not
        // moved to the front.
        for (const auto& each : prefixes) {
            m_list->AddServer((server + each).c_str());
        }
        return;
    }
    AddServerUrl(m_url.c_str(), &m_path, m_list);
}

ServerListUrl::~ServerListUrl() {
    m_list->Release();
}

}  // namespace Korvanta::URL
