// The target of the desktop tests: a window "Velmora target" with a one-line field ("Entry
// field") and a multi-line field ("Notes field"). It reads commands from standard input, one a
// line, and answers each with one line on standard output:
//   focus entry|notes       → ok            (gives the field the keyboard focus)
//   set entry|notes <json>  → ok            (<json>: the new text as a JSON string)
//   get                     → {"entry":"…","notes":"…"}, once the input already sent to the
//                             program (simulated keys among it) has been handled
//   hold entry|notes <ms>   → ok            (the field's next change prints "holding" and then
//                             blocks the program for <ms>: a change applied, its answer late)
//   changed entry|notes     → the wall-clock time of the field's last change, in microseconds
//                             since the epoch (0: never), for measuring when a text arrived
//   quit                    → (ends)
// "ready" is printed once the window is shown and active. With --dump FILE, SIGUSR1 writes the
// same JSON object to FILE.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct TargetApp {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* notes = nullptr;
    std::string dump_path;
    bool announced = false;
    gint64 entry_changed_us = 0;
    gint64 notes_changed_us = 0;
    // The field whose next change is held, and for how long.
    GtkWidget* hold_field = nullptr;
    guint hold_ms = 0;
};

std::string notes_text(TargetApp& app) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.notes));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string copy = text;
    g_free(text);
    return copy;
}

std::string contents(TargetApp& app) {
    nlohmann::json fields = {{"entry", gtk_entry_get_text(GTK_ENTRY(app.entry))},
                             {"notes", notes_text(app)}};
    return fields.dump();
}

void answer(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

GtkWidget* field(TargetApp& app, const std::string& name) {
    if (name == "entry") {
        return app.entry;
    }
    if (name == "notes") {
        return app.notes;
    }
    return nullptr;
}

void run_command(TargetApp& app, const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "get") {
        // Key events the X server has already taken are queued to us once this round trip is
        // done; they are handled before the fields are read.
        gdk_display_sync(gdk_display_get_default());
        while (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
        }
        answer(contents(app));
    } else if (verb == "changed" && field(app, rest)) {
        answer(std::to_string(rest == "entry" ? app.entry_changed_us : app.notes_changed_us));
    } else if (verb == "clipboard") {
        // The clipboard's text as a JSON string, null when it holds none.
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        answer(text != nullptr ? nlohmann::json(std::string(text)).dump() : "null");
        g_free(text);
    } else if (verb == "quit") {
        gtk_main_quit();
    } else if (verb == "focus" && field(app, rest)) {
        // Without a window manager the X server ignores a focus request older than the last
        // focus change, and GTK would send the time of this program's last input.
        GdkWindow* window = gtk_widget_get_window(app.window);
        gtk_window_present_with_time(GTK_WINDOW(app.window), GDK_IS_X11_WINDOW(window)
                                                                 ? gdk_x11_get_server_time(window)
                                                                 : GDK_CURRENT_TIME);
        gtk_widget_grab_focus(field(app, rest));
        answer("ok");
    } else if (verb == "hold") {
        const auto name_end = rest.find(' ');
        GtkWidget* target = field(app, rest.substr(0, name_end));
        const auto ms = name_end == std::string::npos ? 0 : std::atoi(rest.c_str() + name_end + 1);
        if (!target || ms <= 0) {
            answer("error: bad hold");
            return;
        }
        app.hold_field = target;
        app.hold_ms = static_cast<guint>(ms);
        answer("ok");
    } else if (verb == "set") {
        const auto name_end = rest.find(' ');
        GtkWidget* target = field(app, rest.substr(0, name_end));
        const auto text = nlohmann::json::parse(rest.substr(name_end + 1), nullptr, false);
        if (!target || !text.is_string()) {
            answer("error: bad set");
            return;
        }
        const auto value = text.get<std::string>();
        if (target == app.entry) {
            gtk_entry_set_text(GTK_ENTRY(app.entry), value.c_str());
        } else {
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.notes)),
                                     value.c_str(), -1);
        }
        answer("ok");
    } else {
        answer("error: unknown command");
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if (line) {
        std::string text(line, length);
        g_free(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        run_command(*static_cast<TargetApp*>(data), text);
    }
    return G_SOURCE_CONTINUE;
}

gboolean on_dump_signal(gpointer data) {
    auto& app = *static_cast<TargetApp*>(data);
    const std::string temporary = app.dump_path + ".tmp";
    if (FILE* file = std::fopen(temporary.c_str(), "w")) {
        std::fputs(contents(app).c_str(), file);
        std::fclose(file);
        std::rename(temporary.c_str(), app.dump_path.c_str());
    }
    return G_SOURCE_CONTINUE;
}

void on_active_changed(GObject*, GParamSpec*, gpointer data) {
    auto& app = *static_cast<TargetApp*>(data);
    if (!app.announced && gtk_window_is_active(GTK_WINDOW(app.window))) {
        app.announced = true;
        answer("ready");
    }
}

// A held change: applied already, while whoever made it (an accessibility call among them) waits
// for the program's answer.
void hold_if_asked(TargetApp& app, GtkWidget* changed) {
    if (app.hold_field != changed) {
        return;
    }
    app.hold_field = nullptr;
    answer("holding");
    g_usleep(static_cast<gulong>(app.hold_ms) * 1000);
}

void on_entry_changed(GtkEditable*, gpointer data) {
    auto& app = *static_cast<TargetApp*>(data);
    app.entry_changed_us = g_get_real_time();
    hold_if_asked(app, app.entry);
}

void on_notes_changed(GtkTextBuffer*, gpointer data) {
    auto& app = *static_cast<TargetApp*>(data);
    app.notes_changed_us = g_get_real_time();
    hold_if_asked(app, app.notes);
}

void set_accessible_name(GtkWidget* widget, const char* name) {
    atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

}  // namespace

int main(int argc, char** argv) {
    // This program exists to be reached over AT-SPI, whatever its parent process chose.
    g_setenv("NO_AT_BRIDGE", "0", TRUE);
    gtk_init(&argc, &argv);
    TargetApp app;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--dump") {
            app.dump_path = argv[i + 1];
        }
    }

    app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(app.window), "Velmora target");
    gtk_window_set_default_size(GTK_WINDOW(app.window), 480, 320);
    g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    app.entry = gtk_entry_new();
    set_accessible_name(app.entry, "Entry field");
    app.notes = gtk_text_view_new();
    set_accessible_name(app.notes, "Notes field");
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), app.notes);
    gtk_box_pack_start(GTK_BOX(box), app.entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(app.window), box);

    g_signal_connect(app.window, "notify::is-active", G_CALLBACK(on_active_changed), &app);
    g_signal_connect(app.entry, "changed", G_CALLBACK(on_entry_changed), &app);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.notes)), "changed",
                     G_CALLBACK(on_notes_changed), &app);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &app);
    if (!app.dump_path.empty()) {
        g_unix_signal_add(SIGUSR1, on_dump_signal, &app);
    }

    // On Wayland the compositor places the window; maximized, it covers the screen, so a test
    // knows where a click lands on it.
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(app.window))) {
        gtk_window_maximize(GTK_WINDOW(app.window));
    }
    gtk_widget_show_all(app.window);
    gtk_window_present(GTK_WINDOW(app.window));
    gtk_widget_grab_focus(app.entry);
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}
