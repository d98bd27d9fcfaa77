/*
 * Launches a browser on a local test page, clicks its fields and reads their text back as JSON.
 * The constructor announces a screen reader over D-Bus, opens the X display, starts the browser
 * and polls until the page's JSON can be read. Reading goes through one path: contents() takes raw
 * text from the report server when there is one and from an X window title otherwise, cuts out the
 * JSON and checks it, and fields() converts the result. Clicks go out separately through xdotool,
 * at screen coordinates computed from the layout's row order.
 */
#include "desktop/text_insertion/browser_page.h"

#include <X11/Xatom.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "desktop/text_insertion/page_reports.h"

namespace velmora::testing {
namespace {

// Both the launch commands and click() use this size, so the window the browser opens and the
// click positions stay in step.
constexpr int kWindowWidth = 1200;
constexpr int kWindowHeight = 900;

// Names are fixed, so pages opened one after another in the same session folder share their
// browser profile and log paths.
std::string session_file(const std::string& name) {
    const char* folder = std::getenv("VELMORA_SESSION_DIR");
    return std::string(folder ? folder : "/tmp") + "/" + name;
}

void run(std::vector<std::string> words) {
    // Copied first because words is moved into the spawned program, while the failure message
    // still needs the name.
    const std::string program = words[0];
    SpawnedProgram tool(std::move(words), {.log = session_file("browser-tools.log")});
    if (!tool.wait_succeeded()) {
        throw std::runtime_error(program + " failed");
    }
}

// Firefox's profile: accessibility on whoever listens, and nothing that reaches the network or
// stands in front of the page at a first start.
constexpr const char* kFirefoxPreferences = R"(user_pref("accessibility.force_disabled", -1);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("trailhead.firstrun.didSeeAboutWelcome", true);
user_pref("browser.startup.page", 0);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("toolkit.startup.max_resumed_crashes", -1);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.unified", false);
user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("browser.search.update", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("media.gmp-manager.updateEnabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.discovery.enabled", false);
user_pref("identity.fxaccounts.enabled", false);
user_pref("browser.toolbars.bookmarks.visibility", "never");
user_pref("network.proxy.type", 0);
)";

std::vector<std::string> firefox_command(const std::string& page) {
    const auto profile = session_file("firefox-profile");
    // The folder must exist before the stream opens, since ofstream creates no directories.
    // Firefox reads user.js at startup, so the file has to be written before the command is run.
    std::filesystem::create_directories(profile);
    std::ofstream(profile + "/user.js") << kFirefoxPreferences;
    return {"firefox-esr",
            "--no-remote",
            "--new-instance",
            "--profile",
            profile,
            "--width",
            std::to_string(kWindowWidth),
            "--height",
            std::to_string(kWindowHeight),
            page};
}

// The window sits at 0,0 so that click() can use window positions as screen positions, and --app
// drops the tab strip and address bar so the page fills nearly all of it.
std::vector<std::string> chromium_command(const std::string& page) {
    return {"chromium",
            "--no-sandbox",
            "--test-type",
            "--force-renderer-accessibility",
            "--user-data-dir=" + session_file("chromium-profile"),
            "--password-store=basic",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-gpu",
            "--disable-features=Translate",
            "--window-position=0,0",
            "--window-size=" + std::to_string(kWindowWidth) + "," + std::to_string(kWindowHeight),
            "--app=" + page};
}

}  // namespace

// Row order matters twice: click() turns a row's index into a height, and the first id, "entry",
// is the key by which the page's JSON is recognised.
PageLayout fields_page() {
    return {VELMORA_BROWSER_PAGE, {"entry", "notes", "note_entry", "note_notes"}};
}

BrowserPage::BrowserPage(bool busy, Browser browser, PageLayout layout)
    : layout_(std::move(layout)) {
    // What a screen reader does when it starts: browsers build their accessible trees only when
    // someone says they will listen.
    run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
         "string:ScreenReaderEnabled", "variant:boolean:true"});
    // A window that goes between listing and reading it is no failure of the page.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_.reset(XOpenDisplay(nullptr));
    if (!display_) {
        throw std::runtime_error("no X display");
    }
    const bool firefox = browser == Browser::Firefox;
    std::string page = "file://" + layout_.file + "?" + (busy ? "busy" : "");
    if (firefox) {
        // The server has to exist before the address is built, because the page learns its port
        // from there: a busy page on port 4000 gets "?busy&report=4000". A non-null reports_ also
        // makes contents() read from it instead of the title.
        reports_ = std::make_unique<PageReports>();
        page += "&report=" + std::to_string(reports_->port());
    }
    browser_.emplace(
        firefox ? firefox_command(page) : chromium_command(page),
        SpawnedProgram::Options{.log = session_file(firefox ? "firefox.log" : "chromium.log"),
                                .own_group = true});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A window that is still blank or loading yields nothing here, so the wait ends only once the
    // JSON holds the first row's key.
    while (!contents()) {
        if (std::chrono::steady_clock::now() > give_up) {
            throw std::runtime_error("the browser never showed the page");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

BrowserPage::~BrowserPage() {
    // The browser goes first, so the report server outlives the page that sends to it.
    close();
    reports_.reset();
}

void BrowserPage::close() {
    // Resetting an empty optional does nothing, so the destructor can follow an explicit close().
    browser_.reset();
}

std::optional<std::map<std::string, std::string>> BrowserPage::fields() {
    const auto parsed = contents();
    if (!parsed) {
        return std::nullopt;
    }
    // This conversion throws if a value is not a string. Pages whose values are lists, such as
    // paragraphs, are read through contents().
    return parsed->get<std::map<std::string, std::string>>();
}

std::optional<nlohmann::json> BrowserPage::contents() {
    const auto text = reports_ ? reports_->latest() : title();
    if (!text) {
        return std::nullopt;
    }
    // The browser may add its own name after the page's title.
    const auto from = text->find('{');
    // The last brace, so nested objects stay whole: in {"entry":"a"} - Chromium the braces are at
    // 0 and 12, and 13 characters are parsed.
    const auto to = text->rfind('}');
    if (from == std::string::npos || to == std::string::npos || to < from) {
        return std::nullopt;
    }
    // With exceptions off, malformed text such as a truncated title gives a discarded value, which
    // is_object() rejects below, so callers simply see no contents yet.
    const auto parsed = nlohmann::json::parse(text->substr(from, to - from + 1), nullptr, false);
    if (!parsed.is_object() || !parsed.contains(layout_.rows.front())) {
        return std::nullopt;
    }
    return parsed;
}

// Throws on an id outside the layout. With four rows in 900 pixels, row 0 is clicked at 900 * 1 /
// 8 = 112 and row 3 at 900 * 7 / 8 = 787, rounded down.
void BrowserPage::click(const std::string& field) {
    const auto rows = static_cast<int>(layout_.rows.size());
    int row = 0;
    while (row < rows && layout_.rows[row] != field) {
        ++row;
    }
    if (row == rows) {
        throw std::runtime_error("no such field: " + field);
    }
    // The middle of the row's share of the window: inside the field whatever height the
    // browser's own bar above the page takes (up to an eighth of the window).
    const int y = kWindowHeight * (2 * row + 1) / (2 * rows);
    // Returning means the click was sent, not that the field has the focus yet; callers that need
    // the focus wait for it and click again.
    run({"xdotool", "mousemove", std::to_string(kWindowWidth / 2), std::to_string(y), "click",
         "1"});
}

std::optional<std::string> BrowserPage::title() {
    Display* display = display_.get();
    const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        return std::nullopt;
    }
    // Frees the window list on every return path; a null list is skipped by unique_ptr.
    std::unique_ptr<Window, int (*)(void*)> held(children, &XFree);
    for (unsigned int i = 0; i < count; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so up to 256 KiB of title is read. A window
        // without this property leaves data null and is passed over.
        if (XGetWindowProperty(display, children[i], name_atom, 0, 1 << 16, False, utf8, &type,
                               &format, &items, &left, &data) != Success ||
            !data) {
            continue;
        }
        std::string name(reinterpret_cast<char*>(data), items);
        XFree(data);
        // The page's window is known by its title's content, not by browser name. The match is
        // exact, so the first row's id must be the first key, with no spaces around it.
        if (name.find("{\"" + layout_.rows.front() + "\":") != std::string::npos) {
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace velmora::testing
