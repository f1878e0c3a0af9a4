// The terminal stand-in for the setup window: one status line redrawn in
// place (title, text, a text progress bar and percent), or plain lines when
// the output is no terminal; the error view as text with its code and help
// link. Esc or Ctrl-C closes the window (a cancel), a quit signal quits.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <string>

#include "setup/platform/WindowFrontend.h"

namespace Bootstrapper {
namespace {

constexpr int kBarWidth = 30;
constexpr int kTickMs = 1;
constexpr char kEscape = 0x1b;

volatile sig_atomic_t g_closeRequested = 0;
volatile sig_atomic_t g_quitRequested = 0;

extern "C" void OnCloseSignal(int) {
    g_closeRequested = 1;
}
extern "C" void OnQuitSignal(int) {
    g_quitRequested = 1;
}

bool TakeFlag(volatile sig_atomic_t& flag) {
    if (flag == 0) {
        return false;
    }
    flag = 0;
    return true;
}

// Ctrl-C closes, SIGTERM, SIGHUP and SIGQUIT quit, for as long as the loop
// runs; the old handlers come back after it.
class SignalGuard {
public:
    SignalGuard() {
        g_closeRequested = 0;
        g_quitRequested = 0;
        install(SIGINT, OnCloseSignal, &m_old[0]);
        install(SIGTERM, OnQuitSignal, &m_old[1]);
        install(SIGHUP, OnQuitSignal, &m_old[2]);
        install(SIGQUIT, OnQuitSignal, &m_old[3]);
    }
    ~SignalGuard() {
        sigaction(SIGINT, &m_old[0], nullptr);
        sigaction(SIGTERM, &m_old[1], nullptr);
        sigaction(SIGHUP, &m_old[2], nullptr);
        sigaction(SIGQUIT, &m_old[3], nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    static void install(int number, void (*handler)(int), struct sigaction* old) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, old);
    }
    struct sigaction m_old[4]{};
};

// Keys arrive one by one and unechoed while the loop runs on a terminal;
// Ctrl-C still raises SIGINT.
class RawInput {
public:
    explicit RawInput(int fd) : m_fd(fd) {
        if (fd >= 0 && isatty(fd) && tcgetattr(fd, &m_saved) == 0) {
            termios raw = m_saved;
            raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            m_active = tcsetattr(fd, TCSANOW, &raw) == 0;
        }
    }
    ~RawInput() {
        if (m_active) {
            tcsetattr(m_fd, TCSANOW, &m_saved);
        }
    }
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

// The progress line as a terminal shows it: no-break spaces become blanks,
// the zero-width no-break space goes.
std::string TerminalText(const std::string& line) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 2, "\xC2\xA0") == 0) {
            text += ' ';
            ++i;
        } else if (line.compare(i, 3, "\xEF\xBB\xBF") == 0) {
            i += 2;
        } else {
            text += line[i];
        }
    }
    return text;
}

// Without the animated dots, for lines that are written once.
std::string WithoutDots(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

class TerminalWindow final : public WindowFrontend {
public:
    TerminalWindow(FILE* out, int inputFd)
        : m_out(out),
          m_inputFd(inputFd),
          m_tty(isatty(fileno(out)) != 0),
          m_interactive(inputFd >= 0 && isatty(inputFd) != 0) {}

    void setTitle(const std::string& title) override { m_title = title; }

    void showProgressTab() override {
        m_progressShown = true;
        m_dirty = true;
    }

    void showErrorTab(bool /*firstShown*/) override {
        endStatusLine();
        m_progressShown = false;
        m_errorShown = true;
        std::fprintf(m_out, "%s\n", m_title.c_str());
        std::fflush(m_out);
    }

    void setProgressLine(const std::string& line) override {
        const std::string text = TerminalText(line);
        if (text == m_text) {
            return;
        }
        m_text = text;
        m_dirty = true;
    }

    void setProgressPercent(double percent) override {
        m_percent = percent;
        m_dirty = true;
    }

    void setErrorText(const std::string& text) override {
        std::fprintf(m_out, "%s\n", text.c_str());
        std::fflush(m_out);
    }

    void setErrorLink(const std::string& text) override {
        std::fprintf(m_out, "%s\n", text.c_str());
        if (m_interactive) {
            std::fprintf(m_out, "Press Enter to open the help page, Esc or Ctrl-C to close.\n");
        }
        std::fflush(m_out);
        m_errorDrawn = true;
    }

    void openHelpLink(const std::string& url) override {
        if (m_interactive) {
            OpenHelpLink(url, m_out);
        } else {
            // Nobody asked for a browser: the link is only shown.
            std::fprintf(m_out, "%s\n", url.c_str());
            std::fflush(m_out);
        }
    }

    // The state the run ended in stays on a line of its own.
    void closeWindow() override {
        if (m_dirty) {
            m_dirty = false;
            draw();
        }
        endStatusLine();
    }
    void answerPendingQuit() override { m_ended = true; }
    void terminate() override { m_ended = true; }

    void runLoop(MacApp& app) override {
        SignalGuard signals;
        RawInput raw(m_inputFd);
        bool watchInput = m_inputFd >= 0;
        bool errorAnswered = false;
        while (!m_ended) {
            if (TakeFlag(g_closeRequested)) {
                app.windowShouldClose();
            }
            if (TakeFlag(g_quitRequested) && app.applicationShouldTerminate()) {
                break;
            }
            app.process();
            if (m_ended) {
                break;
            }
            // One redraw for all the tick changed.
            if (m_dirty) {
                m_dirty = false;
                draw();
            }
            // With nobody at a terminal to answer, the error view shows its
            // link and closes.
            if (m_errorDrawn && !m_interactive && !errorAnswered) {
                errorAnswered = true;
                app.errorHelpButtonClicked();
                app.windowShouldClose();
            }
            if (watchInput) {
                watchInput = readKeys(app);
            } else {
                poll(nullptr, 0, kTickMs);
            }
        }
        endStatusLine();
    }

private:
    // False once the input has ended.
    bool readKeys(MacApp& app) {
        pollfd wanted{m_inputFd, POLLIN, 0};
        const int ready = poll(&wanted, 1, kTickMs);
        if (ready <= 0 || (wanted.revents & (POLLIN | POLLHUP)) == 0) {
            return ready >= 0 || errno == EINTR;
        }
        char keys[16];
        const ssize_t count = read(m_inputFd, keys, sizeof keys);
        if (count <= 0) {
            return count < 0 && (errno == EINTR || errno == EAGAIN);
        }
        // A lone Esc; the escape sequences of other keys are longer.
        if (count == 1 && keys[0] == kEscape) {
            app.windowShouldClose();
        }
        for (ssize_t i = 0; i < count; ++i) {
            if (m_errorShown && (keys[i] == '\n' || keys[i] == '\r')) {
                app.errorHelpButtonClicked();
            }
        }
        return true;
    }

    std::string statusLine() const {
        const double percent = std::fmax(0.0, std::fmin(100.0, m_percent));
        const int filled = int(percent / 100.0 * kBarWidth + 0.5);
        std::string bar =
            "[" + std::string(size_t(filled), '#') + std::string(size_t(kBarWidth - filled), '-') + "]";
        char number[16];
        std::snprintf(number, sizeof number, "%3d%%", int(percent));
        return m_title + ": " + m_text + " " + bar + " " + number;
    }

    void draw() {
        if (!m_progressShown) {
            return;
        }
        if (m_tty) {
            std::string line = statusLine();
            winsize size{};
            if (ioctl(fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
                line.size() >= size.ws_col) {
                line.resize(size.ws_col - 1);
            }
            std::fprintf(m_out, "\r\033[2K%s", line.c_str());
            m_lineOpen = true;
        } else {
            // One line for each new text or whole percent.
            const std::string text = WithoutDots(m_text);
            const int percent = int(m_percent);
            if (text.empty() || (text == m_lastPlainText && percent == m_lastPlainPercent)) {
                return;
            }
            m_lastPlainText = text;
            m_lastPlainPercent = percent;
            std::fprintf(m_out, "%s: %s %d%%\n", m_title.c_str(), text.c_str(), percent);
        }
        std::fflush(m_out);
    }

    void endStatusLine() {
        if (m_lineOpen) {
            std::fprintf(m_out, "\n");
            std::fflush(m_out);
            m_lineOpen = false;
        }
    }

    FILE* m_out;
    int m_inputFd;
    bool m_tty;
    bool m_interactive;
    std::string m_title;
    std::string m_text;
    double m_percent = 0.0;
    bool m_progressShown = false;
    bool m_errorShown = false;
    bool m_errorDrawn = false;
    bool m_lineOpen = false;
    bool m_dirty = false;
    bool m_ended = false;
    std::string m_lastPlainText;
    int m_lastPlainPercent = -1;
};

}  // namespace

std::unique_ptr<WindowFrontend> MakeTerminalWindow(FILE* out, int inputFd) {
    return std::make_unique<TerminalWindow>(out, inputFd);
}

}  // namespace Bootstrapper
