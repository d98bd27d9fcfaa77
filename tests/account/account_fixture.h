#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/log_capture.h"
#include "fakes/fake_shell.h"
#include "platform/linux/account/key_file_store.h"
#include "platform/linux/account/sodium_data_protection.h"

namespace velmora::account::testing {

// A folder of its own under /tmp, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-account-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The application-data folder of a fake shell in a temporary folder (not created up front, as
// on a first run), real data protection with key files beside it, and a capture of the log.
class AccountFixture : public ::testing::Test {
  protected:
    AccountFixture() { app.set_app_data_dir(data_dir()); }

    std::filesystem::path data_dir() const { return temp.path() / "data" / "com.halvorn.app"; }
    std::filesystem::path settings_path() const { return data_dir() / "settings.json"; }
    std::filesystem::path session_path() const { return data_dir() / "user_session.json"; }

    std::shared_ptr<platform::SodiumDataProtection> make_protection() const {
        return std::make_shared<platform::SodiumDataProtection>(
            std::make_unique<platform::KeyFileStore>(temp.path() / "keys" / "primary.key"),
            std::make_unique<platform::KeyFileStore>(temp.path() / "keys" / "fallback.key"));
    }

    // No log line may hold `secret`, in any form the log could show it.
    void expect_not_logged(const std::string& secret) const {
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.message.find(secret), std::string::npos) << "logged: " << line.message;
        }
    }

    TempFolder temp;
    fakes::FakeShell app;
    logging::LogCapture log;
};

}  // namespace velmora::account::testing
