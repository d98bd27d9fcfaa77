// The PulseAudio back-end against servers that are not there or never answer: local sockets
// only, no daemon needed.
#include "platform/linux/pulse/pulse_audio_endpoints.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "audio/device_enumeration.h"
#include "audio/device_monitor.h"
#include "common/temp_folder.h"

namespace velmora::platform::pulse {
namespace {

using testing_support::TempFolder;

// A socket that takes connections into its backlog and never says a word, as a server that
// hangs would.
class SilentServer {
  public:
    explicit SilentServer(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        listening_ = fd_ >= 0 &&
                     ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(fd_, 8) == 0;
    }
    ~SilentServer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool listening() const { return listening_; }

  private:
    int fd_;
    bool listening_ = false;
};

TEST(PulseAudioEndpointsTest, AServerThatIsNotThereFailsCreatingTheEnumerator) {
    TempFolder folder;
    auto endpoints =
        make_pulse_audio_endpoints({.server = "unix:" + (folder.path() / "no-server").string()});

    auto devices = audio::enumerate_audio_devices(*endpoints);
    ASSERT_FALSE(devices);
    EXPECT_TRUE(devices.error().starts_with("Failed to create device enumerator: "))
        << devices.error();
    EXPECT_NE(devices.error().find("(PulseAudio error "), std::string::npos) << devices.error();

    auto listing = audio::list_devices_for_monitor(*endpoints);
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().starts_with("Failed to create device enumerator: "))
        << listing.error();
}

TEST(PulseAudioEndpointsTest, AServerThatNeverAnswersIsGivenUpAfterTheTimeOut) {
    TempFolder folder;
    const auto socket = (folder.path() / "silent").string();
    SilentServer server(socket);
    ASSERT_TRUE(server.listening());
    auto endpoints = make_pulse_audio_endpoints(
        {.server = "unix:" + socket, .timeout = std::chrono::milliseconds(200)});

    auto enumerator = endpoints->open_enumerator();
    ASSERT_FALSE(enumerator);
    EXPECT_NE(enumerator.error().find("did not answer within 200 ms"), std::string::npos)
        << enumerator.error();
}

}  // namespace
}  // namespace velmora::platform::pulse
