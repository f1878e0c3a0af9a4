// Loading manifests: from local files, from URLs with retries and the MD5
// their names carry, and from the store's own servers.
#include <cstring>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/hash/MD5.h"
#include "core/string/Compare.h"
#include "core/string/Numbers.h"
#include "core/string/Printf.h"
#include "core/time/Time.h"
#include "streaming/manifests/ManifestInfo.h"
#include "streaming/servers/ServerListUrl.h"
#include "streaming/transported/Md5Transport.h"

using namespace Korvanta;

namespace {

void Fail(int32_t code, const char* message) {
    File::PushError(code, message, File::kOriginStreaming);
}

// Sleeps in short steps so that a cancel ends the wait at once.
void SleepUnlessCancelled(const System_Streaming::HttpCallback& callback, uint32_t ms) {
    constexpr uint32_t kStepMs = 10;
    for (uint32_t slept = 0; slept < ms && !callback.Cancelled(); slept += kStepMs) {
        // The last step is cut to what remains: a wait of 25 ms sleeps 10, 10 and 5.
        Time::Sleep(ms - slept < kStepMs ? ms - slept : kStepMs);
    }
}

}  // namespace

bool LoadFileToMemory(const char* path, std::string* text, uint32_t mode, size_t maxBytes) {
    text->clear();
    File::FileHandle* handle = nullptr;
    if (!File::Open(path, mode | 0x1001, &handle)) {
        return false;
    }
    File::FileInfo info{};
    // The size is checked before the buffer is allocated. Empty files are refused, as are sizes
    // above maxBytes or too large for the 32-bit length given to ReadExact.
    bool loaded = File::GetFileInfo(handle, &info) && info.m_size > 0 && info.m_size <= maxBytes &&
                  info.m_size < UINT32_MAX;
    if (loaded) {
        text->resize(static_cast<size_t>(info.m_size));
        loaded = File::ReadExact(handle, text->data(), 0, static_cast<uint32_t>(info.m_size), 0);
    }
    File::Close(handle);
    // A failed read may have filled part of the buffer; clearing it means the caller gets either
    // the whole file or nothing.
    if (!loaded) {
        text->clear();
    }
    return loaded;
}

bool ValidateMD5(const char* url, const void* data, size_t length, bool required) {
    const char* name = url;
    // Finds the last path component, with either separator, so a dash in a folder name is not
    // taken for the one before the digest.
    for (const char* c = url; *c; ++c) {
        if (*c == '/' || *c == '\\') {
            name = c + 1;
        }
    }
    const char* dash = std::strrchr(name, '-');
    // The digest is looked for after the last dash of the name. At least 32 characters must
    // follow, so a name with an extension after the digits passes this test too.
    if (dash == nullptr || std::strlen(dash + 1) < 32) {
        char message[String::kPrintf1024Size];
        String::SPrintf1024(
            message, required ? "%s - No MD5 in %s, refused" : "%s - Warning, failed to find MD5 from %s",
            "ValidateMD5", url);
        Fail(0, message);
        // A name without a digest is accepted with a warning when none is required, and refused
        // otherwise.
        return !required;
    }
    return Hash::MD5DigestValue(data, length) == Streaming::Transport::DecodeDigestText(dash + 1);
}

bool ManifestInfo::Load(const char* reference, const char* baseDirectory, bool fromFallback) {
    // Without a reference there is nothing to load: this counts as success and changes no state.
    if (reference == nullptr) {
        return true;
    }
    if (baseDirectory != nullptr) {
        m_baseDirectory = baseDirectory;
    }
    // Nesting records start afresh with the top reference, so references read by an earlier Load
    // do not count against this one.
    m_nestedRead.clear();
    m_nestedRead.insert(reference);
    m_nesting = 0;
    if (!ReadManifest(reference)) {
        return false;
    }
    bool linked = LinkItems();
    // Set only after a successful link; a load that is not from the fallback leaves the flag as it
    // was.
    if (linked && fromFallback) {
        m_fromFallback = true;
    }
    return linked;
}

bool ManifestInfo::ReadManifest(const char* reference) {
    if (String::EqualNoCaseN(reference, "http://", 7)) {
        return ReadIndirectFileByUrl(reference);
    }
    return ReadDirectFile(reference);
}

bool ManifestInfo::ReadDirectFile(const char* path) {
    std::string text;
    if (!LoadFileToMemory(path, &text, 4, m_limits.maxTextBytes)) {
        Fail(0, "Manifests::ReadDirectFile - LoadFile failed");
        return false;
    }
    if (!ReadDirectFileFromBuffer(text.c_str(), text.size())) {
        Fail(0, "Manifests::ReadDirectFile - ReadDirectFileFromBuffer failed");
        return false;
    }
    return true;
}

bool ManifestInfo::ReadIndirectFileByUrl(const char* url) {
    URL::ServerListUrl split(url);
    return ReadIndirectFile(split.List(), split.Path().c_str());
}

bool ManifestInfo::ReadIndirectFile(URL::ServerList* list, const char* path) {
    System_Streaming::HttpCallback& callback = *m_callback;
    if (callback.Cancelled()) {
        return false;
    }
    callback.Reset();
    constexpr int kAttempts = 10;
    uint32_t delay = m_limits.firstRetryDelayMs;
    uint32_t timeoutMs = callback.GetTimeoutMs();
    // The last result of an attempt that was started; one that was not
    // leaves it as it was.
    URL::DownloadResult result = URL::DownloadResult::Success;
    char message[String::kPrintf1024Size];
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        callback.SetTimeoutMs(timeoutMs);
        bool started = list->DownloadURL(path, &callback, 100);
        // Checked before the result, so a cancelled download is neither parsed nor retried.
        if (callback.Cancelled()) {
            Fail(0, "FileManifest::ReadIndirectFile - DownloadURL canceled");
            return false;
        }
        if (started) {
            result = callback.Result();
            if (result != URL::DownloadResult::Success) {
                String::SPrintf1024(message, "%s - HTTP Download failed for %s. Error Code: %d",
                                    "ReadIndirectFile", path, static_cast<int32_t>(result));
                File::PushError(static_cast<int32_t>(result), message, File::kOriginHttpRange);
            } else if (callback.Body().size() > m_limits.maxTextBytes) {
                String::SPrintf1024(message, "%s - manifest too large: %s", "ReadIndirectFile", path);
                Fail(0, message);
            } else if (ValidateMD5(path, callback.Body().data(), callback.Body().size(),
                                   m_limits.requireDigest)) {
                // Parsing works on a copy because the callback's body is reused by later
                // downloads. A parse failure returns at once, without another attempt.
                std::string text = callback.Body();
                return ReadDirectFileFromBuffer(text.c_str(), text.size());
            } else {
                String::SPrintf1024(message, "%s - MD5 validation failed for %s", "ReadIndirectFile", path);
                Fail(0, message);
            }
        }
        callback.ClearBody();
        if (result == URL::DownloadResult::TimedOut) {
            // Comparing with half the maximum keeps the doubling from overflowing or passing the
            // limit: with a maximum of 60000, 20000 grows to 40000 and then 60000.
            timeoutMs = timeoutMs > m_limits.maxTimeoutMs / 2 ? m_limits.maxTimeoutMs : timeoutMs * 2;
        }
        // There is no wait after the last attempt. A first delay of 100 ms doubles to 25600 ms by
        // the ninth wait, 51100 ms in all.
        if (attempt < kAttempts) {
            SleepUnlessCancelled(callback, delay);
            delay = delay > UINT32_MAX / 2 ? UINT32_MAX : delay * 2;
        }
        // Catches a cancel made during the wait, before another download starts.
        if (callback.Cancelled()) {
            Fail(0, "FileManifest::ReadIndirectFile - DownloadURL canceled");
            return false;
        }
    }
    // Success here means that the last started download was refused for its size or digest, or
    // that no attempt could be started.
    if (result != URL::DownloadResult::Success) {
        String::SPrintf1024(message, "FileManifest::ReadIndirectFile - DownloadURL failed - %s", path);
        Fail(static_cast<int32_t>(result), message);
    } else {
        Fail(0, "FileManifest::ReadIndirectFile - DownloadURL failed with no error");
    }
    return false;
}
