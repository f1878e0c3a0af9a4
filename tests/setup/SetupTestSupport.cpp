// The setup tests' guards, fakes, tracker peer and senders.
#include "tests/setup/SetupTestSupport.h"

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/file/File.h"
#include "setup/LocalizedStringTable.h"
#include "setup/SetupTesting.h"
#include "setup/Tracker.h"

namespace KvTest {
namespace {

namespace File = Korvanta::File;

// One number serves every FreeSpaceLayer, so two alive at once would answer alike. It is atomic so
// that a test may change it while another thread asks.
std::atomic<uint64_t> g_freeSpace{0};

bool PassDown(FileStackCell* cursor, FileStackRequest* request) {
    return FileStack::PassDown(cursor, request);
}

// Returns without passing the request down, so layers below never see it, and the figure is the
// same for whatever path was asked about.
bool AnswerFreeSpace(FileStackCell*, FileStackRequest* request) {
    request->m_offset = static_cast<int64_t>(g_freeSpace.load());
    return true;
}

// The pass-down table comes first and the one slot is replaced after it, so other requests still
// reach the layers below.
FileStackOps MakeFreeSpaceOps() {
    FileStackOps ops = MakeFileStackOps(&PassDown);
    ops.m_slots[FileStackSlot(FileStackCode::kGetFreeSpace)] = &AnswerFreeSpace;
    return ops;
}

// Pushing and removing a layer both use this table's address, so it has to outlive every
// FreeSpaceLayer.
const FileStackOps kFreeSpaceOps = MakeFreeSpaceOps();

// Bytes that cannot stand in a URL; a '%' already escapes something.
std::string EscapeForUrl(const std::string& url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned so that bytes from 0x80 up pass the 0x7F test and give hex digits from 0
    // to 15. A space becomes %20 and the byte 0xC3 becomes %C3, while an existing %20 stays as it
    // is.
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// libcurl takes any other count than the one it handed over as a write error and ends the
// transfer.
size_t DiscardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

ReporterReset::ReporterReset(uint32_t seed) {
    Bootstrapper::Tracker::ResetForTesting(seed);
}

ReporterReset::~ReporterReset() {
    Bootstrapper::Tracker::ResetForTesting(0);
}

LocaleGuard::LocaleGuard() : m_locale(Bootstrapper::GetUiLocaleCode()) {}

LocaleGuard::~LocaleGuard() {
    Bootstrapper::SelectUiLocale(m_locale.c_str());
}

// The number is set before the layer goes in, so no request is answered with an earlier test's
// value.
FreeSpaceLayer::FreeSpaceLayer(uint64_t bytes) {
    g_freeSpace = bytes;
    File::PushLayer(&kFreeSpaceOps);
}

FreeSpaceLayer::~FreeSpaceLayer() {
    File::RemoveTopLayer(&kFreeSpaceOps);
}

void FreeSpaceLayer::Set(uint64_t bytes) {
    g_freeSpace = bytes;
}

void FakeLaunch::OpenLogBelow(const std::string& root) {
    logFolder = root + "/Log";
    std::filesystem::create_directories(logFolder);
    setupLog.open(logFolder.c_str());
}

// Reads through a stream of its own, so it sees only what the log has already written out; a file
// that cannot be opened gives no lines.
std::vector<std::string> FakeLaunch::LogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(setupLog.path());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TrackerPeer::TrackerPeer() {
    m_server.Get("/announce", [this](const httplib::Request& request, httplib::Response& response) {
        {
            // The handler runs on the server's threads while a test may be calling Targets().
            std::lock_guard<std::mutex> hold(m_lock);
            m_targets.push_back(request.target);
        }
        // A bencoded dictionary: the eight-byte key "interval" with the integer 1800.
        response.set_content("d8:intervali1800ee", "text/plain");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    // Thrown before the thread starts, so no running thread is left behind by the failed
    // constructor.
    if (m_port <= 0) {
        throw std::runtime_error("the tracker peer found no port");
    }
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
}

TrackerPeer::~TrackerPeer() {
    // Stopping makes the listening call return, so the join can end; the handler's lock and list
    // stay alive until then.
    m_server.stop();
    m_thread.join();
}

std::string TrackerPeer::AnnounceUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/announce";
}

std::vector<std::string> TrackerPeer::Targets() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_targets;
}

void CurlSender::send(const std::string& url, uint32_t timeoutMs) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        return;
    }
    const std::string escaped = EscapeForUrl(url);
    curl_easy_setopt(curl, CURLOPT_URL, escaped.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a program
    // with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_perform(curl);  // the announce reads nothing back
    curl_easy_cleanup(curl);
}

void RecordingSender::send(const std::string& url, uint32_t) {
    // The URL is kept as given, without the escaping CurlSender applies.
    std::lock_guard<std::mutex> hold(m_lock);
    m_urls.push_back(url);
}

std::vector<std::string> RecordingSender::Urls() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_urls;
}

}  // namespace KvTest
