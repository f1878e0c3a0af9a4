// The help link of a shown error. Its host name starts with the locale, so
// only a well-formed four-letter locale code may stand there.
#include <cctype>
#include <mutex>

#include "core/string/Printf.h"
#include "setup/BootstrapperException.h"

namespace Bootstrapper {
namespace {

// Builds an error's help link from a locale, a host domain and an error code string, each checked
// before use. The domain is shared state under g_domainLock: SetErrorHelpDomain replaces it, and
// BuildErrorHelpUrl works on a copy taken through GetErrorHelpDomain. Unfit input does not fail
// the call; it is replaced by the default domain, enUS or an empty code.
constexpr const char kDefaultErrorHelpDomain[] = "redirect.korvanta.com";

std::mutex g_domainLock;
std::string g_domain = kDefaultErrorHelpDomain;

bool IsLocaleCode(const char* text) {
    if (!text) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A short string fails here at its terminator, so nothing past it is read: "de" stops at i
        // = 2.
        if (i < 2 ? !std::islower(c) : !std::isupper(c)) {
            return false;
        }
    }
    return text[4] == '\0';
}

bool IsCodeString(const char* text) {
    if (!text || !*text) {
        return false;
    }
    for (; *text; ++text) {
        if (!std::isalnum(static_cast<unsigned char>(*text))) {
            return false;
        }
    }
    return true;
}

// Labels of letters, digits and inner hyphens, joined by single dots.
bool IsHostName(const char* text) {
    if (!text || !*text) {
        return false;
    }
    size_t label = 0;
    char previous = '.';
    for (; *text; previous = *text, ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c == '.') {
            // Rejects an empty label, as in "a..b", and one that ends in a hyphen, as in "a-.b".
            if (label == 0 || previous == '-') {
                return false;
            }
            label = 0;
        } else if (std::isalnum(c) || (c == '-' && label > 0)) {
            ++label;
        } else {
            return false;
        }
    }
    // The last label has no dot after it to trigger the check above, so "a." and "a-" are caught
    // here.
    return label > 0 && previous != '-';
}

}  // namespace

void SetErrorHelpDomain(const char* domain) {
    std::lock_guard<std::mutex> hold(g_domainLock);
    g_domain = IsHostName(domain) ? domain : kDefaultErrorHelpDomain;
}

std::string GetErrorHelpDomain() {
    std::lock_guard<std::mutex> hold(g_domainLock);
    return g_domain;
}

std::string BuildErrorHelpUrl(const char* locale, const char* codeString) {
    const char* code = IsLocaleCode(locale) ? locale : "enUS";
    // GetErrorHelpDomain takes g_domainLock itself, so this function must not be called with that
    // lock held.
    const std::string domain = GetErrorHelpDomain();
    char start[Korvanta::String::kPrintf1024Size];
    Korvanta::String::SPrintf1024(start, "http://%s.%s", code, domain.c_str());
    char path[Korvanta::String::kPrintf1024Size];
    Korvanta::String::SPrintf1024(path, "/TVRK/%s/setup/error/%s", code,
                                  IsCodeString(codeString) ? codeString : "");
    return std::string(start) + path;
}

}  // namespace Bootstrapper
