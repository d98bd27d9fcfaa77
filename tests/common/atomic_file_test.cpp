/*
 * Exercises saving, size-limited reading, per-file locking and the removal of temporaries that
 * cut-short saves leave behind, using real files in the fixture's folder. Tests that need a second
 * copy of the program run a lambda in a ChildProcess and get its bool back from wait(), so a child
 * reports trouble by returning false. Where parent and child must take turns, each step is one
 * byte through a Signal. Results are mostly checked through the plain helpers names_in and
 * contents_of, so the checks do not rest on the code under test.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "common/file_lock.h"
#include "common/temp_folder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Lists one level only, with folders and links included. Directory order is unspecified, so
// callers that expect more than one name sort before comparing.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Reads with a plain stream rather than read_whole_file, so no size limit applies and links are
// followed. A file that cannot be opened gives an empty string, not an error.
std::string contents_of(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class AtomicFileTest : public testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so the exact folder listings below can
    // count on seeing only what the test itself made.
    testing_support::TempFolder folder_;
};

TEST_F(AtomicFileTest, WritesAndReplacesLeavingNoTemporaryFile) {
    const auto path = folder_.path() / "settings.json";
    ASSERT_TRUE(write_file_atomically(path, "{\n  \"a\": 1\n}").has_value());
    EXPECT_EQ(read_whole_file(path).value(), "{\n  \"a\": 1\n}");

    // The second save meets an existing, longer file: 12 bytes give way to the two UTF-8 bytes of
    // one letter, so any tail of the old text would show.
    ASSERT_TRUE(write_file_atomically(path, "č").has_value());
    EXPECT_EQ(read_whole_file(path).value(), "č");
    // The exact listing also shows that a save by itself makes no lock file; that comes only from
    // file_lock.
    EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicFileTest, EmptyContentsGiveAnEmptyFile) {
    const auto path = folder_.path() / "empty.json";
    // Old text is put there first, so a save that skipped empty contents would be caught by
    // reading back "old".
    std::ofstream(path) << "old";
    ASSERT_TRUE(write_file_atomically(path, "").has_value());
    EXPECT_EQ(read_whole_file(path).value(), "");
}

TEST_F(AtomicFileTest, MissingFolderAnswersSystemText) {
    const auto path = folder_.path() / "missing" / "settings.json";
    const auto written = write_file_atomically(path, "{}");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "No such file or directory");
    // The failed save must not create the parent folder as a side effect.
    EXPECT_FALSE(fs::exists(folder_.path() / "missing"));
}

TEST_F(AtomicFileTest, ReadingMissingFileAnswersSystemText) {
    const auto read = read_whole_file(folder_.path() / "absent.json");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "No such file or directory");
}

TEST_F(AtomicFileTest, MoveAsideKeepsTheFileUnderACorruptName) {
    const auto path = folder_.path() / "session.json";
    std::ofstream(path) << "{not json";

    const auto moved = move_aside(path);

    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(moved->parent_path(), folder_.path());
    const auto name = moved->filename().string();
    const std::string prefix = "session.json.corrupt-";
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    // Only the prefix and a non-empty run of digits after it are fixed: for
    // session.json.corrupt-123 this holds "123". A second dot or a letter in the suffix would fail
    // the digit check below.
    const auto seconds = name.substr(prefix.size());
    EXPECT_FALSE(seconds.empty());
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_EQ(read_whole_file(*moved).value(), "{not json");
}

TEST_F(AtomicFileTest, MoveAsideOfMissingFileFails) {
    const auto moved = move_aside(folder_.path() / "absent.json");
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), "No such file or directory");
}

TEST_F(AtomicFileTest, NamesPlantedAtTheTemporaryAndLockNamesAreNeverFollowedOrBlocking) {
    // Another user of the folder plants links where a fixed temporary name (and the lock
    // file) would be, pointing at a file of theirs outside it, or a folder to block the write.
    const auto outside = folder_.path() / "outside";
    fs::create_directories(outside);
    const auto path = folder_.path() / "settings.json";
    const struct {
        const char* name;
        const char* planted;  // beside the file
        bool as_link;
        std::function<bool()> write;
    } cases[] = {
        {"link at <file>.tmp", "settings.json.tmp", true,
         [&] { return write_file_atomically(path, "{\"new\": 1}").has_value(); }},
        {"folder at <file>.tmp", "settings.json.tmp", false,
         [&] { return write_file_atomically(path, "{\"new\": 1}").has_value(); }},
        {"link at the named temporary", "settings.tmp", true,
         [&] {
             // ExtensionReplaced builds the temporary's name from settings.tmp instead of
             // settings.json.tmp, so this row plants its link at that name.
             return replace_file_through(path, TemporaryName::ExtensionReplaced, "{\"new\": 1}")
                 .has_value();
         }},
        {"link at the lock file", "settings.json.lock", true,
         [&] {
             // Taking the lock is what brings the .lock name into play. The lock call must also
             // return with a link in its place, or the test would hang here.
             std::lock_guard guard(file_lock(path));
             return write_file_atomically(path, "{\"new\": 1}").has_value();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto planted = folder_.path() / c.planted;
        // The first two rows share this name. The stream below truncates, so each row starts with
        // "theirs" again.
        const auto victim = outside / (std::string(c.planted) + ".victim");
        const auto dangling = outside / (std::string(c.planted) + ".absent");
        fs::remove_all(planted);
        // Every row writes the same text, so a file left from the row before would let a save that
        // did nothing pass.
        fs::remove(path);
        std::ofstream(victim) << "theirs";
        if (c.as_link) {
            fs::create_symlink(victim, planted);
        } else {
            // The folder gets a child so that it is not empty: a plain remove cannot clear it, and
            // a recursive one would show as the loss of "kept".
            fs::create_directories(planted / "kept");
        }

        ASSERT_TRUE(c.write());

        EXPECT_EQ(contents_of(path), "{\"new\": 1}");
        // is_symlink looks at the name itself, so this fails if the planted link was renamed into
        // place as the saved file.
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(contents_of(victim), "theirs");
        if (c.as_link) {
            EXPECT_TRUE(fs::is_symlink(planted));
            // A dangling link must not make the writer create its target either.
            fs::remove(planted);
            fs::create_symlink(dangling, planted);
            ASSERT_TRUE(c.write());
            EXPECT_FALSE(fs::exists(dangling));
        } else {
            EXPECT_TRUE(fs::is_directory(planted / "kept"));
        }
        fs::remove_all(planted);
    }
    // Runs after the last row, so it covers what any of the writers left. The planted names have
    // no hyphen after .tmp and would not match.
    for (const auto& name : names_in(folder_.path())) {
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
    }
}

TEST_F(AtomicFileTest, TwoProcessesIncrementingOneFileUnderItsLockLoseNothing) {
    // Each process adds one to a counter many times, each time reading and rewriting the file
    // under its lock, as two copies of the program saving settings do. A torn or missing read, a
    // failed write or a lost update shows in the exit status or the final count.
    const auto path = folder_.path() / "counter";
    ASSERT_TRUE(write_file_atomically(path, "0"));
    constexpr int kRounds = 150;
    const auto increment_many = [&path] {
        for (int i = 0; i < kRounds; ++i) {
            // The guard spans both the read and the write. With only the write locked, both
            // processes could read 41 and both store 42, losing one increment.
            std::lock_guard guard(file_lock(path));
            const auto text = read_whole_file(path);
            // An empty text must be caught here because std::stoi throws on it.
            if (!text || text->empty()) {
                return false;
            }
            if (!write_file_atomically(path, std::to_string(std::stoi(*text) + 1))) {
                return false;
            }
        }
        return true;
    };
    testing_support::ChildProcess first(increment_many);
    // Started before the first is waited for, so the two overlap; one after the other would prove
    // nothing about the lock.
    testing_support::ChildProcess second(increment_many);
    ASSERT_TRUE(first.started() && second.started());
    EXPECT_TRUE(first.wait());
    EXPECT_TRUE(second.wait());
    // value_or turns a failed read into an ordinary mismatch with "300" instead of an exception.
    EXPECT_EQ(read_whole_file(path).value_or(""), std::to_string(2 * kRounds));
}

TEST_F(AtomicFileTest, ReadingRefusesFilesPastTheLimitAndWhatIsNoRegularFile) {
    const auto file = folder_.path() / "file";
    const auto fifo = folder_.path() / "fifo";
    // The owner may read and write the FIFO, so its refusal comes from the kind of file and not
    // from its permissions.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        fs::path path;
        std::size_t size;    // of `file`
        std::string answer;  // the contents, or "!" and the error
    } cases[] = {
        {"empty", file, 0, ""},
        {"at the limit", file, 16, std::string(16, 'a')},
        {"one past the limit", file, 17, "!File too large: more than 16 bytes"},
        {"folder", folder_.path(), 0, "!Is a directory"},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"fifo", fifo, 0, "!Not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncating gives the file exactly the row's size, as when 17 bytes follow 16. The folder
        // and FIFO rows rewrite it too but read another path.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(c.size, 'a');
        const auto read = read_whole_file(c.path, 16);
        // The "!" can mark an error without ambiguity because the contents are only ever empty or
        // a run of 'a'.
        if (c.answer.starts_with("!")) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.answer.substr(1));
        } else {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, c.answer);
        }
    }

    // A gibibyte (sparse, so it costs no disk) is refused before any of it is read.
    fs::resize_file(file, std::uintmax_t{1} << 30);
    // No limit is passed, so the default of 1048576 bytes applies; the file is 1024 times as
    // large.
    const auto huge = read_whole_file(file);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "File too large: more than 1048576 bytes");
}

TEST_F(AtomicFileTest, OneLockPerFileWhateverThePathSpelling) {
    const auto path = folder_.path() / "a.json";
    fs::create_symlink(folder_.path(), folder_.path() / "folder-link");
    // Addresses are compared, so file_lock must hand out the same object on every call for one
    // file. a.json is never created here: the lock of a file not yet saved has to be found as
    // well.
    EXPECT_EQ(&file_lock(path), &file_lock(folder_.path() / "." / "a.json"));
    EXPECT_EQ(&file_lock(path), &file_lock(folder_.path() / "folder-link" / "a.json"));
    EXPECT_NE(&file_lock(path), &file_lock(folder_.path() / "b.json"));
}

TEST_F(AtomicFileTest, NothingIsWrittenThatTheReaderWouldRefuse) {
    const auto path = folder_.path() / "settings.json";
    const struct {
        const char* name;
        // Both ways of saving are wrapped in one signature so that the loop below puts them
        // through the same steps.
        std::function<std::expected<void, std::string>(std::string_view, std::size_t)> write;
    } writers[] = {
        {"own temporary",
         [&](auto text, auto limit) { return write_file_atomically(path, text, limit); }},
        {"named temporary",
         [&](auto text, auto limit) -> std::expected<void, std::string> {
             auto replaced =
                 replace_file_through(path, TemporaryName::ExtensionReplaced, text, limit);
             if (!replaced) {
                 // The size is refused at the step that writes the temporary, before any rename
                 // could touch the saved file.
                 EXPECT_EQ(replaced.error().step, ReplaceStep::WriteTemporary);
                 return std::unexpected(replaced.error().text);
             }
             return {};
         }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        ASSERT_TRUE(writer.write("old", 16));
        // These 16 bytes are accepted and then serve as the known contents that each refused save
        // below must leave alone.
        ASSERT_TRUE(writer.write(std::string(16, 'a'), 16)) << "at the limit";
        EXPECT_EQ(read_whole_file(path, 16).value_or("!"), std::string(16, 'a'));

        const auto refused = writer.write(std::string(17, 'b'), 16);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "File too large: more than 16 bytes");
        EXPECT_EQ(contents_of(path), std::string(16, 'a'));

        // The reader's own limit is the writers' default.
        const auto oversize = writer.write(std::string(kSmallFileLimit + 1, 'c'), kSmallFileLimit);
        ASSERT_FALSE(oversize);
        EXPECT_EQ(oversize.error(), "File too large: more than 1048576 bytes");
        EXPECT_EQ(contents_of(path), std::string(16, 'a'));
        // Checked after two refusals, so a temporary begun and then abandoned by either of them
        // would show up here.
        EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"settings.json"});
        // The next writer has to create the file from nothing, just as the first did.
        fs::remove(path);
    }
    // Without a limit argument the default decides: 1048577 bytes are refused, exactly 1048576 are
    // saved, and the reader's default accepts them.
    EXPECT_FALSE(write_file_atomically(path, std::string(kSmallFileLimit + 1, 'c')));
    ASSERT_TRUE(write_file_atomically(path, std::string(kSmallFileLimit, 'c')));
    EXPECT_TRUE(read_whole_file(path));
}

// Blocks a pipe's reader until the writer sends a byte (or closes its end).
struct Signal {
    // Build a Signal before the ChildProcess that uses it, so that both processes hold the same
    // pipe.
    Signal() { EXPECT_EQ(::pipe(ends), 0); }
    ~Signal() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    void send() const { EXPECT_EQ(::write(ends[1], "x", 1), 1); }
    // Takes one byte, so each send() releases one wait(). End of file or a read error gives false.
    bool wait() const {
        char byte = 0;
        return ::read(ends[0], &byte, 1) == 1;
    }
    // If pipe() fails, the -1 values make later calls fail on an invalid descriptor instead of
    // acting on descriptor 0.
    int ends[2] = {-1, -1};
};

TEST_F(AtomicFileTest, LeftoversOfCutShortSavesAreRemovedAndNothingElse) {
    const auto path = folder_.path() / "settings.json";
    // A leftover is the .tmp name, in either naming style, followed by a hyphen and six letters or
    // digits.
    const std::vector<std::string> leftovers = {"settings.tmp-a1B2c3", "settings.tmp-000000",
                                                "settings.json.tmp-Zz9Zz9"};
    // Each near miss breaks one part of the pattern: no suffix, too few or too many characters, a
    // dot in it, or a longer name in front. "linked" and "folder" do have six letters, and are
    // kept because they are a link and a folder.
    const std::vector<std::string> kept = {
        "settings.json",       "settings.json.lock",        "settings.tmp",
        "settings.tmp-",       "settings.tmp-abc",          "settings.tmp-abcdefg",
        "settings.tmp-ab.cd",  "xsettings.tmp-abcdef",      "settings.tmp-linked",
        "settings.tmp-folder", "device_settings.tmp-abcdef"};
    for (const auto& name : leftovers) {
        std::ofstream(folder_.path() / name) << "{\"half";
    }
    for (const auto& name : kept) {
        if (name == "settings.tmp-linked") {
            // settings.json stands first in the list, so the link has a real target. Its contents
            // are checked at the end in case a removal went through the link.
            fs::create_symlink(folder_.path() / "settings.json", folder_.path() / name);
        } else if (name == "settings.tmp-folder") {
            fs::create_directories(folder_.path() / name / "inside");
        } else {
            std::ofstream(folder_.path() / name) << "kept";
        }
    }

    const auto removed = remove_abandoned_temporaries(path);

    std::vector<std::string> removed_names;
    for (const auto& file : removed) {
        removed_names.push_back(file.filename().string());
    }
    std::ranges::sort(removed_names);
    auto expected_removed = leftovers;
    std::ranges::sort(expected_removed);
    EXPECT_EQ(removed_names, expected_removed);
    auto left = names_in(folder_.path());
    std::ranges::sort(left);
    auto expected_left = kept;
    std::ranges::sort(expected_left);
    EXPECT_EQ(left, expected_left);
    EXPECT_EQ(contents_of(folder_.path() / "settings.json"), "kept");

    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(remove_abandoned_temporaries(folder_.path() / "missing" / "settings.json").empty());
}

TEST_F(AtomicFileTest, ATemporaryOfASaveInFlightIsKept) {
    const auto path = folder_.path() / "settings.json";
    // "inflit" has six letters, so the name fits the leftover pattern and only the held lock can
    // save the file.
    const auto temporary = folder_.path() / "settings.tmp-inflit";

    // Another copy of the program, between creating its temporary file and renaming it.
    Signal created;
    Signal finish;
    testing_support::ChildProcess other([&] {
        std::lock_guard guard(file_lock(path));
        std::ofstream(temporary) << "theirs";
        created.send();
        finish.wait();
        // The rename runs before the guard is destroyed, so the lock covers the temporary's whole
        // life.
        return ::rename(temporary.c_str(), path.c_str()) == 0;
    });
    ASSERT_TRUE(other.started());
    // Without this wait the removal could run before the temporary exists and find nothing for the
    // wrong reason.
    ASSERT_TRUE(created.wait());
    // The removal has to give up on a held lock rather than wait for it: the child lets go only
    // after finish.send() below, so waiting would hang both processes.
    EXPECT_TRUE(remove_abandoned_temporaries(path).empty());
    EXPECT_TRUE(fs::exists(temporary));
    finish.send();
    EXPECT_TRUE(other.wait()) << "the save in flight could not finish";
    EXPECT_EQ(contents_of(path), "theirs");

    // A save in flight in this process, on another thread.
    std::ofstream(temporary) << "ours";
    {
        std::lock_guard guard(file_lock(path));
        // The removal needs a thread of its own because the one holding the guard cannot play its
        // own rival. Joining inside the block ends it before the lock is released.
        std::thread([&] { EXPECT_TRUE(remove_abandoned_temporaries(path).empty()); }).join();
    }
    EXPECT_TRUE(fs::exists(temporary));

    // Once no save holds the lock, the same file is a leftover.
    EXPECT_EQ(remove_abandoned_temporaries(path), std::vector<fs::path>{temporary});
    EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(AtomicFileTest, EveryFileLockedInAFolderHasItsLeftoversRemovedWithoutBeingNamed) {
    const auto folder = folder_.path();
    // Files saved here by writers the removal knows nothing of, each under its lock; and one
    // whose first save was cut short before its rename, leaving only its lock file.
    for (const auto& [name, naming] : {std::pair{"notes.json", TemporaryName::AfterFile},
                                       std::pair{"clinic.dat", TemporaryName::ExtensionReplaced}}) {
        const auto path = folder / name;
        // The lock file stays in the folder after the guard is gone, and it is what later ties
        // leftovers to this file.
        std::lock_guard guard(file_lock(path));
        ASSERT_TRUE(replace_file_through(path, naming, "{}"));
    }
    std::ofstream(folder / "gone.json.lock");
    // Both naming styles appear for notes and clinic though each was saved in just one, so a lock
    // file must account for either form.
    const std::vector<std::string> leftovers = {"notes.json.tmp-a1b2c3", "notes.tmp-Q9w8E7",
                                                "clinic.tmp-000000", "clinic.dat.tmp-XyZ123",
                                                "gone.json.tmp-abcdef"};
    // A file never locked here is no save of ours, nor is a folder or link at a lock's name.
    const std::vector<std::string> planted = {"never.json", "never.json.tmp-abcdef",
                                              "notes.json.tmp-abc", "odd.tmp-abcdef",
                                              "link.tmp-abcdef"};
    for (const auto& name : leftovers) {
        std::ofstream(folder / name) << "{\"half";
    }
    for (const auto& name : planted) {
        std::ofstream(folder / name) << "kept";
    }
    // If these counted as lock files, odd.tmp-abcdef and link.tmp-abcdef would have well-formed
    // leftover names and be removed.
    fs::create_directories(folder / "odd.json.lock");
    fs::create_symlink(folder / "never.json", folder / "link.json.lock");

    const auto removed = remove_abandoned_temporaries_in(folder);

    std::vector<std::string> removed_names;
    for (const auto& file : removed) {
        removed_names.push_back(file.filename().string());
    }
    std::ranges::sort(removed_names);
    auto expected_removed = leftovers;
    std::ranges::sort(expected_removed);
    EXPECT_EQ(removed_names, expected_removed);
    auto left = names_in(folder);
    std::ranges::sort(left);
    std::vector<std::string> expected_left = planted;
    // Lock files stay even where the removal has used them, including gone.json.lock, whose file
    // was never saved.
    for (const char* name : {"notes.json", "notes.json.lock", "clinic.dat", "clinic.dat.lock",
                             "gone.json.lock", "odd.json.lock", "link.json.lock"}) {
        expected_left.emplace_back(name);
    }
    std::ranges::sort(expected_left);
    EXPECT_EQ(left, expected_left);
    EXPECT_TRUE(remove_abandoned_temporaries_in(folder / "missing").empty());
}

TEST_F(AtomicFileTest, ALockWhoseLockFileCannotBeOpenedIsNotTakenByATry) {
    // Without its lock file no one can tell whether another copy of the program holds the
    // lock: a try that answered yes would let the removal of leftovers delete a temporary file
    // that a save is still writing.
    const auto path = folder_.path() / "settings.json";
    const auto temporary = folder_.path() / "settings.json.tmp-inflit";
    const struct {
        const char* name;
        std::function<bool()> block;    // makes the lock file unopenable; false on failure
        std::function<bool()> unblock;  // undoes it
    } cases[] = {
        {"no descriptor left",
         [] {
             // The lowest free descriptor becomes the limit, so the next open fails.
             const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             ::close(next);
             rlimit limit{};
             ::getrlimit(RLIMIT_NOFILE, &limit);
             // The limit is one above the highest number allowed. If 5 is the lowest free
             // descriptor, a limit of 5 permits 0 to 4, all of them in use.
             limit.rlim_cur = static_cast<rlim_t>(next);
             return next >= 0 && ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
         },
         [] {
             rlimit limit{};
             ::getrlimit(RLIMIT_NOFILE, &limit);
             // A process may raise its soft limit up to the hard one without privilege, so the
             // earlier value need not be remembered.
             limit.rlim_cur = limit.rlim_max;
             return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
         }},
        {"a folder at the lock file's name",
         [&] {
             std::error_code error;
             // create_directory answers true only when it makes the folder, so the row needs the
             // lock name to be free. The cleanup at the end of the loop sees to that.
             return fs::create_directory(folder_.path() / "settings.json.lock", error);
         },
         [&] {
             std::error_code error;
             return fs::remove(folder_.path() / "settings.json.lock", error);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child process, whose descriptor limit may be lowered.
        std::ofstream(temporary) << "{\"half";
        testing_support::ChildProcess child([&] {
            if (!c.block()) {
                return false;
            }
            // The parent never uses this lock, so no lock file opened earlier can be at hand when
            // the child tries.
            if (file_lock(path).try_lock()) {
                return false;
            }
            const bool kept = remove_abandoned_temporaries(path).empty() && fs::exists(temporary);
            // unblock comes first in the condition so that it runs even when the temporary was
            // lost.
            if (!c.unblock() || !kept) {
                return false;
            }
            // The failed try left nothing held: with its lock file back, the lock is taken.
            if (!file_lock(path).try_lock()) {
                return false;
            }
            // The removal takes the lock itself and skips files whose lock is held, so it must be
            // free before the call below.
            file_lock(path).unlock();
            return remove_abandoned_temporaries(path) == std::vector<fs::path>{temporary};
        });
        ASSERT_TRUE(child.started());
        EXPECT_TRUE(child.wait());
        // Already gone when the child succeeded; after a failure this keeps the next row from
        // starting with old files.
        fs::remove(temporary);
        fs::remove(folder_.path() / "settings.json.lock");
    }
}

TEST_F(AtomicFileTest, TheLockFileOfALinkedFileStandsBesideTheLinkAndOutlivesIt) {
    // The user made the saved file a link to a file of theirs in another folder.
    const auto documents = folder_.path() / "documents";
    // With link and target in separate folders, a lock file placed beside the target would show up
    // in the listing of documents.
    const auto data = folder_.path() / "data";
    fs::create_directories(documents);
    fs::create_directories(data);
    std::ofstream(documents / "notes.txt") << "{}";
    const auto path = data / "settings.json";
    fs::create_symlink(documents / "notes.txt", path);

    // Another copy of the program holds the file's lock while the link is in place.
    Signal held;
    Signal finish;
    testing_support::ChildProcess other([&] {
        std::lock_guard guard(file_lock(path));
        held.send();
        // The return value is computed before the guard is destroyed, so the lock is held until
        // the parent's byte arrives.
        return finish.wait();
    });
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(held.wait());
    // symlink_status does not follow links, so the lock file itself has to be a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / "settings.json.lock")));
    EXPECT_EQ(names_in(documents), std::vector<std::string>{"notes.txt"});

    // A save replaces the link with a file of its own; the same lock guards it still.
    ASSERT_TRUE(write_file_atomically(path, "{\"new\": 1}"));
    EXPECT_FALSE(fs::is_symlink(path));
    // A lock chosen by the link's target would change now that the link is gone, and this try
    // would then succeed beside the child's.
    EXPECT_FALSE(file_lock(path).try_lock()) << "a second lock guards the same file";
    finish.send();
    EXPECT_TRUE(other.wait());
    // The child has ended by now, so its lock is free. No guard owns a lock taken by a try, hence
    // the explicit unlock.
    EXPECT_TRUE(file_lock(path).try_lock());
    file_lock(path).unlock();
    EXPECT_EQ(names_in(documents), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(contents_of(documents / "notes.txt"), "{}");
}

}  // namespace
}  // namespace velmora
