// Streaming started on a manifest for a test's life and stopped at its end,
// with the newest error text for failure messages.
#pragma once

#include <string>

#include "core/error/ErrorState.h"
#include "streaming/Streaming.h"

namespace KvTest {

class StreamingRun {
public:
    StreamingRun(const std::string& manifest, const std::string& base, const std::string& fallback = "") {
        m_ok = Korvanta::Streaming::InitializeStreaming(manifest.c_str(), base.c_str(), nullptr,
                                                        fallback.empty() ? nullptr : fallback.c_str());
    }
    ~StreamingRun() { Korvanta::Streaming::ShutdownStreamingAndCloseFiles(); }
    StreamingRun(const StreamingRun&) = delete;
    StreamingRun& operator=(const StreamingRun&) = delete;

    bool Ok() const { return m_ok; }
    static std::string Errors() {
        Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
        return chain != nullptr && chain->m_text != nullptr ? chain->m_text : "";
    }

private:
    bool m_ok;
};

}  // namespace KvTest
