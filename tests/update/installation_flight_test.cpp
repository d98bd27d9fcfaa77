#include "update/installation_flight.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "update_fixture.h"

namespace velmora::update {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Runs a request on a thread of its own that nobody joins, so a request that never returns
// fails the test instead of hanging it.
std::future<FlightOutcome> request(std::shared_ptr<InstallationFlight> flight,
                                   std::function<InstallResult()> install) {
    std::packaged_task<FlightOutcome()> task(
        [flight, install = std::move(install)] { return flight->run(install); });
    auto outcome = task.get_future();
    std::thread(std::move(task)).detach();
    return outcome;
}

TEST(InstallationFlight, AnInstallationThatThrowsReleasesItsWaitersAndLaterRequests) {
    const auto flight = std::make_shared<InstallationFlight>();
    const auto entered = std::make_shared<std::promise<void>>();
    const auto go = std::make_shared<std::promise<void>>();
    auto leader =
        request(flight, [entered, go, went = go->get_future().share()]() -> InstallResult {
            entered->set_value();
            went.wait();
            throw std::runtime_error("installer crashed");
        });
    entered->get_future().wait();
    auto waiter = request(flight, [] { return InstallResult{}; });
    ASSERT_TRUE(eventually([&] { return flight->waiting() == 1; }));
    go->set_value();

    ASSERT_EQ(leader.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(leader.get(), std::runtime_error);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready) << "the waiter was never released";
    const auto shared = waiter.get();
    EXPECT_FALSE(shared.led);
    ASSERT_FALSE(shared.result);
    EXPECT_EQ(shared.result.error().kind, UpdateErrorKind::General);

    // Nothing was installed, so a later request runs an installation of its own.
    auto later = request(flight, [] { return InstallResult{}; });
    ASSERT_EQ(later.wait_for(10s), std::future_status::ready) << "a later request never ran";
    const auto ran = later.get();
    EXPECT_TRUE(ran.led);
    EXPECT_TRUE(ran.result);
}

}  // namespace
}  // namespace velmora::update
