// The program quits at once while its audio server hangs: the server takes the connection and
// never answers, and every call the program has under way with it is abandoned.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "desktop/audio_manager/program_run.h"
#include "desktop/support/eventually.h"
#include "fakes/silent_audio_server.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using audio::testing::ProgramRun;
using velmora::testing::eventually;

TEST(SilentAudioServerQuitTest, QuittingDoesNotWaitForTheAudioServer) {
    const auto folders = audio::testing::session_folders();
    ASSERT_TRUE(folders) << "run inside tests/desktop/session.sh";
    const fs::path& session = folders->session;
    const fs::path& kept = folders->kept;
    const fs::path home = session / "silent-server-data";
    fakes::SilentAudioServer server(session / "silent-pulse");
    ASSERT_TRUE(server.listening());

    // Each call waits five seconds for an answer that never comes; quitting must not.
    struct Case {
        const char* moment;
        const char* log_line;  // logged right before the program connects
        bool new_connection;   // wait for the connection after the line
    };
    const Case cases[] = {
        {"start-up lists the microphones",
         "🎤 [SmartAudioManager] Attempting device enumeration with fallback support...", false},
        {"the device monitor lists them",
         "🎤 [WMI] Starting WMI monitoring loop in blocking thread...", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        const fs::path work = session / "silent-server" / c.moment;
        fs::create_directories(work);
        ProgramRun program(work, home, kept / (std::string(c.moment) + ".velmora.log"),
                           "PULSE_SERVER='" + server.address() + "'");
        ASSERT_TRUE(program.started());
        // The start-up update check gives up after two seconds of its own; quitting is measured
        // once it has.
        ASSERT_TRUE(eventually(
            [&] {
                const auto log = program.log();
                return log.find(c.log_line) != std::string::npos &&
                       log.find("🔄 [STARTUP] Background update check completed") !=
                           std::string::npos;
            },
            std::chrono::minutes(1)))
            << program.log();
        const auto taken = server.connections();
        ASSERT_TRUE(eventually([&] {
            return server.connections() > (c.new_connection ? taken : 0);
        })) << program.log();

        // A generous bound: it used to take ten seconds and more.
        EXPECT_EQ(program.stop(std::chrono::seconds(3)), 0) << program.log();
    }
}

}  // namespace
}  // namespace velmora
