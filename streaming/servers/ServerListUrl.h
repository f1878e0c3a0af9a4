// Korvanta::URL::ServerListUrl: a full URL split into a one-server list and
// the path part, for downloads that name a whole URL.
#pragma once

#include <string>

#include "streaming/servers/ServerList.h"

namespace Korvanta::URL {

// Splits the URL at its last '/': the server is the text up to and
// including it, the path the text after it. Without a '/' the whole URL is
// the server and the path is left as it was. Adds the server to the list.
void AddServerUrl(const char* url, std::string* path, ServerList* list);

class ServerListUrl {
public:
    explicit ServerListUrl(const char* url);
    // alternatives: path prefixes separated by '|'. The first one (in list
    // order) that occurs in the URL splits it, and the list gets one server
    // per alternative; without a split the one-argument rule holds.
    ServerListUrl(const char* url, const char* alternatives);
    ~ServerListUrl();
    ServerListUrl(const ServerListUrl&) = delete;
    ServerListUrl& operator=(const ServerListUrl&) = delete;

    const std::string& Url() const { return m_url; }
    const std::string& Path() const { return m_path; }
    ServerList* List() const { return m_list; }

private:
    std::string m_url;
    std::string m_path;
    ServerList* m_list;
};

}  // namespace Korvanta::URL
