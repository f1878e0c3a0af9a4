// Starts nginx in the foreground (daemon off, one process) and waits until
// it accepts connections; a port taken meanwhile by someone else makes it
// try again on another.
#include "tests/support/NginxServer.h"

#include "testbed/net/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// Runs a private nginx on the loopback address for the length of a test. Each StartOnce picks a
// port, writes a configuration into the m_state folder, spawns the program and polls until a
// connection succeeds or the process ends. m_pid holds the child until it has been waited for and
// then returns to -1, which is how Stop knows whether there is anything to end. Url uses the port
// of the latest attempt, so call it after Start has answered true.
extern char** environ;

namespace KvTest {

namespace {

// Gives the first path this user may execute, or null when there is none.
const char* NginxProgram() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return nullptr;
}

bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

NginxServer::NginxServer(std::string root) : m_root(std::move(root)) {}

NginxServer::~NginxServer() {
    Stop();
}

bool NginxServer::Start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (StartOnce()) {
            return true;
        }
    }
    return false;
}

bool NginxServer::StartOnce() {
    const char* program = NginxProgram();
    if (program == nullptr) {
        m_error = "nginx is not installed";
        return false;
    }
    m_port = UnusedLoopbackPort();
    const std::string dir = m_state.Path().string();
    std::ofstream config(dir + "/nginx.conf", std::ios::trunc);
    // Without a daemon or a master, nginx stays the very process that was spawned, so m_pid is the
    // one to poll, signal and wait for.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << dir << "/nginx.pid;\n"
           << "error_log " << dir << "/error.log;\n";
    if (geteuid() == 0) {
        config << "user root;\n";  // else the workers could not read the test's folder
    }
    config << "events { worker_connections 64; }\n"
           << "http {\n  access_log off;\n  default_type application/octet-stream;\n";
    // The built-in temp folders may not be writable for an ordinary user, so each is moved into
    // the test's own folder.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        config << "  " << kind << "_temp_path " << dir << "/" << kind << ";\n";
    }
    config << "  server {\n    listen 127.0.0.1:" << m_port << ";\n    root " << m_root << ";\n";
    if (!m_limitRate.empty()) {
        config << "    limit_rate " << m_limitRate << ";\n";
    }
    config << "  }\n}\n";
    config.close();

    // The -e option sends even messages from before the configuration is read to the log that
    // Error() reads.
    std::vector<std::string> arguments{program,           "-p", dir, "-c", dir + "/nginx.conf", "-e",
                                       dir + "/error.log"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        // These pointers lead into the strings of arguments, which must stay unchanged until the
        // spawn.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program, nullptr, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
        m_error = "posix_spawn failed";
        return false;
    }
    // Up to ten seconds for nginx to listen, or to give up on the port.
    for (int poll = 0; poll < 1000; ++poll) {
        if (Accepts(m_port)) {
            return true;
        }
        int status = 0;
        // WNOHANG answers 0 while nginx still runs. A match means it has exited and been
        // collected, so the pid is forgotten before Stop could signal a process that reuses it.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = Error();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    m_error = "nginx did not listen";
    return false;
}

void NginxServer::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Waiting after the signal leaves no zombie, and the server is gone when Stop returns.
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

std::string NginxServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string NginxServer::Error() const {
    std::ifstream log(m_state.Path() / "error.log");
    std::stringstream text;
    text << log.rdbuf();
    std::string all = text.str();
    if (all.empty()) {
        return m_error;
    }
    // Keeps the last 2000 bytes, where the newest messages are.
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace KvTest
