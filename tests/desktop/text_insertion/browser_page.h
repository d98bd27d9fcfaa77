#pragma once

#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/support/spawned_program.h"

namespace velmora::testing {

// A page of fields, one per row of equal height, top to bottom: its file and the rows' ids.
struct PageLayout {
    std::string file;
    std::vector<std::string> rows;
};

// browser_fields.html: two one-line and two multi-line fields.
PageLayout fields_page();

class PageReports;

enum class Browser {
    Chromium,
    // Debian's Firefox ESR, in a profile of its own that switches its accessibility on and
    // keeps it off the network (no updates, reports or first-run pages).
    Firefox,
};

// Debian's Chromium (or Firefox ESR) showing a page (browser_fields.html unless told) in a
// 1200x900 window at the screen's top left, with its accessibility switched on the way a screen
// reader switches it on. The page writes every field's text into its window title as JSON, keyed by
// the rows' ids, so a test reads the fields back through X, not through the accessibility tree that
// wrote them. Ended with its whole process group when this object goes.
class BrowserPage {
  public:
    // Starts the browser and waits (up to 60 s) until the page shows. Throws on failure. A busy
    // page's script keeps its main thread busy 30 ms of every 40.
    explicit BrowserPage(bool busy = false, Browser browser = Browser::Chromium,
                         PageLayout layout = fields_page());
    ~BrowserPage();
    BrowserPage(const BrowserPage&) = delete;
    BrowserPage& operator=(const BrowserPage&) = delete;

    // The page's fields by id ("entry", "notes", "note_entry", "note_notes"); none while the
    // window cannot be read.
    std::optional<std::map<std::string, std::string>> fields();
    // What the page's title tells, as it tells it; none while the window cannot be read.
    std::optional<nlohmann::json> contents();
    // Clicks into the field's row, as a user does.
    void click(const std::string& field);
    // Ends the browser, as a user closing it does.
    void close();

  private:
    std::optional<std::string> title();

    PageLayout layout_;
    // Firefox cuts its window title short: there the page reports its fields to a server on
    // 127.0.0.1 of this object's instead.
    std::unique_ptr<PageReports> reports_;
    std::optional<SpawnedProgram> browser_;
    std::unique_ptr<Display, int (*)(Display*)> display_{nullptr, &XCloseDisplay};
};

}  // namespace velmora::testing
