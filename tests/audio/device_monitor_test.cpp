/*
 * Tests the device monitor from the inside out: comparing two listings, making one listing, the
 * polling loop, and at the end registration with a real polling thread. The loop lists the
 * devices, compares them with an earlier listing, and sends the differences to a receiver through
 * the sender held in a shared slot. The loop tests run on the test's own thread, with a script for
 * what each listing finds and a clock whose sleeps pass at once. The monitor tests use a clock
 * that stands still until advanced, so they wait for the thread to sleep before changing the
 * devices.
 */
#include "audio/device_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/log_capture.h"
#include "fakes/fake_audio_endpoints.h"

namespace velmora::audio {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in this namespace and
// not move into the unnamed one below; without it, failed comparisons would not print the debug
// form.
void PrintTo(const DeviceChangeEvent& event, std::ostream* out) {
    *out << debug_form(event);
}

namespace {

using namespace std::chrono_literals;
using Endpoint = fakes::FakeAudioEndpoints::Endpoint;
using logging::LogCapture;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

DeviceChangeEvent added(std::string id, std::string name) {
    return {DeviceChangeType::Added, std::move(id), std::move(name)};
}
DeviceChangeEvent removed(std::string id, std::string name) {
    return {DeviceChangeType::Removed, std::move(id), std::move(name)};
}

// Takes what is waiting and returns without blocking. An empty answer can mean that nothing has
// arrived yet, so the sending side has to be done or asleep before this is called.
std::vector<DeviceChangeEvent> drain(Receiver<DeviceChangeEvent>& receiver) {
    std::vector<DeviceChangeEvent> events;
    while (auto event = receiver.try_recv()) {
        events.push_back(std::move(*event));
    }
    return events;
}

// Waits in real time, not on a virtual clock, and asks again every millisecond for up to 10
// seconds. A true condition returns at once, so the long limit costs time just when something is
// wrong.
bool eventually(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// --- Comparing two listings ------------------------------------------------------------------

TEST(DiffListingsTest, RemovalsInOldOrderThenArrivalsInNewOrderByIdAlone) {
    struct Case {
        const char* what;
        std::vector<MonitoredDevice> previous;
        std::vector<MonitoredDevice> current;
        std::vector<DeviceChangeEvent> events;
    };
    // Traced for the swap: b is in the old listing and not in the new one, so its removal comes
    // first; then c, which is new, is added, although c stands at the front of the new listing. A
    // changed name or order gives no event, and ids that differ in case are different devices.
    const std::vector<Case> cases = {
        {"no change", {{"a", "A"}, {"b", "B"}}, {{"b", "B"}, {"a", "A"}}, {}},
        {"one unplugged, another plugged in",
         {{"a", "A"}, {"b", "B"}},
         {{"c", "C"}, {"a", "A"}},
         {removed("b", "B"), added("c", "C")}},
        {"a renamed device is the same device", {{"a", "Old"}}, {{"a", "New"}}, {}},
        {"ids differ in case", {{"a", "A"}}, {{"A", "A"}}, {removed("a", "A"), added("A", "A")}},
        {"every device gone", {{"a", "A"}, {"b", "B"}}, {}, {removed("a", "A"), removed("b", "B")}},
        {"a new id listed twice is reported twice",
         {},
         {{"x", "X1"}, {"x", "X2"}},
         {added("x", "X1"), added("x", "X2")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diff_listings(c.previous, c.current), c.events) << c.what;
    }
}

// --- One listing -----------------------------------------------------------------------------

class ListingTest : public ::testing::Test {
  protected:
    fakes::FakeAudioEndpoints fake_;
    LogCapture log_;
};

// An empty, unexpected or unreadable name is replaced by the position counted from 1, while the
// log counts from 0: index 1 is device 1 in the log and Audio Device 2 in the listing.
TEST_F(ListingTest, UnusableNamesAreNumberedByPositionAndKeepTheEndpoint) {
    fake_.set_endpoints({
        {"id0", "Mic", std::nullopt, std::nullopt, std::nullopt},
        {"id1", "", std::nullopt, std::nullopt, std::nullopt},
        {"id2", "x", std::nullopt, std::nullopt,
         EndpointTextError{EndpointTextFailure::UnexpectedType, "VT_UI4 (19)"}},
        {"id3", "x", std::nullopt, std::nullopt,
         EndpointTextError{EndpointTextFailure::OpenProperties, "Access denied (0x80070005)"}},
    });
    auto listing = list_devices_for_monitor(fake_);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(*listing, (std::vector<MonitoredDevice>{{"id0", "Mic"},
                                                      {"id1", "Audio Device 2"},
                                                      {"id2", "Audio Device 3"},
                                                      {"id3", "Audio Device 4"}}));
    EXPECT_TRUE(log_.has(warn, "🎤 [WMI] Device friendly name is empty"));
    EXPECT_TRUE(log_.has(warn,
                         "🎤 [WMI] Failed to get friendly name for device 1: Device friendly name "
                         "is empty"));
    EXPECT_TRUE(log_.has(warn, "🎤 [WMI] Unexpected PROPVARIANT type: VT_UI4 (19)"));
    EXPECT_TRUE(log_.has(warn,
                         "🎤 [WMI] Failed to get friendly name for device 3: Failed to open "
                         "property store: Access denied (0x80070005)"));
    // Name failures are no enumeration errors.
    EXPECT_FALSE(log_.contains("errors during device enumeration"));
    EXPECT_FALSE(fake_.released_too_early());
    EXPECT_EQ(fake_.open_objects(), 0);
}

// An endpoint without an id cannot be compared later, so it is dropped whether fetching it or
// converting its id failed. Both add to the error count, which gives 2 here.
TEST_F(ListingTest, EndpointsWithoutIdAreLeftOutAndCounted) {
    fake_.set_endpoints({
        {"id0", "A", "Element not found. (0x80070490)", std::nullopt, std::nullopt},
        {"id1", "B", std::nullopt, EndpointTextError{EndpointTextFailure::Conversion, "bad UTF-16"},
         std::nullopt},
        {"id2", "C", std::nullopt, std::nullopt, std::nullopt},
    });
    auto listing = list_devices_for_monitor(fake_);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(*listing, (std::vector<MonitoredDevice>{{"id2", "C"}}));
    EXPECT_TRUE(log_.has(warn, "🎤 [WMI] Failed to get device 0: Element not found. (0x80070490)"));
    EXPECT_TRUE(log_.has(warn, "🎤 [WMI] Failed to convert device 1 ID to string: bad UTF-16"));
    EXPECT_TRUE(log_.has(warn, "🎤 [WMI] ⚠️ Encountered 2 errors during device enumeration"));
}

TEST_F(ListingTest, FailuresOfTheWholeListing) {
    struct Case {
        const char* what;
        std::function<void(fakes::FakeAudioEndpoints&)> arrange;
        std::string error;
    };
    // The last row differs from having no devices: two were reported and none could be used. Were
    // that an empty listing, the loop would report every known device as removed; as a failure it
    // leaves the known devices alone.
    const std::vector<Case> cases = {
        {"session refused", [](auto& f) { f.fail_initialize("E_OUTOFMEMORY"); },
         "Failed to initialize COM: E_OUTOFMEMORY"},
        {"server unreachable", [](auto& f) { f.fail_open_enumerator("Connection refused"); },
         "Failed to create device enumerator: Connection refused"},
        {"listing refused", [](auto& f) { f.fail_listing("Timeout"); },
         "Failed to enumerate audio endpoints: Timeout"},
        {"count unreadable", [](auto& f) { f.fail_count("E_POINTER"); },
         "Failed to get device count: E_POINTER"},
        {"every reported endpoint left out",
         [](auto& f) {
             f.set_endpoints({{"a", "A", "gone", std::nullopt, std::nullopt},
                              {"b", "B", "gone", std::nullopt, std::nullopt}});
         },
         "Failed to enumerate any devices despite 2 devices being reported"},
    };
    for (const auto& c : cases) {
        fakes::FakeAudioEndpoints fake;
        c.arrange(fake);
        auto listing = list_devices_for_monitor(fake);
        ASSERT_FALSE(listing) << c.what;
        EXPECT_EQ(listing.error(), c.error) << c.what;
        EXPECT_EQ(fake.initializations(), fake.releases()) << c.what;
    }
}

TEST_F(ListingTest, NoEndpointIsAnEmptyListingNotAFailure) {
    auto listing = list_devices_for_monitor(fake_);
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->empty());
}

// --- The polling loop, in virtual time on the test's thread ----------------------------------

// What listing n finds: endpoints, or an enumerator that cannot be created.
using Listing = std::variant<std::vector<Endpoint>, std::string>;

Endpoint endpoint(std::string id, std::string name) {
    return {std::move(id), std::move(name), std::nullopt, std::nullopt, std::nullopt};
}

// Arranges the fake before each listing of a loop, then asks the loop to stop after the last
// one. Hooks may also act at a listing (for example take the slot's lock elsewhere).
class ScriptedEndpoints final : public AudioEndpoints {
  public:
    // Copies of a stop_source share one stop state, so a request made here reaches the token that
    // the loop was given.
    ScriptedEndpoints(std::vector<Listing> listings, std::stop_source stop)
        : listings_(std::move(listings)), stop_(std::move(stop)) {}

    // Keyed by the number of the listing, counted from 0. A hook runs on the loop's own thread,
    // before the endpoints of that listing are arranged.
    std::map<std::size_t, std::function<void()>> before_listing;
    fakes::FakeAudioEndpoints fake;

    std::expected<std::unique_ptr<EndpointSession>, std::string> initialize() override {
        const auto n = next_++;
        if (auto hook = before_listing.find(n); hook != before_listing.end()) {
            hook->second();
        }
        if (n < listings_.size()) {
            if (const auto* error = std::get_if<std::string>(&listings_[n])) {
                fake.fail_open_enumerator(*error);
            } else {
                fake.fail_open_enumerator(std::nullopt);
                fake.set_endpoints(std::get<std::vector<Endpoint>>(listings_[n]));
            }
        }
        // With three scripted listings the stop is asked for at n = 2, while that listing is still
        // under way. The loop completes and reports it and then ends without another sleep. A test
        // where the loop has to end by itself therefore scripts more listings than it expects to
        // be used.
        if (n + 1 >= listings_.size()) {
            stop_.request_stop();
        }
        return fake.initialize();
    }
    std::expected<std::unique_ptr<EndpointEnumerator>, std::string> open_enumerator(
        std::stop_token stop) override {
        return fake.open_enumerator(stop);
    }
    std::size_t listings() const { return next_; }

  private:
    std::vector<Listing> listings_;
    std::stop_source stop_;
    std::size_t next_ = 0;
};

// One loop of `generation` run to its end on the test's thread; the slot belongs to
// registration 1 and holds the sending end of `receiver`. Every sleep passes at once and is
// recorded.
struct LoopRun {
    LoopRun() {
        // The slot gets the sending end under generation 1, which is also what run passes by
        // default; a loop of another generation may not use it.
        auto [sender, channel_end] = make_channel<DeviceChangeEvent>();
        slot.generation = 1;
        slot.sender = std::move(sender);
        receiver.emplace(std::move(channel_end));
    }

    // Without known, the first listing is the starting point and reports nothing; with it, even
    // when empty, the first listing is compared with it. A stop_source cannot be reset once
    // stopped, so a LoopRun is good for one run.
    void run(std::vector<Listing> listings, std::uint64_t generation = 1,
             std::optional<std::vector<MonitoredDevice>> known = std::nullopt) {
        endpoints = std::make_unique<ScriptedEndpoints>(std::move(listings), stop);
        endpoints->before_listing = hooks;
        run_monitoring_loop(*endpoints, clock, slot, generation, stop.get_token(),
                            std::move(known));
    }
    std::vector<std::chrono::milliseconds> sleeps() const { return clock.sleeps(); }

    VirtualClock clock;
    std::stop_source stop;
    SenderSlot slot;
    std::optional<Receiver<DeviceChangeEvent>> receiver;
    std::map<std::size_t, std::function<void()>> hooks;
    std::unique_ptr<ScriptedEndpoints> endpoints;
};

class LoopTest : public ::testing::Test {
  protected:
    LoopRun loop_;
    LogCapture log_;
};

TEST_F(LoopTest, EachPollReportsTheDifferenceToTheListingBeforeIt) {
    struct Case {
        const char* what;
        std::vector<Listing> listings;
        std::vector<DeviceChangeEvent> events;
    };
    // First row: {a} is the start, {a, b} adds b, and {c, a} removes b before it adds c. In the
    // second row there was no starting list, so both devices are new. In the third the failure is
    // skipped and the empty listing is compared with {a}, which removes a.
    const std::vector<Case> cases = {
        {"a device arrives, then one is swapped for another",
         {std::vector{endpoint("a", "A")}, std::vector{endpoint("a", "A"), endpoint("b", "B")},
          std::vector{endpoint("c", "C"), endpoint("a", "A")}},
         {added("b", "B"), removed("b", "B"), added("c", "C")}},
        {"the initial listing failed: the first listing reports every device",
         {std::string("Connection refused"), std::vector{endpoint("a", "A"), endpoint("b", "B")}},
         {added("a", "A"), added("b", "B")}},
        {"a failed listing keeps the listing before it",
         {std::vector{endpoint("a", "A")}, std::string("Timeout"), std::vector<Endpoint>{}},
         {removed("a", "A")}},
        {"a renamed device is no change",
         {std::vector{endpoint("a", "Old")}, std::vector{endpoint("a", "New")}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        LoopRun loop;
        loop.run(c.listings);
        EXPECT_EQ(drain(*loop.receiver), c.events);
        EXPECT_EQ(log_.contains("Detected"), !c.events.empty());
    }
}

// The receiver may already know devices the loop has not listed yet (the manager's own listing
// at start-up): the loop's first listing is reported against that, so a device that came or went
// between the two listings is not lost.
TEST_F(LoopTest, TheFirstListingIsReportedAgainstWhatTheReceiverKnows) {
    struct Case {
        const char* what;
        // An empty list is not the same as none: it says that the receiver knows of no device, so
        // the first listing is reported in full.
        std::vector<MonitoredDevice> known;
        std::vector<Listing> listings;
        std::vector<DeviceChangeEvent> events;
    };
    const std::vector<Case> cases = {
        {"the receiver knows nothing real",
         {},
         {std::vector{endpoint("a", "A")}},
         {added("a", "A")}},
        {"the receiver knows the same devices",
         {{"a", "A"}},
         {std::vector{endpoint("a", "A")}},
         {}},
        {"one left and one came",
         {{"a", "A"}, {"b", "B"}},
         {std::vector{endpoint("b", "B"), endpoint("c", "C")}},
         {removed("a", "A"), added("c", "C")}},
        {"the first listing failed",
         {{"a", "A"}},
         {std::string("Connection refused"), std::vector{endpoint("a", "A"), endpoint("b", "B")}},
         {added("b", "B")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopRun loop;
        loop.run(c.listings, 1, c.known);
        EXPECT_EQ(drain(*loop.receiver), c.events);
    }
}

TEST_F(LoopTest, NineFailuresBackOffThenRecoverToTheOneSecondPoll) {
    // Twelve listings: one that works, nine that fail and two that work again, the last of them to
    // let the loop sleep once after recovering.
    std::vector<Listing> listings{std::vector{endpoint("a", "A")}};
    for (int i = 0; i < 9; ++i) {
        listings.push_back(std::string("Connection refused"));
    }
    listings.push_back(std::vector{endpoint("a", "A"), endpoint("b", "B")});
    listings.push_back(std::vector{endpoint("a", "A"), endpoint("b", "B")});
    loop_.run(listings);

    using ms = std::chrono::milliseconds;
    // After failure n the loop sleeps 2000 + 500 * n milliseconds: 2500 after the first and 6500
    // after the ninth. A success puts the pause back to 1000. Twelve listings have eleven sleeps
    // between them.
    EXPECT_EQ(loop_.sleeps(), (std::vector<ms>{1000ms, 2500ms, 3000ms, 3500ms, 4000ms, 4500ms,
                                               5000ms, 5500ms, 6000ms, 6500ms, 1000ms}));
    EXPECT_TRUE(
        log_.has(err,
                 "🎤 [WMI] ❌ Failed to get current devices (failure 9): Failed to create device "
                 "enumerator: Connection refused"));
    EXPECT_TRUE(log_.has(info, "🎤 [WMI] ✅ Device enumeration recovered after 9 failures"));
    EXPECT_FALSE(log_.contains("Too many consecutive failures"));
    EXPECT_EQ(drain(*loop_.receiver), (std::vector{added("b", "B")}));
}

TEST_F(LoopTest, TheTenthFailureInARowStopsTheLoopAndEndsItsChannel) {
    std::vector<Listing> listings{std::vector{endpoint("a", "A")}};
    for (int i = 0; i < 10; ++i) {
        listings.push_back(std::string("Connection refused"));
    }
    // More listings are there to be had: only the failures may stop the loop.
    listings.push_back(std::vector{endpoint("a", "A")});
    listings.push_back(std::vector{endpoint("a", "A")});
    loop_.run(listings);

    using ms = std::chrono::milliseconds;
    // Nine failures are followed by a longer pause, but after the tenth there is none, since the
    // loop ends at once.
    EXPECT_EQ(loop_.sleeps(), (std::vector<ms>{1000ms, 2500ms, 3000ms, 3500ms, 4000ms, 4500ms,
                                               5000ms, 5500ms, 6000ms, 6500ms}));
    // The first listing and ten failures; the script holds 13, so no stop was requested.
    EXPECT_EQ(loop_.endpoints->listings(), 11u);
    EXPECT_TRUE(log_.has(err,
                         "🎤 [WMI] ❌ Failed to get current devices (failure 10): Failed to create "
                         "device enumerator: Connection refused"));
    EXPECT_TRUE(log_.has(err, "🎤 [WMI] ❌ Too many consecutive failures (10), stopping monitoring"));
    EXPECT_TRUE(log_.has(info, "🎤 [WMI] WMI monitoring loop stopped"));
    EXPECT_TRUE(log_.has(info, "🎤 [WMI] ✅ Event sender cleared during cleanup"));
    EXPECT_FALSE(loop_.slot.sender.has_value());
    EXPECT_EQ(loop_.receiver->recv(), std::nullopt);
}

// Holds the slot's lock on a thread of its own until released, as a registration would.
class SlotHolder {
  public:
    explicit SlotHolder(std::mutex& mutex)
        : thread_([this, &mutex] {
              std::unique_lock lock(mutex);
              std::unique_lock state(state_mutex_);
              held_ = true;
              changed_.notify_all();
              // Waiting gives up state_mutex_ but not lock, which is what keeps the slot busy.
              changed_.wait(state, [this] { return released_; });
          }) {
        std::unique_lock state(state_mutex_);
        changed_.wait(state, [this] { return held_; });
    }
    // Has to be called once before destruction, because destroying a std::thread that is still
    // joinable ends the program. After the join the slot's lock is free again.
    void release() {
        {
            std::lock_guard state(state_mutex_);
            released_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

  private:
    std::mutex state_mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    // Declared last: the thread starts during construction and uses the members above, which must
    // exist by then.
    std::thread thread_;
};

TEST_F(LoopTest, ABusySlotDelaysEventsToALaterPollAndLosesNone) {
    std::unique_ptr<SlotHolder> holder;
    // The loop runs on the test's thread, and so do the hooks. The lock is taken by another thread
    // because trying a std::mutex again on the thread that owns it is undefined.
    loop_.hooks[1] = [&] { holder = std::make_unique<SlotHolder>(loop_.slot.mutex); };
    loop_.hooks[3] = [&] { holder->release(); };
    // The slot is busy for listings 1 and 2 and free again for listing 3. Because {a, b} could not
    // be sent, {b, c} is compared with {a}: a is gone, b and c are new.
    loop_.run({std::vector{endpoint("a", "A")}, std::vector{endpoint("a", "A"), endpoint("b", "B")},
               std::vector{endpoint("b", "B")},
               std::vector{endpoint("b", "B"), endpoint("c", "C")}});

    EXPECT_TRUE(log_.has(
        warn, "🎤 [WMI] ⚠️ Could not acquire sender lock, delaying event transmission"));
    // Measured against the last listing the receiver heard of: "a" is all it knows of.
    EXPECT_EQ(drain(*loop_.receiver),
              (std::vector{removed("a", "A"), added("b", "B"), added("c", "C")}));
}

TEST_F(LoopTest, AGoneReceiverIsReportedPerEventAndPollingGoesOn) {
    loop_.receiver.reset();
    loop_.run({std::vector<Endpoint>{}, std::vector{endpoint("a", "A"), endpoint("b", "B")},
               std::vector{endpoint("a", "A")}});

    const auto lines = log_.lines();
    const auto failed_sends = std::count_if(lines.begin(), lines.end(), [](const auto& line) {
        return line.message == "🎤 [WMI] ❌ Failed to send device change event: channel closed";
    });
    // Two arrivals fail at the second listing and one change at the third: 2 + 1 = 3 lines,
    // besides one warning per poll with the count for that poll.
    EXPECT_EQ(failed_sends, 3);
    EXPECT_TRUE(log_.has(warn, "🎤 [WMI] ⚠️ Failed to send 2 device change events"));
    EXPECT_TRUE(log_.has(warn, "🎤 [WMI] ⚠️ Failed to send 1 device change events"));
}

TEST_F(LoopTest, ALoopOfAnEarlierRegistrationNeitherSendsIntoNorEmptiesALaterOne) {
    // The slot now belongs to registration 2; a loop of registration 1 still runs.
    loop_.slot.generation = 2;
    // A second device arrives at listing 1, which is when the loop first needs the sender and
    // finds that generation 1 no longer matches the slot. The third listing is in the script to
    // show that the loop does not get to it.
    loop_.run({std::vector{endpoint("a", "A")}, std::vector{endpoint("a", "A"), endpoint("b", "B")},
               std::vector<Endpoint>{}},
              1);

    EXPECT_TRUE(
        log_.has(warn, "🎤 [WMI] ⚠️ Event sender is None, cannot send device changes"));
    // It left at the first events it could not send.
    EXPECT_EQ(loop_.endpoints->listings(), 2u);
    EXPECT_TRUE(loop_.slot.sender.has_value());
    EXPECT_FALSE(log_.contains("Event sender cleared"));
    EXPECT_EQ(loop_.receiver->try_recv(), std::nullopt);
    EXPECT_FALSE(loop_.receiver->closed());
}

TEST_F(LoopTest, ALoopThatGivesUpWaitsForABusySlotSoItsChannelStillEnds) {
    std::vector<Listing> listings{std::vector<Endpoint>{}};
    for (int i = 0; i < 10; ++i) {
        listings.push_back(std::string("Timeout"));
    }
    listings.push_back(std::vector<Endpoint>{});
    std::unique_ptr<SlotHolder> holder;
    std::atomic<bool> held{false};
    // Listing 0 works and 1 to 10 fail, so the slot becomes busy just before the tenth failure,
    // the one that makes the loop give up.
    loop_.hooks[10] = [&] {
        holder = std::make_unique<SlotHolder>(loop_.slot.mutex);
        held = true;
    };
    // Frees the slot once the loop has found it busy after giving up.
    std::jthread releaser([&] {
        // 100ms is the pause between tries for the busy slot and differs from the pauses after
        // failures, so it shows that the loop is waiting. Asking held first means there are sleeps
        // on record before back is called.
        eventually([&] { return held && loop_.sleeps().back() == 100ms; });
        if (held) {
            holder->release();
        }
    });
    loop_.run(listings);

    EXPECT_TRUE(log_.has(err, "🎤 [WMI] ❌ Too many consecutive failures (10), stopping monitoring"));
    EXPECT_FALSE(loop_.slot.sender.has_value());
    EXPECT_EQ(loop_.receiver->recv(), std::nullopt);
}

// --- Registrations and the polling thread -----------------------------------------------------

// The monitor on a virtual clock that moves only when the test says; every listing reaches the
// fake.
class MonitorTest : public ::testing::Test {
  protected:
    MonitorTest() : fake_(std::make_shared<fakes::FakeAudioEndpoints>()), monitor_(fake_, clock_) {}

    // Waits until `count` sleeps have begun and a polling thread sleeps in the last one.
    bool sleeping_at(std::size_t count) {
        // The count includes sleeps that are over, so it takes both checks: the right number
        // begun, and one thread still inside.
        return eventually(
            [&] { return clock_.sleeps().size() == count && clock_.sleepers() == 1; });
    }
    // One poll: wakes the sleeping thread and waits for its next sleep.
    bool poll() {
        // Needs a thread that is asleep. Advancing by the length of its last sleep wakes it; it
        // then makes a listing and begins sleep number size + 1, by which time its events have
        // been sent.
        const auto sleeps = clock_.sleeps();
        clock_.advance(sleeps.back());
        return sleeping_at(sleeps.size() + 1);
    }

    VirtualClock clock_{false};
    std::shared_ptr<fakes::FakeAudioEndpoints> fake_;
    LogCapture log_;
    // Declared last, so that it is built after the clock and the fake it is given and destroyed
    // before them.
    DeviceMonitor monitor_;
};

TEST_F(MonitorTest, UnregisteringEndsTheChannelAfterTheEventsAlreadySent) {
    fake_->set_endpoints({endpoint("a", "A")});
    auto receiver = monitor_.register_monitoring();
    ASSERT_TRUE(receiver);
    // The first listing has to be over before b appears; otherwise b would be part of the starting
    // point and not be reported.
    ASSERT_TRUE(sleeping_at(1));
    fake_->set_endpoints({endpoint("a", "A"), endpoint("b", "B")});
    ASSERT_TRUE(poll());

    // The thread sleeps; unregistering wakes it and waits for it, without another listing.
    const auto listings = fake_->listings();
    monitor_.unregister_monitoring();
    EXPECT_EQ(clock_.sleepers(), 0);
    EXPECT_EQ(fake_->listings(), listings);
    EXPECT_EQ(receiver->recv(), added("b", "B"));
    EXPECT_EQ(receiver->recv(), std::nullopt);
    EXPECT_TRUE(log_.has(info, "🎤 [WMI] Monitoring stop requested, exiting loop"));
    EXPECT_TRUE(log_.has(info, "🎤 [WMI] WMI monitoring loop stopped"));
    EXPECT_TRUE(log_.has(info, "🎤 [WMI] ✅ WMI device monitoring unregistered successfully"));

    monitor_.unregister_monitoring();  // harmless when nothing is registered
}

// A listing waiting on an audio server that never answers does not hold up unregistration.
TEST_F(MonitorTest, UnregisteringAbandonsAListingWaitingOnTheServer) {
    fake_->hold_enumerators();
    auto receiver = monitor_.register_monitoring();
    ASSERT_TRUE(receiver);
    // Makes sure that the listing is waiting for the server, so that unregistering meets it there
    // and not before it has begun.
    ASSERT_TRUE(eventually([&] { return fake_->waiting_enumerators() == 1; }));

    std::atomic<bool> unregistered = false;
    // On a thread of its own, so that a wait that does not end shows up as a failed check after 10
    // seconds instead of blocking the test.
    std::jthread stopping([&] {
        monitor_.unregister_monitoring();
        unregistered = true;
    });
    EXPECT_TRUE(eventually([&] { return unregistered.load(); }));
    fake_->release_enumerators();  // lets a wait that was not abandoned end the test
    stopping.join();
    EXPECT_EQ(receiver->recv(), std::nullopt);
    EXPECT_TRUE(log_.has(err,
                         "🎤 [WMI] ❌ Failed to get initial device list: Failed to create device "
                         "enumerator: Stopped before the audio server answered"));
}

TEST_F(MonitorTest, ANewRegistrationReplacesTheOldThreadAndChannel) {
    fake_->set_endpoints({endpoint("a", "A")});
    auto first = monitor_.register_monitoring();
    ASSERT_TRUE(first);
    ASSERT_TRUE(sleeping_at(1));

    auto second = monitor_.register_monitoring();
    ASSERT_TRUE(second);
    // The old thread was stopped and waited for, its channel ended; one thread polls.
    EXPECT_EQ(first->recv(), std::nullopt);
    // Sleeps are counted over the life of the clock, across registrations: one from the first
    // thread and one from the second. The poll below makes it 3, and the third registration makes
    // it 4.
    ASSERT_TRUE(sleeping_at(2));
    EXPECT_EQ(clock_.sleepers(), 1);

    fake_->set_endpoints({endpoint("b", "B")});
    ASSERT_TRUE(poll());
    EXPECT_EQ(drain(*second), (std::vector{removed("a", "A"), added("b", "B")}));
    EXPECT_FALSE(second->closed());

    // A third registration after an unregistration works the same.
    monitor_.unregister_monitoring();
    EXPECT_EQ(second->recv(), std::nullopt);
    auto third = monitor_.register_monitoring();
    ASSERT_TRUE(third);
    ASSERT_TRUE(sleeping_at(4));
    fake_->set_endpoints({});
    ASSERT_TRUE(poll());
    EXPECT_EQ(drain(*third), (std::vector{removed("b", "B")}));
}

TEST_F(MonitorTest, RegistrationLogsItsSteps) {
    auto receiver = monitor_.register_monitoring();
    ASSERT_TRUE(receiver);
    EXPECT_TRUE(log_.has(info, "🎤 [WMI] Starting WMI device monitoring registration..."));
    EXPECT_TRUE(log_.has(info, "🎤 [WMI] ✅ WMI device monitoring registered successfully"));
    // The lines of the loop come from the polling thread, so they are there for sure once it
    // sleeps; the two lines above come from registering itself and are checked without waiting.
    ASSERT_TRUE(sleeping_at(1));
    EXPECT_TRUE(log_.has(info, "🎤 [WMI] Starting WMI monitoring loop in blocking thread..."));
    EXPECT_TRUE(log_.has(info, "🎤 [WMI] Initial device count: 0"));
    for (const auto& line : log_.lines()) {
        EXPECT_EQ(line.target, "velmora_lib::wmi_device_monitor") << line.message;
    }
}

}  // namespace
}  // namespace velmora::audio
