// The setup window as a GTK 3 window: a stack of two pages, the progress
// line with its bar and the error text with the link button of its code.
// The GTK main loop runs on the main thread; a 1 ms GTK timer ticks the
// window driver, which reads the worker's updates from the GUI controller.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include "setup/platform/WindowFrontend.h"

namespace Bootstrapper {
namespace {

constexpr guint kTickMs = 1;
constexpr int kWidth = 520;
constexpr int kHeight = 150;

// The progress line is set in the system font at 20 pixels (the size given
// in points where a point is a pixel); only the size is changed, so the
// desktop's family and style stay.
constexpr int kProgressFontPixels = 20;

void UseProgressFont(GtkWidget* label) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_size_new_absolute(kProgressFontPixels * PANGO_SCALE));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
}

class GtkSetupWindow final : public WindowFrontend {
public:
    GtkSetupWindow() {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(m_window), kWidth, kHeight);
        gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
        gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
        gtk_container_set_border_width(GTK_CONTAINER(m_window), 18);

        m_stack = gtk_stack_new();
        GtkWidget* progressPage = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        m_progressLabel = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(m_progressLabel), 0.0f);
        UseProgressFont(m_progressLabel);
        // A long translation wraps inside the window instead of widening it.
        gtk_label_set_line_wrap(GTK_LABEL(m_progressLabel), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(m_progressLabel), 30);
        // Only as tall as its text, in the middle of the room above the bar.
        gtk_widget_set_valign(m_progressLabel, GTK_ALIGN_CENTER);
        m_progressBar = gtk_progress_bar_new();
        gtk_box_pack_start(GTK_BOX(progressPage), m_progressLabel, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(progressPage), m_progressBar, FALSE, FALSE, 0);

        GtkWidget* errorPage = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        m_errorLabel = gtk_label_new("");
        gtk_label_set_line_wrap(GTK_LABEL(m_errorLabel), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(m_errorLabel), 60);
        gtk_label_set_xalign(GTK_LABEL(m_errorLabel), 0.0f);
        m_errorLink = gtk_link_button_new_with_label("about:blank", "");
        gtk_widget_set_halign(m_errorLink, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(errorPage), m_errorLabel, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(errorPage), m_errorLink, FALSE, FALSE, 0);

        gtk_stack_add_named(GTK_STACK(m_stack), progressPage, "progress");
        gtk_stack_add_named(GTK_STACK(m_stack), errorPage, "error");
        gtk_container_add(GTK_CONTAINER(m_window), m_stack);
        gtk_widget_show_all(m_stack);

        g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDelete), this);
        g_signal_connect(m_window, "key-press-event", G_CALLBACK(OnKeyPress), this);
        g_signal_connect(m_errorLink, "activate-link", G_CALLBACK(OnActivateLink), this);
    }

    ~GtkSetupWindow() override {
        gtk_widget_destroy(m_window);
        while (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
        }
    }
    GtkSetupWindow(const GtkSetupWindow&) = delete;
    GtkSetupWindow& operator=(const GtkSetupWindow&) = delete;

    void setTitle(const std::string& title) override {
        gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
    }

    void showProgressTab() override {
        gtk_stack_set_visible_child_name(GTK_STACK(m_stack), "progress");
        present();
    }

    // A window already on screen stays where the user put it.
    void showErrorTab(bool firstShown) override {
        gtk_stack_set_visible_child_name(GTK_STACK(m_stack), "error");
        if (firstShown) {
            present();
        }
    }

    void setProgressLine(const std::string& line) override {
        if (line == m_line) {
            return;
        }
        m_line = line;
        gtk_label_set_text(GTK_LABEL(m_progressLabel), line.c_str());
    }

    void setProgressPercent(double percent) override {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_progressBar), CLAMP(percent / 100.0, 0.0, 1.0));
    }

    void setErrorText(const std::string& text) override {
        gtk_label_set_text(GTK_LABEL(m_errorLabel), text.c_str());
    }

    void setErrorLink(const std::string& text) override {
        gtk_button_set_label(GTK_BUTTON(m_errorLink), text.c_str());
    }

    void openHelpLink(const std::string& url) override { OpenHelpLink(url, stdout); }

    void closeWindow() override { gtk_widget_hide(m_window); }
    void answerPendingQuit() override { end(); }
    void terminate() override { end(); }

    void runLoop(MacApp& app) override {
        m_app = &app;
        const guint tick = g_timeout_add(kTickMs, OnTick, this);
        const guint interrupt = g_unix_signal_add(SIGINT, OnCloseSignal, this);
        const guint quit = g_unix_signal_add(SIGTERM, OnQuitSignal, this);
        const guint hangUp = g_unix_signal_add(SIGHUP, OnQuitSignal, this);
        m_running = true;
        gtk_main();
        m_running = false;
        for (guint source : {tick, interrupt, quit, hangUp}) {
            g_source_remove(source);
        }
        m_app = nullptr;
    }

private:
    // Centred, shown and in front.
    void present() {
        gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
        gtk_widget_show(m_window);
        gtk_window_present(GTK_WINDOW(m_window));
    }

    void end() {
        if (m_running && !m_ending) {
            m_ending = true;
            gtk_main_quit();
        }
    }

    static gboolean OnTick(gpointer self) {
        auto* window = static_cast<GtkSetupWindow*>(self);
        if (window->m_app != nullptr && !window->m_ending) {
            window->m_app->process();
        }
        return G_SOURCE_CONTINUE;
    }

    // The close button: a cancel; the driver closes the window itself.
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
        auto* window = static_cast<GtkSetupWindow*>(self);
        if (window->m_app != nullptr) {
            window->m_app->windowShouldClose();
        }
        return TRUE;
    }

    // Esc is the close button's cancel.
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
        if (event->keyval != GDK_KEY_Escape) {
            return FALSE;
        }
        OnDelete(nullptr, nullptr, self);
        return TRUE;
    }

    // The link button asks the driver for the link instead of opening its own.
    static gboolean OnActivateLink(GtkLinkButton*, gpointer self) {
        auto* window = static_cast<GtkSetupWindow*>(self);
        if (window->m_app != nullptr) {
            window->m_app->errorHelpButtonClicked();
        }
        return TRUE;
    }

    static gboolean OnCloseSignal(gpointer self) {
        OnDelete(nullptr, nullptr, self);
        return G_SOURCE_CONTINUE;
    }

    static gboolean OnQuitSignal(gpointer self) {
        auto* window = static_cast<GtkSetupWindow*>(self);
        if (window->m_app != nullptr && window->m_app->applicationShouldTerminate()) {
            window->end();
        }
        return G_SOURCE_CONTINUE;
    }

    GtkWidget* m_window = nullptr;
    GtkWidget* m_stack = nullptr;
    GtkWidget* m_progressLabel = nullptr;
    GtkWidget* m_progressBar = nullptr;
    GtkWidget* m_errorLabel = nullptr;
    GtkWidget* m_errorLink = nullptr;
    std::string m_line;
    MacApp* m_app = nullptr;
    bool m_running = false;
    bool m_ending = false;
};

}  // namespace

std::unique_ptr<WindowFrontend> MakeGtkWindow(int* argc, char*** argv) {
    if (!HasDisplay() || !gtk_init_check(argc, argv)) {
        return nullptr;
    }
    return std::make_unique<GtkSetupWindow>();
}

}  // namespace Bootstrapper
