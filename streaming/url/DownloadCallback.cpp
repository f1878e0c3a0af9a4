// The one default of the download callback that is not a constant: the
// method follows from the post data and the body wish.
#include "streaming/Streaming.h"

namespace Korvanta::URL {

const char* DownloadCallback::GetMethod() {
    if (GetPostData() != nullptr) {
        return "POST";
    }
    return WantsBody() ? "GET" : "HEAD";
}

}  // namespace Korvanta::URL
