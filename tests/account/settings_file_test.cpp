/*
 * Exercises reading and saving the two app settings, the summarization flag and the chosen
 * microphone, through the JSON file in the data folder. Reads are forgiving: whatever goes wrong,
 * they log it and answer with the defaults. Saves are strict: they read the old file, change one
 * key and write the whole file again, so they refuse when the old content cannot be read, and move
 * it aside when it was read but does not parse. Later tests run threads and processes against one
 * file to show that updates are neither torn nor lost, and check the size limit on both sides.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/app_settings.h"
#include "account/settings_commands.h"
#include "account_fixture.h"
#include "common/child_process.h"

namespace velmora::account {
namespace {

using spdlog::level::level_enum;
using testing::AccountFixture;
using testing::read_bytes;
using testing::write_bytes;

class SettingsFileTest : public AccountFixture {
  protected:
    // Every log line of level `level` whose message starts with `prefix`.
    bool logged(level_enum level, const std::string& prefix,
                const std::string& fragment = "") const {
        for (const auto& line : log.lines()) {
            // One line has to meet all the conditions. An empty fragment is found in every
            // message, so leaving it out matches on level, target and prefix alone.
            if (line.level == level && line.target == "velmora_lib" &&
                line.message.starts_with(prefix) &&
                line.message.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// One file content with the two answers it must give, as text, and one log line it must cause. A
// microphone that is not set is answered as an empty string.
struct FileCase {
    const char* name;
    std::optional<std::string> content;  // none: no file
    const char* summarization;
    const char* microphone;
    level_enum level;
    const char* log_prefix;
    const char* log_fragment;
};

class SettingsFileTable : public SettingsFileTest,
                          public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsFileTable, GetSettingAnswersAndLogs) {
    const auto& c = GetParam();
    if (c.content) {
        write_bytes(settings_path(), *c.content);
    }
    // Asking for both keys shows whether a bad file is refused as a whole: a fault in one value
    // must also reset the other.
    EXPECT_EQ(get_setting(app, "summarization_enabled"), c.summarization);
    EXPECT_EQ(get_setting(app, "selected_microphone"), c.microphone);
    EXPECT_TRUE(logged(c.level, c.log_prefix, c.log_fragment)) << c.name;
    EXPECT_TRUE(log.has(spdlog::level::info,
                        std::string("Setting summarization_enabled = ") + c.summarization));
    // Reading never touches the file.
    if (c.content) {
        EXPECT_EQ(read_bytes(settings_path()), *c.content);
    } else {
        EXPECT_FALSE(std::filesystem::exists(settings_path()));
    }
}

// The table keeps pointers from `c_str()`, so these strings must outlive it; at namespace scope
// they last until the program ends.
const std::string kLoaded = "Settings loaded successfully from ";
const std::string kParseFailed = "Failed to parse settings file: ";

// The flag is required and the microphone optional, with null counting as not set. A fault
// anywhere discards everything: in `number_microphone` the file says false, yet the answer is the
// default true. Unknown keys and white space around the object are accepted, a second object after
// it is not.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileTable,
    ::testing::Values(
        FileCase{"missing", std::nullopt, "true", "", level_enum::info,
                 "Settings file not found, using defaults", ""},
        FileCase{"only_summarization", R"({"summarization_enabled": false})", "false", "",
                 level_enum::info, kLoaded.c_str(), "settings.json"},
        FileCase{"only_microphone", R"({"selected_microphone": "mic-1"})", "true", "",
                 level_enum::warn, kParseFailed.c_str(), "missing field `summarization_enabled`"},
        FileCase{
            "extra_key",
            R"({"theme": "dark", "summarization_enabled": false, "selected_microphone": "mic-1"})",
            "false", "mic-1", level_enum::info, kLoaded.c_str(), ""},
        FileCase{"white_space_around", "\n  {\"summarization_enabled\": false}\n\n", "false", "",
                 level_enum::info, kLoaded.c_str(), ""},
        FileCase{"trailing_object", R"({"summarization_enabled": false}{})", "true", "",
                 level_enum::warn, kParseFailed.c_str(), ", using defaults"},
        FileCase{"duplicate_key",
                 R"({"summarization_enabled": false, "summarization_enabled": false})", "true", "",
                 level_enum::warn, kParseFailed.c_str(), "duplicate field `summarization_enabled`"},
        FileCase{"string_true", R"({"summarization_enabled": "true"})", "true", "",
                 level_enum::warn, kParseFailed.c_str(), "expected a boolean"},
        FileCase{"null_flag", R"({"summarization_enabled": null})", "true", "", level_enum::warn,
                 kParseFailed.c_str(), "invalid type: null"},
        FileCase{"null_microphone",
                 R"({"summarization_enabled": false, "selected_microphone": null})", "false", "",
                 level_enum::info, kLoaded.c_str(), ""},
        FileCase{"number_microphone",
                 R"({"summarization_enabled": false, "selected_microphone": 7})", "true", "",
                 level_enum::warn, kParseFailed.c_str(), "expected a string"},
        FileCase{"invalid_utf8",
                 "{\"summarization_enabled\": false, \"selected_microphone\": \"\xff\"}", "true",
                 "", level_enum::warn,
                 "Failed to read settings file: stream did not contain valid UTF-8, using "
                 "defaults",
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys are case-sensitive, and an unknown one is rejected without creating a file.
TEST_F(SettingsFileTest, UnknownKeysFailWithTheKeyAndNothingMoreLogged) {
    EXPECT_EQ(get_setting(app, "Summarization_enabled").error(),
              "Unknown setting key: Summarization_enabled");
    EXPECT_EQ(get_setting(app, "").error(), "Unknown setting key: ");
    EXPECT_EQ(save_setting(app, "theme", "dark", {}).error(), "Unknown setting key: theme");
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
    // With an empty key, the line for a successful read would be `Setting `, nothing, then ` =`,
    // hence the two spaces in the searched text.
    EXPECT_FALSE(log.contains("Setting  ="));
}

TEST_F(SettingsFileTest, DefaultsAreWrittenExactly) {
    // No microphone is written as an explicit null instead of leaving the key out.
    ASSERT_TRUE(save_app_settings(app, AppSettings{}));
    EXPECT_EQ(read_bytes(settings_path()),
              "{\n  \"summarization_enabled\": true,\n  \"selected_microphone\": null\n}");
    EXPECT_TRUE(
        log.has(spdlog::level::info, "Settings saved successfully to " + settings_path().string()));
}

TEST_F(SettingsFileTest, StoredIdIsWrittenWithJsonEscaping) {
    // Quotes and the backslash get a backslash in the file, while ć is written as plain UTF-8.
    // Loading must undo this exactly, which the last check confirms.
    ASSERT_TRUE(save_app_settings(app, AppSettings{false, "{0.0.1}.\"mić\"\\1"}));
    EXPECT_EQ(read_bytes(settings_path()),
              "{\n  \"summarization_enabled\": false,\n  \"selected_microphone\": "
              "\"{0.0.1}.\\\"mić\\\"\\\\1\"\n}");
    EXPECT_EQ(load_app_settings(app), (AppSettings{false, "{0.0.1}.\"mić\"\\1"}));
}

struct SaveCase {
    const char* name;
    const char* key;
    const char* value;
    std::optional<std::string> answer_error;  // none: saved
    const char* file_after;                   // the whole file, or "" for unchanged
};

class SaveSettingTable : public SettingsFileTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveSettingTable, ChangesOneKeyAndKeepsTheOther) {
    const auto& c = GetParam();
    // Written on one line and with an extra key, unlike what the writer produces, so even a
    // rewrite with equal values would change the bytes and be noticed after a refused save.
    const std::string before =
        R"({"summarization_enabled": false, "selected_microphone": "usb-1", "theme": "dark"})";
    write_bytes(settings_path(), before);
    auto answer = save_setting(app, c.key, c.value, {});
    if (c.answer_error) {
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), *c.answer_error);
        EXPECT_EQ(read_bytes(settings_path()), before);
    } else {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, std::string("Setting ") + c.key + " saved successfully");
        EXPECT_EQ(read_bytes(settings_path()), c.file_after);
    }
    // Checked for refused saves too: the request is logged whether or not the key and value turn
    // out to be valid.
    EXPECT_TRUE(
        log.has(spdlog::level::info, std::string("Saving setting: ") + c.key + " = " + c.value));
}

// The flag takes exactly `true` or `false`; `True` and an empty text are refused. The microphone
// takes any text in these rows: an empty one clears it to null, and `auto` is stored like any
// other id. Successful rows also show `theme` being dropped.
INSTANTIATE_TEST_SUITE_P(
    Saves, SaveSettingTable,
    ::testing::Values(
        SaveCase{"enable", "summarization_enabled", "true", std::nullopt,
                 "{\n  \"summarization_enabled\": true,\n  \"selected_microphone\": \"usb-1\"\n}"},
        SaveCase{"disable", "summarization_enabled", "false", std::nullopt,
                 "{\n  \"summarization_enabled\": false,\n  \"selected_microphone\": \"usb-1\"\n}"},
        SaveCase{"capital_true", "summarization_enabled", "True",
                 "Invalid boolean value for summarization_enabled: True", ""},
        SaveCase{"empty_flag", "summarization_enabled", "",
                 "Invalid boolean value for summarization_enabled: ", ""},
        SaveCase{"microphone", "selected_microphone", "{0.0.1.00000000}.{abc}", std::nullopt,
                 "{\n  \"summarization_enabled\": false,\n  \"selected_microphone\": "
                 "\"{0.0.1.00000000}.{abc}\"\n}"},
        SaveCase{"microphone_cleared", "selected_microphone", "", std::nullopt,
                 "{\n  \"summarization_enabled\": false,\n  \"selected_microphone\": null\n}"},
        SaveCase{"microphone_auto", "selected_microphone", "auto", std::nullopt,
                 "{\n  \"summarization_enabled\": false,\n  \"selected_microphone\": \"auto\"\n}"},
        SaveCase{"unknown_key", "Selected_microphone", "x",
                 "Unknown setting key: Selected_microphone", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, MicrophoneWithoutManagerLogsTheLegacyPathAndSendsNoEvent) {
    // The empty braces pass a hook with no target, which stands for no audio manager. The choice
    // must still reach the file.
    ASSERT_TRUE(save_setting(app, "selected_microphone", "usb-1", {}));
    EXPECT_TRUE(
        log.has(spdlog::level::info,
                "🎤 [SETTINGS] SmartAudioManager not available, using legacy settings only"));
    EXPECT_TRUE(app.emitted().empty());
    EXPECT_EQ(get_setting(app, "selected_microphone"), "usb-1");
}

TEST_F(SettingsFileTest, MicrophoneHookIsAskedBeforeTheFileIsWritten) {
    // Left empty until the hook runs, so the later comparison with an empty text tells a hook that
    // ran before the file had content from one that was not called.
    std::optional<std::string> file_seen_by_hook;
    MicrophoneSettingHook hook = [&](shell::Shell&, const std::string& value) {
        EXPECT_EQ(value, "usb-2");
        file_seen_by_hook = read_bytes(settings_path());
        // With true as the hook's answer, the line about the missing manager must not be logged,
        // and the file is still written afterwards.
        return true;
    };
    ASSERT_TRUE(save_setting(app, "selected_microphone", "usb-2", hook));
    EXPECT_EQ(file_seen_by_hook, "");
    EXPECT_FALSE(log.contains("SmartAudioManager not available"));
    EXPECT_EQ(get_setting(app, "selected_microphone"), "usb-2");
}

// Both a wrong type and invalid UTF-8 count as unparsable when saving, although a plain read words
// the second as a failure to read. The old microphone is not rescued: the new file holds the
// defaults plus the one changed key.
TEST_F(SettingsFileTest, UnparsableFileIsMovedAsideBeforeDefaultsAreWritten) {
    for (const std::string broken :
         {R"({"summarization_enabled": "false", "selected_microphone": "usb-1"})",
          "{\"summarization_enabled\": false, \"selected_microphone\": \"usb-\xff\"}"}) {
        // Removes the file set aside in the previous round, so that exactly one is expected each
        // time.
        std::filesystem::remove_all(data_dir());
        log.clear();
        write_bytes(settings_path(), broken);
        ASSERT_TRUE(save_setting(app, "summarization_enabled", "false", {}));
        EXPECT_EQ(read_bytes(settings_path()),
                  "{\n  \"summarization_enabled\": false,\n  \"selected_microphone\": null\n}");
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
            if (entry.path().filename().string().starts_with("settings.json.corrupt-")) {
                kept.push_back(entry.path());
            }
        }
        ASSERT_EQ(kept.size(), 1u);
        // The copy must hold the original bytes, so the user's old settings can still be recovered
        // by hand.
        EXPECT_EQ(read_bytes(kept.front()), broken);
        EXPECT_TRUE(logged(level_enum::warn, "Moved the unparsable settings file aside to "));
    }
}

// A file that cannot be read may hold good settings. Reading falls back to defaults, but a save
// built on those defaults would wipe the stored microphone, so it fails with the system's text
// instead.
TEST_F(SettingsFileTest, UnreadableFileIsNotReplacedWithDefaults) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    const std::string stored =
        R"({"summarization_enabled": false, "selected_microphone": "usb-1"})";
    write_bytes(settings_path(), stored);
    std::filesystem::permissions(settings_path(), std::filesystem::perms::none);
    EXPECT_EQ(get_setting(app, "summarization_enabled"), "true");
    auto answer = save_setting(app, "selected_microphone", "usb-2", {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to read settings file: Permission denied");
    // Read permission has to come back before the test itself can compare the content.
    std::filesystem::permissions(settings_path(), std::filesystem::perms::owner_read);
    EXPECT_EQ(read_bytes(settings_path()), stored);
}

TEST_F(SettingsFileTest, FolderInPlaceOfTheFileIsNeitherReadNorReplaced) {
    // The inner folder serves as a marker: if it is still there at the end, nothing was replaced
    // or deleted.
    std::filesystem::create_directories(settings_path() / "kept");
    EXPECT_EQ(get_setting(app, "summarization_enabled"), "true");
    EXPECT_TRUE(
        log.has(level_enum::warn, "Failed to read settings file: Is a directory, using defaults"));
    EXPECT_FALSE(log.contains("Settings file not found"));
    EXPECT_EQ(save_setting(app, "summarization_enabled", "false", {}).error(),
              "Failed to read settings file: Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(settings_path() / "kept"));
}

// The same failure is treated in two ways: a read still answers with the default and logs the
// cause, a save returns the cause to the caller.
TEST_F(SettingsFileTest, FolderErrorsReachTheAnswerOfASaveAndTheLogOfARead) {
    app.fail("app_data_dir", "no home folder");
    EXPECT_EQ(get_setting(app, "summarization_enabled"), "true");
    EXPECT_TRUE(log.has(
        spdlog::level::err,
        "Failed to get settings file path: Failed to get app data directory: no home folder"));
    EXPECT_EQ(save_setting(app, "summarization_enabled", "true", {}).error(),
              "Failed to get app data directory: no home folder");

    app.clear_failures();
    // A plain file now takes the name the data folder needs, so creating the folder fails at a
    // later step than the lookup above.
    testing::write_bytes(temp.path() / "data", "a file where the folder belongs");
    // `rfind` with position 0 can match only at the start, so this checks the prefix and leaves
    // the system's own text open.
    EXPECT_EQ(save_setting(app, "summarization_enabled", "true", {})
                  .error()
                  .rfind("Failed to create app data directory: ", 0),
              0u);
}

// Workers 0 and 2 save while 1 and 3 read. A read of a half-written file would still answer with
// defaults, so the evidence is in the log: no parse failure and no file moved aside.
TEST_F(SettingsFileTest, ConcurrentSavesNeverLeaveATornFileForReaders) {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([this, w] {
            for (int i = 0; i < 25; ++i) {
                if (w % 2 == 0) {
                    EXPECT_TRUE(
                        save_setting(app, "selected_microphone", "mic-" + std::to_string(i), {}));
                } else {
                    EXPECT_TRUE(get_setting(app, "selected_microphone"));
                }
            }
        });
    }
    // Joins all workers before the log and the file are checked.
    workers.clear();
    EXPECT_FALSE(log.contains("Failed to parse settings file"));
    EXPECT_FALSE(log.contains("Moved the unparsable settings file aside"));
    // Each saver ends with `mic-24`, so whichever of the two finishes last leaves this value.
    EXPECT_EQ(get_setting(app, "selected_microphone"), "mic-24");
}

// Each save rewrites both keys, so reading, changing and writing must happen as one unit. If one
// thread read the old file, the other saved, and the first then wrote, the other's change would be
// gone.
TEST_F(SettingsFileTest, TwoThreadsSavingDifferentKeysBothSurviveEveryRound) {
    for (int round = 0; round < 100; ++round) {
        // Both values differ from the previous round, so a lost update shows up as the older
        // value: round 1 must end with false and `mic-1`, not true or `mic-0`.
        const bool enabled = round % 2 == 0;
        const auto microphone = "mic-" + std::to_string(round);
        {
            // Both threads are joined at the end of this block, before the file is loaded.
            std::jthread flag([&] {
                EXPECT_TRUE(
                    save_setting(app, "summarization_enabled", enabled ? "true" : "false", {}));
            });
            std::jthread choice(
                [&] { EXPECT_TRUE(save_setting(app, "selected_microphone", microphone, {})); });
        }
        ASSERT_EQ(load_app_settings(app), (AppSettings{enabled, microphone})) << "round " << round;
    }
}

TEST_F(SettingsFileTest, TwoProcessesSavingAtOnceNeverTearResetOrFail) {
    // Two copies of the program on one data folder: one keeps changing the flag, the other the
    // microphone, while this process reads the file as a third would.
    ASSERT_TRUE(save_app_settings(app, AppSettings{}));
    // The last round is 149, an odd number, so the flag must end as false and the microphone as
    // `mic-0149`.
    constexpr int kRounds = 150;
    // Padding to four digits makes the order of the texts match the order of the rounds:
    // `mic-0009` sorts before `mic-0010`, while `mic-9` would sort after `mic-10`.
    const auto microphone = [](int round) { return fmt::format("mic-{:04}", round); };
    // The first failed save ends the child's loop with false, which the parent picks up through
    // `wait()` after its own reading is done.
    testing_support::ChildProcess flag_writer([this] {
        for (int round = 0; round < kRounds; ++round) {
            if (!save_setting(app, "summarization_enabled", round % 2 == 0 ? "true" : "false",
                              {})) {
                return false;
            }
        }
        return true;
    });
    testing_support::ChildProcess microphone_writer([this, &microphone] {
        for (int round = 0; round < kRounds; ++round) {
            if (!save_setting(app, "selected_microphone", microphone(round), {})) {
                return false;
            }
        }
        return true;
    });
    ASSERT_TRUE(flag_writer.started() && microphone_writer.started());

    int bad_reads = 0;
    std::string last_microphone;
    std::string went_back;
    // Reads until both writers are done; CTest's time-out ends a writer that hangs.
    while (!flag_writer.finished() || !microphone_writer.finished()) {
        // Parses the raw bytes instead of calling `get_setting`, which would cover up a torn file
        // by answering with defaults. The file was saved before the writers started, so an empty
        // read is a fault too.
        const auto read = parse_app_settings(read_bytes(settings_path()));
        if (!read) {
            ++bad_reads;
            continue;
        }
        // An older choice coming back is the other writer's stale copy winning: a lost update.
        const auto now = read->selected_microphone.value_or("");
        // Before the first choice is saved the value is null and becomes an empty text, which
        // sorts before every name and so raises no false alarm.
        if (now < last_microphone) {
            went_back = last_microphone + " -> " + now;
        }
        // Keeps the newest choice seen so far, so a step back does not lower the mark for the
        // reads that follow.
        last_microphone = std::max(last_microphone, now);
    }
    EXPECT_TRUE(flag_writer.wait()) << "a save of the flag failed";
    EXPECT_TRUE(microphone_writer.wait()) << "a save of the microphone failed";
    EXPECT_EQ(bad_reads, 0) << "torn or empty reads";
    EXPECT_EQ(went_back, "");
    EXPECT_EQ(load_app_settings(app), (AppSettings{false, microphone(kRounds - 1)}));
    // Anything else here would be a leftover: a temporary file from a write, or a copy moved aside
    // because one process took the other's file for broken.
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "settings.json" || name == "settings.json.lock") << name;
    }
}

TEST_F(SettingsFileTest, FileLargerThanTheCapIsUnreadableAndKept) {
    const std::string flag_off = R"({"summarization_enabled": false})";
    // Fills up with spaces, which are valid after the object, so size is the one thing that
    // varies. The object has 32 bytes, so a file at the limit gets 1048544 spaces.
    const auto padded = [&](std::size_t size) {
        return flag_off + std::string(size - flag_off.size(), ' ');
    };
    write_bytes(settings_path(), padded(1024 * 1024));
    EXPECT_EQ(get_setting(app, "summarization_enabled"), "false") << "a file at the cap is read";

    const std::string too_large = "File too large: more than 1048576 bytes";
    // One byte over the limit, and one gibibyte. The first pins down the exact boundary.
    for (const auto size : {std::uintmax_t{1024 * 1024 + 1}, std::uintmax_t{1} << 30}) {
        SCOPED_TRACE(size);
        // Without this the second round could pass on log lines left by the first.
        log.clear();
        write_bytes(settings_path(), flag_off);
        std::filesystem::resize_file(settings_path(), size);  // sparse: costs no disk
        // The file starts with the flag set to false, so the answer true shows that the default
        // was used and not the beginning of the file.
        EXPECT_EQ(get_setting(app, "summarization_enabled"), "true");
        EXPECT_TRUE(log.has(level_enum::warn,
                            "Failed to read settings file: " + too_large + ", using defaults"));
        // Too large counts as unreadable, not as unparsable, so the save refuses instead of moving
        // the file aside.
        EXPECT_EQ(save_setting(app, "summarization_enabled", "false", {}).error(),
                  "Failed to read settings file: " + too_large);
        // Kept as it is: neither moved aside nor replaced by the defaults.
        EXPECT_EQ(std::filesystem::file_size(settings_path()), size);
        EXPECT_FALSE(log.contains("Moved the unparsable settings file aside"));
    }
}

// The writer must respect the reader's limit. Otherwise a long value would be saved successfully
// and every later read would reject the file, taking the other setting with it.
TEST_F(SettingsFileTest, ASaveTheReaderWouldRefuseFailsAndKeepsThePreviousFile) {
    ASSERT_TRUE(save_setting(app, "summarization_enabled", "false", {}));
    ASSERT_TRUE(save_setting(app, "selected_microphone", "x", {}));
    // The written form around a value: the file is exactly at the cap with this one.
    const auto around = read_bytes(settings_path()).size() - 1;
    // With the microphone `x` the file has 66 bytes, so 65 surround the value and 1048511 letters
    // fill it to 1048576. The letter needs no escaping, so each one adds exactly one byte.
    const std::string at_cap(1024 * 1024 - around, 'm');
    ASSERT_TRUE(save_setting(app, "selected_microphone", at_cap, {}));
    EXPECT_EQ(std::filesystem::file_size(settings_path()), 1024u * 1024u);
    EXPECT_EQ(get_setting(app, "selected_microphone"), at_cap);
    const auto kept = read_bytes(settings_path());

    // The first size is one byte too many, the second is far beyond the limit.
    for (const auto size : {at_cap.size() + 1, std::size_t{4} * 1024 * 1024}) {
        SCOPED_TRACE(size);
        // A different letter than in the stored value, so even a partial overwrite would change
        // the bytes compared below.
        const auto refused = save_setting(app, "selected_microphone", std::string(size, 'n'), {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "Failed to write settings file: File too large: more than 1048576 bytes");
        EXPECT_EQ(read_bytes(settings_path()), kept);
    }

    // Nothing was lost: the switch keeps its value, and later saves and reads work.
    EXPECT_EQ(get_setting(app, "summarization_enabled"), "false");
    ASSERT_TRUE(save_setting(app, "selected_microphone", "usb-1", {}));
    ASSERT_TRUE(save_setting(app, "summarization_enabled", "true", {}));
    EXPECT_EQ(read_bytes(settings_path()),
              "{\n  \"summarization_enabled\": true,\n  \"selected_microphone\": \"usb-1\"\n}");
    // The refused saves must not leave temporary files behind either.
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "settings.json" || name == "settings.json.lock") << name;
    }
}

TEST_F(SettingsFileTest, DataFolderIsCreatedForTheOwnerAlone) {
    ASSERT_TRUE(save_setting(app, "summarization_enabled", "false", {}));
    // Exactly 0700 once masked to the permission bits: no access for the group or for others.
    EXPECT_EQ(std::filesystem::status(data_dir()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << "it holds the session";
}

TEST_F(SettingsFileTest, ExtraKeyIsDroppedByTheNextSave) {
    write_bytes(settings_path(), R"({"summarization_enabled": true, "theme": "dark"})");
    // The flag already has this value, but the save rewrites the file all the same, and the new
    // form has just the two known keys.
    ASSERT_TRUE(save_setting(app, "summarization_enabled", "true", {}));
    EXPECT_EQ(read_bytes(settings_path()),
              "{\n  \"summarization_enabled\": true,\n  \"selected_microphone\": null\n}");
}

}  // namespace
}  // namespace velmora::account
