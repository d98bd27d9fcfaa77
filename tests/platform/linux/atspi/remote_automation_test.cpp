#include "platform/linux/atspi/remote_automation.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/file_descriptor.h"
#include "fakes/fake_automation.h"
#include "platform/linux/atspi/focus_notices.h"
#include "platform/linux/atspi_helper/automation_server.h"
#include "text_insertion/focus_monitor.h"
#include "text_insertion/focused_element_store.h"
#include "text_insertion/text_insertion.h"

namespace velmora::platform::atspi {
namespace {

using namespace std::chrono_literals;
using text_insertion::AutomationError;
using text_insertion::Element;
using text_insertion::kErrorElementNotAvailable;
using text_insertion::kErrorFail;
using text_insertion::Key;

// What a stand-in helper does.
struct Conduct {
    // Reads and never answers.
    bool silent = false;
    // Ends at once, before reading anything.
    bool dies_at_start = false;
    // Is never started: the start itself fails.
    bool fails_to_start = false;
    // Makes a request that matches, then ends without answering it, as a helper killed while
    // the application held its answer.
    std::function<bool(const nlohmann::json&)> dies_after;
    // Counts the requests a silent helper read.
    std::atomic<int>* heard = nullptr;
};

// The helper's side of one stand-in helper: a thread serving its end of the socket pair with the
// real request handling over doubles, or as its conduct says. The test tells its focus notices.
class StandInHelper {
  public:
    StandInHelper(int fd, FileDescriptor notices, AutomationServer& server, Conduct conduct)
        : fd_(fd), notices_(std::move(notices)) {
        thread_ = std::thread([this, &server, conduct = std::move(conduct)] {
            if (conduct.dies_at_start) {
                fd_.reset();
            } else if (conduct.silent) {
                while (read_frame(fd_.get(), std::nullopt)) {
                    if (conduct.heard != nullptr) {
                        ++*conduct.heard;
                    }
                }
            } else if (conduct.dies_after) {
                serve_until_it_dies(server, conduct.dies_after);
            } else {
                serve_connection(fd_.get(), server);
            }
            // Whatever way it ends, nothing of it is left to tell.
            close_notices();
        });
    }
    ~StandInHelper() { thread_.join(); }
    // The helper goes away as a crashed process does: its ends close.
    void crash() {
        ::shutdown(fd_.get(), SHUT_RDWR);
        close_notices();
    }
    // As the helper does when a focus event arrives.
    void tell_focus_moved() {
        std::lock_guard lock(notices_mutex_);
        if (notices_.valid()) {
            send_focus_notice(notices_.get());
        }
    }

  private:
    void serve_until_it_dies(AutomationServer& server,
                             const std::function<bool(const nlohmann::json&)>& dies_after) {
        while (auto frame = read_frame(fd_.get(), std::nullopt)) {
            const auto request = nlohmann::json::parse(*frame);
            const auto answer = server.answer(request);
            if (dies_after(request)) {
                fd_.reset();
                return;
            }
            if (!write_frame(fd_.get(), answer.dump(), std::nullopt)) {
                return;
            }
        }
    }

    void close_notices() {
        std::lock_guard lock(notices_mutex_);
        notices_.reset();
    }

    FileDescriptor fd_;
    std::mutex notices_mutex_;
    FileDescriptor notices_;
    std::thread thread_;
};

class StandInLink final : public HelperLink {
  public:
    StandInLink(FileDescriptor ours, FileDescriptor notices, std::shared_ptr<StandInHelper> helper,
                std::atomic<int>& ended)
        : ours_(std::move(ours)),
          notices_(std::move(notices)),
          helper_(std::move(helper)),
          ended_(ended) {}
    int socket() const override { return ours_.get(); }
    int focus_notices() const override { return notices_.get(); }
    void end(std::chrono::milliseconds) override {
        if (ours_.valid()) {
            ours_.reset();
            ++ended_;
        }
    }
    void let_go() override { end(0ms); }
    ~StandInLink() override { end(0ms); }

  private:
    FileDescriptor ours_;
    FileDescriptor notices_;
    std::shared_ptr<StandInHelper> helper_;
    std::atomic<int>& ended_;
};

class RemoteAutomationTest : public testing::Test {
  protected:
    // Every start makes a new stand-in that behaves as `conduct` says at that moment; the
    // restart policy runs in virtual time, `time` when given.
    std::shared_ptr<HelperConnection> connect(std::chrono::milliseconds bound = 5s,
                                              VirtualClock* time = nullptr) {
        VirtualClock& used = time != nullptr ? *time : clock;
        HelperSettings settings;
        settings.call_bound = bound;
        settings.start_allowance = 0ms;
        settings.clock = &used;
        settings.start = [this,
                          &used]() -> std::expected<std::unique_ptr<HelperLink>, std::string> {
            ++starts;
            start_times.push_back(used.now());
            if (conduct.fails_to_start) {
                return std::unexpected(std::string("could not start"));
            }
            int ends[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
                return std::unexpected(std::string("no socket pair"));
            }
            auto notices = make_focus_notice_pipe();
            if (!notices) {
                return std::unexpected(notices.error());
            }
            auto helper = std::make_shared<StandInHelper>(ends[1], std::move(notices->write_end),
                                                          server, conduct);
            helpers.push_back(helper);
            return std::make_unique<StandInLink>(FileDescriptor(ends[0]),
                                                 std::move(notices->read_end), helper, ended);
        };
        auto connection = std::make_shared<HelperConnection>(std::move(settings));
        automation = std::make_shared<RemoteAutomation>(connection);
        remote_keyboard = std::make_shared<RemoteKeyboard>(connection);
        return connection;
    }
    std::shared_ptr<Element> focused() {
        auto element = automation->focused_element();
        EXPECT_TRUE(element) << (element ? "" : element.error().description);
        return element ? *element : nullptr;
    }

    std::shared_ptr<fakes::FakeElementState> field = fakes::make_field("entry", "Pacijent");
    fakes::FakeAutomation fake;
    fakes::FakeKeyboard keyboard{fake};
    AutomationServer server{fake, keyboard};
    Conduct conduct;
    VirtualClock clock;
    std::atomic<int> starts{0};
    std::vector<std::chrono::steady_clock::time_point> start_times;
    std::atomic<int> ended{0};
    std::vector<std::shared_ptr<StandInHelper>> helpers;
    // Declared last: the program's side ends before the stand-ins it talks to.
    std::shared_ptr<RemoteAutomation> automation;
    std::shared_ptr<RemoteKeyboard> remote_keyboard;

    void TearDown() override {
        automation.reset();
        remote_keyboard.reset();
    }
};

AutomationError not_running() {
    return AutomationError{kHelperNotRunning, kErrorFail};
}

void expect_error(const AutomationError& actual, const AutomationError& expected,
                  const char* label) {
    EXPECT_EQ(actual.description, expected.description) << label;
    EXPECT_EQ(actual.code, expected.code) << label;
}

TEST_F(RemoteAutomationTest, ElementFactsAndTheirErrorsArriveAsTheHelperReadThem) {
    connect();
    field->name = std::string("Bilješke");
    field->class_name = std::string("GtkTextView");
    field->control_type = text_insertion::kDocumentControlType;
    field->rect = text_insertion::Rect{-1920, 5, 0, 405};
    field->multi_line = true;
    fake.focus(field);
    fake.set_window_title("Karton — šđčćž");
    auto element = focused();
    ASSERT_TRUE(element);
    EXPECT_EQ(element->identity(), fake.focused_element().value()->identity());
    EXPECT_TRUE(element->is_alive());
    EXPECT_EQ(element->name(), "Bilješke");
    EXPECT_EQ(element->class_name(), "GtkTextView");
    EXPECT_EQ(element->control_type(), text_insertion::kDocumentControlType);
    EXPECT_EQ(element->is_enabled(), true);
    EXPECT_EQ(element->bounding_rectangle(), (text_insertion::Rect{-1920, 5, 0, 405}));
    EXPECT_EQ(element->is_multi_line(), true);
    EXPECT_EQ(automation->foreground_window_title(), "Karton — šđčćž");

    // Every kind of failure keeps its description and code.
    const AutomationError denied{"Access denied", 0x80070005};
    const AutomationError timed_out{"Did not receive a reply", text_insertion::kErrorTimeout};
    field->name = std::unexpected(denied);
    field->class_name = std::unexpected(timed_out);
    field->control_type = std::unexpected(denied);
    field->enabled = std::unexpected(timed_out);
    field->rect = std::unexpected(denied);
    field->multi_line = std::unexpected(timed_out);
    field->focus_error = denied;
    expect_error(element->name().error(), denied, "name");
    expect_error(element->class_name().error(), timed_out, "class name");
    expect_error(element->control_type().error(), denied, "control type");
    expect_error(element->is_enabled().error(), timed_out, "enabled");
    expect_error(element->bounding_rectangle().error(), denied, "rectangle");
    expect_error(element->is_multi_line().error(), timed_out, "multi-line");
    expect_error(element->set_focus().error(), denied, "focus");

    field->alive = false;
    EXPECT_FALSE(element->is_alive());
    fake.set_window_title(std::nullopt);
    EXPECT_EQ(automation->foreground_window_title(), std::nullopt);
    const AutomationError nothing{"No element has the keyboard focus", kErrorFail};
    fake.focus_nothing(nothing);
    expect_error(automation->focused_element().error(), nothing, "focused element");
}

TEST_F(RemoteAutomationTest, PatternsReadAndChangeTheHelpersField) {
    connect();
    fake.focus(field);
    auto element = focused();
    ASSERT_TRUE(element);
    auto value = element->value_pattern();
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)->value(), "Pacijent");
    EXPECT_EQ((*value)->is_read_only(), false);
    ASSERT_TRUE((*value)->set_value("Pacijent šđčćž\nŠĐČĆŽ"));
    EXPECT_EQ(field->values_set, std::vector<std::string>{"Pacijent šđčćž\nŠĐČĆŽ"});

    // An editor's paragraphs, each an element of its own, in the order of their places.
    field->value = "\xEF\xBF\xBC\xEF\xBF\xBC";
    field->objects = {fakes::make_field("first paragraph", "Zapis:"),
                      fakes::make_field("second paragraph", "Pregled:")};
    field->objects[1]->editable = false;
    auto text = element->text_pattern();
    ASSERT_TRUE(text);
    auto objects = (*text)->embedded_objects();
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->size(), 2u);
    EXPECT_EQ((*objects)[0]->identity(), "first paragraph");
    EXPECT_EQ((*(*objects)[1]->text_pattern())->text(), "Pregled:");
    EXPECT_EQ((*objects)[1]->is_editable(), false);
    // Counted with what a read of the text does not return.
    field->value = "Pacijent";
    field->unread_characters = 5;
    EXPECT_EQ((*text)->text(), "Pacijent");
    EXPECT_EQ((*text)->character_count(), 13U);

    const AutomationError denied{"Access denied", 0x80070005};
    field->value_error = denied;
    field->set_value_error = denied;
    field->read_only = std::unexpected(denied);
    field->objects_error = denied;
    field->editable = std::unexpected(denied);
    field->text_error = denied;
    expect_error((*text)->character_count().error(), denied, "character count");
    expect_error((*value)->value().error(), denied, "value");
    expect_error((*value)->set_value("x").error(), denied, "set value");
    expect_error((*value)->is_read_only().error(), denied, "read-only");
    expect_error((*text)->embedded_objects().error(), denied, "embedded objects");
    expect_error(element->is_editable().error(), denied, "editable");

    field->has_value_pattern = false;
    field->has_text_pattern = false;
    EXPECT_EQ(element->value_pattern().error().code, text_insertion::kErrorNoInterface);
    EXPECT_EQ(element->text_pattern().error().code, text_insertion::kErrorNoInterface);
}

TEST_F(RemoteAutomationTest, KeysReachTheHelpersKeyboardAndItsRefusalsComeBack) {
    connect();
    fake.focus(field);
    ASSERT_TRUE(remote_keyboard->press(Key::Control));
    ASSERT_TRUE(remote_keyboard->press(Key::End));
    ASSERT_TRUE(remote_keyboard->release(Key::End));
    ASSERT_TRUE(remote_keyboard->release(Key::Control));
    for (const char32_t character : {U' ', U'ž', U'😀'}) {
        ASSERT_TRUE(remote_keyboard->type_character(character));
    }
    EXPECT_TRUE(remote_keyboard->can_reach_focus());
    EXPECT_EQ(field->value, "Pacijent ž😀");
    EXPECT_EQ(keyboard.events(),
              (std::vector<std::string>{"press Control", "press End", "release End",
                                        "release Control", "type  ", "type ž", "type 😀"}));

    keyboard.refuse(U'ђ');
    const auto refused = remote_keyboard->type_character(U'ђ');
    auto expected = keyboard.type_character(U'ђ');
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), expected.error());
    keyboard.reach_nothing("Key presses reach X11 programs only");
    EXPECT_EQ(remote_keyboard->can_reach_focus().error(), "Key presses reach X11 programs only");
}

TEST_F(RemoteAutomationTest, AnInsertionThroughTheHelperAppendsToTheStoredField) {
    connect();
    fake.focus(field);
    text_insertion::FocusedElementStore store;
    ASSERT_TRUE(store.with([&](std::shared_ptr<Element>& held) { held = focused(); }));
    VirtualClock clock;
    const text_insertion::InsertionDeps deps{*automation, *remote_keyboard, store, clock};
    EXPECT_EQ(text_insertion::append_text_to_focused_element(deps, "Klinički nalaz: šđčćž"),
              "Text inserted successfully");
    EXPECT_EQ(field->value, "Pacijent Klinički nalaz: šđčćž");
}

TEST_F(RemoteAutomationTest, ADeadHelperIsStartedAgainWheneverItDies) {
    connect();
    fake.focus(field);
    auto before = focused();
    ASSERT_TRUE(before);
    ASSERT_EQ(starts, 1);

    for (int death = 1; death <= 4; ++death) {
        SCOPED_TRACE("death " + std::to_string(death));
        helpers.back()->crash();
        // The call that finds it dead fails, before it was made; the helper is ended, not left
        // behind, and the element it handed out is stale from then on.
        expect_error(before->name().error(), not_running(), "call on a dead helper");
        EXPECT_EQ(ended, death);
        EXPECT_TRUE(before->is_stale());

        // The next call starts it again; the old element stays gone there.
        auto after = focused();
        ASSERT_TRUE(after);
        EXPECT_EQ(starts, death + 1);
        EXPECT_EQ(after->name(), "Field");
        EXPECT_FALSE(after->is_stale());
        EXPECT_FALSE(before->is_alive());
        expect_error(before->name().error(),
                     AutomationError{"Element not available", kErrorElementNotAvailable},
                     "old element");
        EXPECT_EQ(before->identity(), after->identity());
        EXPECT_TRUE(remote_keyboard->press(Key::Control));
        // A helper that served is started again at once, as often as it dies.
        before = after;
    }

    // The insertion goes on through the last one.
    text_insertion::FocusedElementStore store;
    EXPECT_EQ(text_insertion::append_text_to_focused_element(
                  {*automation, *remote_keyboard, store, clock}, "nalaz"),
              "Text inserted successfully (fallback)");
    EXPECT_EQ(field->value, "Pacijent nalaz");
}

TEST_F(RemoteAutomationTest, ACallWhoseHelperDiesBeforeAnsweringHasAnUnknownOutcome) {
    conduct.dies_after = [](const nlohmann::json& request) {
        return request.value("op", "") == "value.set";
    };
    connect();
    fake.focus(field);
    auto element = focused();
    ASSERT_TRUE(element);
    auto value = element->value_pattern();
    ASSERT_TRUE(value);

    const auto set = (*value)->set_value("Pacijent nalaz");

    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().description, kHelperLostTheCall);
    EXPECT_TRUE(set.error().outcome_unknown);
    // It was made, though.
    EXPECT_EQ(field->value, "Pacijent nalaz");
    EXPECT_TRUE(element->is_stale());
    // A call that finds no helper running is not made at all.
    conduct.fails_to_start = true;
    const auto not_made = automation->focused_element();
    ASSERT_FALSE(not_made);
    expect_error(not_made.error(), not_running(), "no helper");
    EXPECT_FALSE(not_made.error().outcome_unknown);
}

TEST_F(RemoteAutomationTest, AnInsertionWhoseHelperDiesWithTheChangeIsReadBackThroughTheNext) {
    // The helper makes the change and dies before answering, the first time only.
    conduct.dies_after = [this](const nlohmann::json& request) {
        return request.value("op", "") == "value.insert" && starts == 1;
    };
    connect();
    fake.focus(field);
    text_insertion::FocusedElementStore store;
    ASSERT_TRUE(store.with([&](std::shared_ptr<Element>& held) { held = focused(); }));
    const text_insertion::InsertionDeps deps{*automation, *remote_keyboard, store, clock};

    EXPECT_EQ(text_insertion::append_text_to_focused_element(deps, "Klinički nalaz"),
              "Text inserted successfully");

    EXPECT_EQ(field->value, "Pacijent Klinički nalaz");
    EXPECT_TRUE(keyboard.events().empty());
    EXPECT_EQ(starts, 2);
}

TEST_F(RemoteAutomationTest, AHelperThatNeverAnswersIsGivenUpAfterItsBound) {
    conduct.silent = true;
    connect(200ms);
    const auto given_up = automation->focused_element();
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error().description, kHelperLostTheCall);
    EXPECT_EQ(ended, 1);
    // Started again after a pause, silent again.
    EXPECT_FALSE(automation->run_in_apartment([] {}));
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ended, 2);
}

TEST_F(RemoteAutomationTest, AHelperThatDiesAtOnceIsStartedAgainAfterGrowingPausesAndRarely) {
    conduct.dies_at_start = true;
    connect();
    const auto began = clock.now();
    const auto offsets = [&] {
        std::vector<std::chrono::milliseconds> since;
        for (const auto at : start_times) {
            since.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(at - began));
        }
        return since;
    };
    // Most of a minute of the focus monitor's passes, 100 ms apart.
    while (clock.now() - began < 55s) {
        ASSERT_FALSE(automation->run_in_apartment([] {}));
        clock.sleep_for(100ms);
    }
    // Each pause twice the last; a call waits for a start due soon.
    EXPECT_EQ(offsets(), (std::vector<std::chrono::milliseconds>{0ms, 500ms, 1500ms, 3500ms, 7500ms,
                                                                 15500ms}));
    // No more than six starts in a minute: the next comes once the first is a minute old.
    clock.sleep_for(3500ms);
    EXPECT_FALSE(automation->run_in_apartment([] {}));
    EXPECT_EQ(offsets().back(), 60s);
}

TEST_F(RemoteAutomationTest, TheFocusMarkMovesWithTheHelpersNoticesAndEachNewHelperOnly) {
    auto connection = connect();
    fake.focus(field);
    const auto first = connection->focus_mark();
    ASSERT_TRUE(first);
    EXPECT_EQ(connection->focus_mark(), first);
    helpers.back()->tell_focus_moved();
    helpers.back()->tell_focus_moved();
    const auto told = connection->focus_mark();
    ASSERT_TRUE(told);
    EXPECT_NE(told, first);
    EXPECT_EQ(connection->focus_mark(), told);
    // Read on the program's side alone: the helper was asked nothing.
    EXPECT_EQ(fake.apartment_runs(), 0);

    // A helper that died tells nothing more: only asking tells, until the next one runs.
    helpers.back()->crash();
    EXPECT_EQ(connection->focus_mark(), std::nullopt);
    EXPECT_FALSE(automation->focused_element());
    EXPECT_EQ(connection->focus_mark(), std::nullopt);
    ASSERT_TRUE(focused());
    ASSERT_EQ(starts, 2);
    const auto next = connection->focus_mark();
    ASSERT_TRUE(next);
    EXPECT_NE(next, first);
    EXPECT_NE(next, told);
}

TEST_F(RemoteAutomationTest, TheMonitorTakesTheFieldAnewFromAHelperStartedAgainThatToldNothing) {
    connect();
    fake.focus(field);
    auto store = std::make_shared<text_insertion::FocusedElementStore>();
    text_insertion::FocusMonitor monitor(automation, store, clock);
    const auto stored = [&] {
        return *store->with([](std::shared_ptr<Element>& held) { return held; });
    };
    ASSERT_TRUE(monitor.run_pass());
    ASSERT_TRUE(stored());
    const auto identity = stored()->identity();

    // The helper dies while the focus stays put: the new one tells of no change.
    helpers.back()->crash();
    for (int pass = 0; pass < 5; ++pass) {
        (void)monitor.run_pass();
    }
    EXPECT_EQ(starts, 2);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->identity(), identity);
    EXPECT_FALSE(stored()->is_stale());
    EXPECT_TRUE(text_insertion::append_text_to_focused_element(
        {*automation, *remote_keyboard, *store, clock}, "nalaz"));
    EXPECT_EQ(field->value, "Pacijent nalaz");

    // Quiet again: passes ask the new helper nothing.
    const int runs = fake.apartment_runs();
    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_TRUE(monitor.run_pass());
    }
    EXPECT_EQ(fake.apartment_runs(), runs);
}

TEST_F(RemoteAutomationTest, ReleasedElementsAreHandedBackToTheHelper) {
    connect();
    fake.focus(field);
    auto first = focused();
    auto second = focused();
    ASSERT_TRUE(first && second);
    first.reset();
    second.reset();
    // Handed back with the next request, which the helper answers as usual.
    EXPECT_TRUE(automation->run_in_apartment([] {}));
    EXPECT_EQ(server.held_elements(), 0u);
}

TEST_F(RemoteAutomationTest, CallsFromManyThreadsEachGetTheirOwnAnswer) {
    connect();
    fake.focus(field);
    auto element = focused();
    ASSERT_TRUE(element);
    std::atomic<int> wrong{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                const bool right = t % 2 == 0 ? element->name() == "Field"
                                              : element->bounding_rectangle() ==
                                                    text_insertion::Rect{10, 20, 210, 50};
                wrong += right ? 0 : 1;
            }
        });
    }
    threads.clear();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(starts, 1);
}

// Waits in real time, as threads of the test take their turns: none of these waits is the
// one measured.
bool soon(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST_F(RemoteAutomationTest,
       TheFocusMonitorWaitingForTheNextStartHoldsNoneUpAndEndsWithTheProgram) {
    conduct.fails_to_start = true;
    // Time moves only when the test says: the next start, 500 ms after the failed first one,
    // never comes.
    VirtualClock time(false);
    auto connection = connect(5s, &time);
    ASSERT_EQ(starts, 1);
    auto store = std::make_shared<text_insertion::FocusedElementStore>();
    text_insertion::FocusMonitor monitor(automation, store, time);
    monitor.start();
    ASSERT_TRUE(soon([&] { return time.sleepers() == 1; }));
    ASSERT_EQ(time.sleeps(), std::vector<std::chrono::milliseconds>{500ms});

    // Meanwhile an element's request, and the focus mark, are answered without waiting.
    auto element_request = std::async(std::launch::async, [&] {
        return connection->request(nlohmann::json{{"op", "element.name"}, {"element", 1}}, 1);
    });
    ASSERT_TRUE(soon([&] { return element_request.wait_for(0s) == std::future_status::ready; }))
        << "an element's request queued behind the wait for the next start";
    EXPECT_FALSE(element_request.get());
    EXPECT_EQ(connection->focus_mark(), std::nullopt);

    // The program ends: the wait ends with it, nothing is started, and the monitor stops
    // without time moving on.
    auto ended_connection = std::async(std::launch::async, [&] { connection->shut_down(); });
    ASSERT_TRUE(soon([&] { return ended_connection.wait_for(0s) == std::future_status::ready; }))
        << "the shut-down queued behind the wait for the next start";
    auto stopped = std::async(std::launch::async, [&] { monitor.stop(); });
    ASSERT_TRUE(soon([&] { return stopped.wait_for(0s) == std::future_status::ready; }))
        << "the monitor's pass went on waiting after the shut-down";
    EXPECT_EQ(starts, 1);
    // Every later request answers at once, without starting a helper.
    const auto later = automation->run_in_apartment([] {});
    ASSERT_FALSE(later);
    expect_error(later.error(), not_running(), "after the shut-down");
    EXPECT_EQ(starts, 1);
}

TEST_F(RemoteAutomationTest, RequestsWaitingTogetherForTheNextStartShareIt) {
    conduct.fails_to_start = true;
    VirtualClock time(false);
    connect(5s, &time);
    std::vector<std::future<AutomationResult<void>>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(
            std::async(std::launch::async, [&] { return automation->run_in_apartment([] {}); }));
    }
    // All three wait at once: none holds the connection while it waits.
    ASSERT_TRUE(soon([&] { return time.sleepers() == 3; }));
    conduct.fails_to_start = false;
    time.advance(500ms);
    for (auto& request : waiting) {
        EXPECT_TRUE(request.get());
    }
    EXPECT_EQ(starts, 2);
}

TEST_F(RemoteAutomationTest, AShutDownEndsTheWaitForAHelpersAnswer) {
    std::atomic<int> heard{0};
    conduct.silent = true;
    conduct.heard = &heard;
    // A helper still connecting to the bus is given long to answer.
    auto connection = connect(10min);
    auto asked = std::async(std::launch::async, [&] { return automation->focused_element(); });
    ASSERT_TRUE(soon([&] { return heard == 1; }));
    connection->shut_down();
    ASSERT_TRUE(soon([&] { return asked.wait_for(0s) == std::future_status::ready; }));
    const auto given_up = asked.get();
    ASSERT_FALSE(given_up);
    // Sent: what the helper did with it is not known.
    EXPECT_EQ(given_up.error().description, kHelperLostTheCall);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(automation->run_in_apartment([] {}));
    EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace velmora::platform::atspi
