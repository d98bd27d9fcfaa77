// A GTK 4 editor for the desktop tests: a window "Velmora GTK 4 editor" whose only content is a
// text view ("Editor document"), as in GNOME's text editor. GTK 4.8 tells of the window's
// activation over AT-SPI, but sends no focus event for the text view in it. It reads commands
// from standard input, one a line, and answers each with one line on standard output:
//   set <json>  → ok     (<json>: the document's new text as a JSON string)
//   get         → {"text":"…","active":bool,"focused":bool}, once the input already sent to the
//                 program has been handled (the window is active; the text view has the focus)
//   quit        → (ends)
// "ready <X window id>" is printed once the window is shown.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct Editor {
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    bool announced = false;
    bool done = false;
};

void answer(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string document_text(Editor& editor) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor.view));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string copy = text;
    g_free(text);
    return copy;
}

void run_command(Editor& editor, const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "get") {
        // Key events the X server has already taken are handled before the text is read.
        gdk_display_sync(gtk_widget_get_display(editor.window));
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        nlohmann::json state = {{"text", document_text(editor)},
                                {"active", gtk_window_is_active(GTK_WINDOW(editor.window)) != 0},
                                {"focused", gtk_widget_has_focus(editor.view) != 0}};
        answer(state.dump());
    } else if (verb == "set") {
        const auto text = nlohmann::json::parse(rest, nullptr, false);
        if (!text.is_string()) {
            answer("error: bad set");
            return;
        }
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor.view)),
                                 text.get<std::string>().c_str(), -1);
        answer("ok");
    } else if (verb == "quit") {
        editor.done = true;
    } else {
        answer("error: unknown command");
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    auto& editor = *static_cast<Editor*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        editor.done = true;
        return G_SOURCE_REMOVE;
    }
    if (line) {
        std::string text(line, length);
        g_free(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        run_command(editor, text);
    }
    return G_SOURCE_CONTINUE;
}

void on_mapped(GtkWidget* window, gpointer data) {
    auto& editor = *static_cast<Editor*>(data);
    if (editor.announced) {
        return;
    }
    editor.announced = true;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    const unsigned long id = GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0UL;
    answer("ready " + std::to_string(id));
}

gboolean on_close(GtkWindow*, gpointer data) {
    static_cast<Editor*>(data)->done = true;
    return FALSE;
}

}  // namespace

int main() {
    gtk_init();
    Editor editor;
    editor.window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(editor.window), "Velmora GTK 4 editor");
    gtk_window_set_default_size(GTK_WINDOW(editor.window), 600, 400);
    editor.view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(editor.view), GTK_WRAP_WORD_CHAR);
    gtk_accessible_update_property(GTK_ACCESSIBLE(editor.view), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   "Editor document", -1);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), editor.view);
    gtk_window_set_child(GTK_WINDOW(editor.window), scroller);
    gtk_window_set_focus(GTK_WINDOW(editor.window), editor.view);
    g_signal_connect(editor.window, "map", G_CALLBACK(on_mapped), &editor);
    g_signal_connect(editor.window, "close-request", G_CALLBACK(on_close), &editor);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &editor);
    gtk_window_present(GTK_WINDOW(editor.window));
    while (!editor.done) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_io_channel_unref(input);
    gtk_window_destroy(GTK_WINDOW(editor.window));
    return 0;
}
