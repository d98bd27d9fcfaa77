// The Linux update service against an update server on 127.0.0.1: the check, the download with
// its chunk callbacks, verification, the installer run over the install folder, the refusals
// (none of which may run the package), and the relaunch.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_folder.h"
#include "fakes/fake_update_server.h"
#include "fakes/hostile_server.h"
#include "platform/linux/update/linux_update_service.h"
#include "platform/linux/update/release_manifest.h"
#include "support/minisign_signer.h"
#include "update/update_error_classifier.h"

namespace velmora::platform {
namespace {

using fakes::FakeUpdateServer;
using fakes::ManifestRelease;
using fakes::ScriptedReply;
using update::UpdateErrorKind;
using velmora::testing::MinisignSigner;

// Target named in the trusted comments that comment_for writes. A signature whose comment names
// windows-x86_64 is refused below, so this value has to match the target the service under test
// takes itself to be.
constexpr const char* kTarget = "linux-x86_64";

// The service reports failures as text, and the program acts on the kind read out of that text.
// Going through the real classifier ties both together: rewording a service message so that the
// classifier reads it differently fails these tests.
UpdateErrorKind kind_of(const std::string& service_error) {
    return update::classify_update_error(service_error).kind;
}

// A file that cannot be opened gives an empty string, so a missing marker shows up as a mismatch
// in the comparison and not as an exception.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The unnamed stream is closed at the end of its own statement, so the text is on file before the
// mode changes and nothing holds the script open for writing when it is executed later.
void write_file(const std::filesystem::path& path, const std::string& text, bool executable) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (executable) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
}

// Stands in for CPack's self-extracting installer: checks its arguments, reads itself through
// "$0" as the real one does (`tail ... "$0"`), and leaves its second line as a marker under
// the prefix. Padded with comment lines to `size` bytes when asked.
std::string installer_script(const std::string& version, int exit_status = 0,
                             std::size_t size = 0) {
    // The script rebuilds the expected argument line from the prefix it parsed, so a missing,
    // extra or reordered argument exits with 64 before the marker is written. The marker is
    // written ahead of the last line, so a run with a nonzero exit_status still leaves one.
    std::string script = "#!/bin/sh\n# velmora " + version +
                         " stand-in installer\n"
                         "for a; do case \"$a\" in --prefix=*) p=\"${a#--prefix=}\";; esac; done\n"
                         "[ \"$*\" = \"--prefix=$p --skip-license --exclude-subdir\" ] || exit 64\n"
                         "head -n 2 \"$0\" | tail -n 1 > \"$p/installed-marker\"\n"
                         "exit " +
                         std::to_string(exit_status) + "\n";
    // Each pass adds at most 80 bytes, newline included, and the last pass adds just what is left:
    // with 100 bytes to go it adds 80, then 19 '#' and a newline. The result is exactly `size`
    // bytes long. The padding follows the exit line, so the shell does not run it.
    while (script.size() < size) {
        script += std::string(std::min<std::size_t>(size - script.size(), 80) - 1, '#') + "\n";
    }
    return script;
}

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:").
std::uint64_t memory_field(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            // The kernel writes these fields in kB, as in "VmRSS:    2048 kB". stoull skips the
            // leading blanks and stops at the unit, so this line gives 2048 * 1024 = 2,097,152
            // bytes.
            return std::stoull(line.substr(field.size())) * 1024;
        }
    }
    ADD_FAILURE() << "no " << field << " in /proc/self/status";
    return 0;
}

// Starts the peak resident memory (VmHWM) afresh from what is resident now.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// For 1.0.2 this gives "version:1.0.2 target:linux-x86_64". The signature covers this comment,
// which lets the service hold the version and target in the unsigned manifest against something
// signed.
std::string comment_for(const std::string& version) {
    return "version:" + version + " target:" + kTarget;
}

class UpdateServiceTest : public ::testing::Test {
  protected:
    // Lays out a small installed program, which the permission and relaunch tests build on: one
    // makes share/applications unwritable and compares the text of bin/velmora afterwards, the
    // other replaces bin/velmora with a script of its own.
    UpdateServiceTest() {
        write_file(install_ / "bin" / "velmora", "#!/bin/sh\n", true);
        write_file(install_ / "share" / "applications" / "velmora.desktop", "", false);
    }

    // Returns a fresh, valid set on each call, so a test can spoil one field without touching the
    // others. The download folder is only named here, not created.
    UpdateServiceSettings settings() const {
        UpdateServiceSettings s;
        s.endpoint = server_.manifest_url();
        s.public_key = signer_.public_key_text();
        s.current_version = "1.0.1";
        s.install_folder = install_;
        s.download_folder = root_.path() / "cache" / "updates";
        s.allow_loopback_http = true;
        // Limits of a few seconds keep a stalled transfer from holding up the test run. They leave
        // room for the 64 MiB downloads below, which have to finish within download_deadline.
        s.low_speed_window = std::chrono::seconds(2);
        s.check_deadline = std::chrono::seconds(4);
        s.download_deadline = std::chrono::seconds(20);
        return s;
    }

    // The service is a temporary here, so the updater is used after the caller's handle to its
    // service is gone. Settings that are refused record a test failure and give null; tests that
    // expect a refusal call make_update_service themselves.
    std::unique_ptr<update::Updater> updater(const UpdateServiceSettings& s) {
        auto made = make_update_service(s)->updater();
        EXPECT_TRUE(made) << made.error();
        return made ? std::move(*made) : nullptr;
    }
    std::unique_ptr<update::Updater> updater() { return updater(settings()); }

    // Publishes `version` with `package`, signed as `signed_as` says.
    void publish(const std::string& version, const std::string& package,
                 const std::string& signature, std::optional<std::uint64_t> size = {}) {
        // Manifest and package reply are set separately, so a test can call serve_package
        // afterwards to send something other than what the manifest describes. Unless `size` is
        // given, the manifest announces the package's true length.
        ManifestRelease release;
        release.version = version;
        release.url = server_.package_url();
        release.size = size.value_or(package.size());
        release.signature = signature;
        server_.publish(release);
        ScriptedReply reply;
        reply.body = package;
        server_.serve_package(std::move(reply));
    }
    // The ordinary acceptable release: right key, and a signed comment naming the same version as
    // the manifest.
    void publish_signed(const std::string& version, const std::string& package) {
        publish(version, package, signer_.sign(package, comment_for(version)));
    }

    // Check, then download and install what the check offered.
    std::expected<void, std::string> check_and_install(update::Updater& u,
                                                       const update::DownloadCallbacks& c = {}) {
        // One updater has to do both steps, because it installs only what its own check offered.
        // The result is an optional inside an expected: the first * takes the value, the second
        // the offer. error() is read only when the check failed, since the message is evaluated
        // only on failure.
        const auto offered = u.check();
        EXPECT_TRUE(offered && *offered) << (offered ? "nothing offered" : offered.error());
        // EXPECT_TRUE records the failure but carries on, so this return keeps the line below from
        // dereferencing an empty result.
        if (!offered || !*offered) {
            return std::unexpected("no offer");
        }
        return u.download_and_install(**offered, c);
    }

    bool installer_ran() const { return std::filesystem::exists(marker()); }
    std::filesystem::path marker() const { return install_ / "installed-marker"; }

    // Declaration order matters: install_ is initialised from root_.path(), so root_ has to come
    // first.
    testing_support::TempFolder root_;
    std::filesystem::path install_ = root_.path() / "opt" / "velmora";
    FakeUpdateServer server_;
    MinisignSigner signer_;
};

TEST_F(UpdateServiceTest, BadConfigurationGivesNoUpdater) {
    // Lambdas without captures convert to a plain function pointer, which keeps the table simple.
    // Each one spoils a single field of otherwise valid settings, so a refusal can be put down to
    // that field.
    struct Case {
        const char* name;
        void (*change)(UpdateServiceSettings&);
    };
    for (const Case& c : std::vector<Case>{
             {"public key cut short", [](UpdateServiceSettings& s) { s.public_key.resize(40); }},
             {"public key not base64", [](UpdateServiceSettings& s) { s.public_key[3] = '!'; }},
             {"empty public key", [](UpdateServiceSettings& s) { s.public_key.clear(); }},
             {"loopback http without the test switch",
              [](UpdateServiceSettings& s) { s.allow_loopback_http = false; }},
             {"http to another host",
              [](UpdateServiceSettings& s) { s.endpoint = "http://updates.example/m.json"; }},
             {"another scheme",
              [](UpdateServiceSettings& s) { s.endpoint = "file:///etc/passwd"; }},
             {"running version not numbers",
              [](UpdateServiceSettings& s) { s.current_version = "1.0.1-dev"; }},
         }) {
        SCOPED_TRACE(c.name);
        UpdateServiceSettings s = settings();
        c.change(s);
        EXPECT_FALSE(make_update_service(s)->updater());
    }
    // The refusals come from the settings alone, before anything is asked of the server.
    EXPECT_EQ(server_.manifest_requests(), 0u);
}

TEST_F(UpdateServiceTest, OffersOnlyAStrictlyNewerVersion) {
    // The running version is 1.0.1, so these are an equal version, a shorter one and two older
    // ones. Having nothing to offer is a success holding an empty optional, not an error, which is
    // why the result is asserted before its content is looked at.
    for (const char* version : {"1.0.1", "1.0", "1.0.0", "0.9.9"}) {
        SCOPED_TRACE(version);
        publish_signed(version, installer_script(version));
        const auto offered = updater()->check();
        ASSERT_TRUE(offered) << offered.error();
        EXPECT_FALSE(*offered);
    }
    EXPECT_EQ(server_.package_requests(), 0u);

    // "sig" is no real signature, yet this release is offered: the check does not verify the
    // package's signature, that happens when installing.
    ManifestRelease release{"1.0.2", server_.package_url(), 10, "sig"};
    // Text outside ASCII, to show that the notes come through the manifest unchanged.
    release.notes = "Brže prepoznavanje";
    release.pub_date = "2026-12-16T20:00:00Z";
    server_.publish(release);
    const auto offered = updater()->check();
    ASSERT_TRUE(offered && *offered);
    EXPECT_EQ((*offered)->version, "1.0.2");
    EXPECT_EQ((*offered)->download_url, server_.package_url());
    EXPECT_EQ((*offered)->release_notes, "Brže prepoznavanje");
    EXPECT_EQ((*offered)->publication_date, "2026-12-16T20:00:00Z");

    // The version is still 1.0.2 and so newer than the running one; the target alone keeps it from
    // being offered.
    release.notes.reset();
    release.target = "windows-x86_64";  // a release that does not ship for this system
    server_.publish(release);
    const auto elsewhere = updater()->check();
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(*elsewhere);
}

TEST_F(UpdateServiceTest, CheckFailuresClassifyByWhatFailed) {
    // The two variants below differ from this release only in the package address, so their
    // refusal cannot come from another field.
    const ManifestRelease good{"1.0.2", server_.package_url(), 10, "sig"};
    ManifestRelease plain_http_package = good;
    plain_http_package.url = "http://updates.example/velmora.sh";
    ManifestRelease ftp_package = good;
    ftp_package.url = "ftp://127.0.0.1/velmora.sh";
    struct Case {
        const char* name;
        std::string manifest;
        int status;
        UpdateErrorKind kind;
    };
    // An HTTP error status counts as a download failure, while a manifest that arrives but cannot
    // be accepted counts as a verification failure. The last two cases are well-formed manifests
    // refused for the scheme of the package address.
    for (const Case& c : std::vector<Case>{
             {"server error", "", 503, UpdateErrorKind::Download},
             {"not found", "", 404, UpdateErrorKind::Download},
             {"not JSON", "<html>", 200, UpdateErrorKind::Verification},
             {"plain http package", release_manifest_json(plain_http_package), 200,
              UpdateErrorKind::Verification},
             {"ftp package", release_manifest_json(ftp_package), 200,
              UpdateErrorKind::Verification},
         }) {
        SCOPED_TRACE(c.name);
        server_.publish_manifest(c.manifest, c.status);
        const auto offered = updater()->check();
        ASSERT_FALSE(offered);
        EXPECT_EQ(kind_of(offered.error()), c.kind) << offered.error();
    }

    // Nobody listens any more: a network error.
    UpdateServiceSettings s = settings();
    // The settings were taken before this stop, while the server behind their address was still
    // running. The connection is then refused outright, which has to be told apart from a server
    // that answers with an error status.
    server_.backend().stop();
    const auto unreachable = updater(s)->check();
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(kind_of(unreachable.error()), UpdateErrorKind::Network) << unreachable.error();
}

TEST_F(UpdateServiceTest, ServerThatNeverAnswersEndsTheCheckByItsOwnTimeOut) {
    server_.hold_manifest();
    UpdateServiceSettings s = settings();
    // Tighter than the fixture's two and four seconds. Either limit may end the check: the test
    // asks for the timeout kind, not for which of them fired.
    s.low_speed_window = std::chrono::seconds(1);
    s.check_deadline = std::chrono::seconds(2);
    const auto offered = updater(s)->check();
    ASSERT_FALSE(offered);
    EXPECT_EQ(kind_of(offered.error()), UpdateErrorKind::Timeout) << offered.error();
    EXPECT_EQ(server_.backend().held(), 1u);  // it did reach the server and wait there
}

// The server sends 4,000 bytes in pieces of 1,000, each only after the client has taken the
// one before, so every piece is one chunk.
TEST_F(UpdateServiceTest, ChunksReachTheCallbackAsTheyArriveWithTheAnnouncedTotal) {
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "Content-Length" : "chunked");
        // Without this the marker of the first round would still be there in the second and could
        // pass for its result.
        std::filesystem::remove(marker());
        const std::string package = installer_script("1.0.2", 0, 4000);
        // The exact size matters: 4,000 bytes in pieces of 1,000 give the four chunks compared
        // below.
        ASSERT_EQ(package.size(), 4000u);
        publish_signed("1.0.2", package);

        // Shared with the server's thread, which may still be in before_piece when a failed
        // assertion ends the test.
        struct Seen {
            // Guards all the fields below, which the download callbacks write and the server's
            // thread reads.
            std::mutex mutex;
            std::condition_variable arrived;
            std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
            int finished = 0;
            // How many chunks had been seen when the finished callback ran. A value of 4 shows
            // that it came after the last chunk and not somewhere in between.
            std::size_t chunks_at_finish = 0;
        };
        const auto seen = std::make_shared<Seen>();
        ScriptedReply reply;
        reply.body = package;
        reply.piece_size = 1000;
        reply.chunked = !announced;
        // Pieces count from 0: piece 0 waits for nothing, piece 2 until two chunks have been seen.
        // Without this wait several pieces could arrive together and be reported as one chunk. The
        // ten-second limit lets the test fail instead of hanging when a chunk does not come.
        reply.before_piece = [seen](std::size_t piece) {
            std::unique_lock lock(seen->mutex);
            seen->arrived.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return seen->chunks.size() >= piece; });
        };
        // Takes the place of the plain reply that publish_signed set up; the manifest stays as
        // published.
        server_.serve_package(reply);

        update::DownloadCallbacks callbacks;
        callbacks.on_chunk = [seen](std::size_t length, std::optional<std::uint64_t> total) {
            std::lock_guard lock(seen->mutex);
            seen->chunks.emplace_back(length, total);
            // Wakes the server's thread, which is holding back the next piece until this chunk has
            // been counted.
            seen->arrived.notify_all();
        };
        callbacks.on_download_finished = [seen] {
            std::lock_guard lock(seen->mutex);
            ++seen->finished;
            seen->chunks_at_finish = seen->chunks.size();
        };
        auto u = updater();
        const auto installed = check_and_install(*u, callbacks);
        ASSERT_TRUE(installed) << installed.error();

        // The manifest announces 4,000 bytes in both rounds, yet the chunked round expects no
        // total: the total given to the callback comes from the response's Content-Length and not
        // from the manifest.
        const std::optional<std::uint64_t> total =
            announced ? std::optional<std::uint64_t>(4000) : std::nullopt;
        std::lock_guard lock(seen->mutex);
        EXPECT_THAT(seen->chunks, ::testing::ElementsAre(std::pair{std::size_t{1000}, total},
                                                         std::pair{std::size_t{1000}, total},
                                                         std::pair{std::size_t{1000}, total},
                                                         std::pair{std::size_t{1000}, total}));
        EXPECT_EQ(seen->finished, 1);
        EXPECT_EQ(seen->chunks_at_finish, 4u);
        EXPECT_EQ(read_file(marker()), "# velmora 1.0.2 stand-in installer\n");
    }
    // Only this user can enter the folder the packages went through, and none is left there.
    const auto downloads = settings().download_folder;
    // The mask leaves the nine permission bits, so the comparison asks for exactly 0700 and
    // ignores special bits such as set-group-ID.
    EXPECT_EQ(std::filesystem::status(downloads).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(downloads));
}

TEST_F(UpdateServiceTest, StopRequestDuringTheDownloadAbandonsIt) {
    const std::string package = installer_script("1.0.2", 0, 3000);
    publish_signed("1.0.2", package);
    // Shared with the server's thread, which may outlive the test body.
    const auto stop = std::make_shared<std::stop_source>();
    ScriptedReply reply;
    reply.body = package;
    reply.piece_size = 1000;
    // The second piece goes out only once the stop has been asked for.
    reply.before_piece = [stop](std::size_t piece) {
        // Bounds the wait, so that a client which never asks for the stop cannot keep the server's
        // thread here for ever. Piece 0 skips the loop, since it is its arrival that triggers the
        // stop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (piece > 0 && !stop->stop_requested() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    server_.serve_package(reply);
    update::DownloadCallbacks callbacks;
    callbacks.on_chunk = [stop](std::size_t, std::optional<std::uint64_t>) {
        // Asked for from inside the callback, on the first chunk, while 2,000 of the 3,000 bytes
        // are still to come.
        stop->request_stop();
    };
    bool finished = false;
    callbacks.on_download_finished = [&] { finished = true; };

    auto u = updater();
    const auto offered = u->check();
    ASSERT_TRUE(offered && *offered);
    // Called directly because check_and_install passes no stop token.
    const auto installed = u->download_and_install(**offered, callbacks, stop->get_token());
    ASSERT_FALSE(installed);
    EXPECT_FALSE(finished);
    EXPECT_FALSE(installer_ran());
}

TEST_F(UpdateServiceTest, RefusedPackagesNeverRun) {
    const std::string package = installer_script("1.0.2");
    std::string tampered = package;
    // The replacement has the same length, so the tampered package still matches the size in the
    // manifest and only the signature can give it away. The search finds the last line and not
    // "exit 64", which does not contain "exit 0".
    tampered.replace(tampered.find("exit 0"), 6, "exit 1");
    // A second signer has a key pair of its own, so its signatures are well formed but do not
    // belong to the public key in the settings.
    const MinisignSigner stranger;
    // Signed correctly with the right key. The only sign of trouble is that the signed comment
    // says 1.0.0 while the manifest says 1.0.2, so without that comparison an old release could be
    // passed off as an update.
    const std::string older_package = installer_script("1.0.0");
    struct Case {
        const char* name;
        std::string served;
        std::string signature;
    };
    for (const Case& c : std::vector<Case>{
             {"tampered package", tampered, signer_.sign(package, comment_for("1.0.2"))},
             {"signed with another key", package, stranger.sign(package, comment_for("1.0.2"))},
             {"older signed package offered as newer", older_package,
              signer_.sign(older_package, comment_for("1.0.0"))},
             {"comment names another target", package,
              signer_.sign(package, "version:1.0.2 target:windows-x86_64")},
             {"minisign's default comment", package,
              signer_.sign(package, "timestamp:1765900000\tfile:velmora.sh\thashed")},
         }) {
        SCOPED_TRACE(c.name);
        // The manifest's size is taken from what is served, so no case here can be refused for its
        // length.
        publish("1.0.2", c.served, c.signature);
        auto u = updater();
        const auto installed = check_and_install(*u);
        ASSERT_FALSE(installed);
        EXPECT_EQ(kind_of(installed.error()), UpdateErrorKind::Verification) << installed.error();
        EXPECT_FALSE(installer_ran());
    }
}

TEST_F(UpdateServiceTest, IncompleteOrOversizedBodiesAreRecoverableAndNeverRun) {
    // Long enough that a break-off (announcing 1,000 bytes more than it sends) announces no
    // more than the manifest's size.
    const std::string package = installer_script("1.0.2", 0, 2000);
    const std::string signature = signer_.sign(package, comment_for("1.0.2"));
    struct Case {
        const char* name;
        std::string served;
        bool break_off;
        UpdateErrorKind kind;
    };
    // The manifest announces 2,000 bytes each time. The first body stops after 1,000 of the 2,000
    // its header promises, the second is a complete response of 100 bytes, and the third is 11
    // bytes too long at 2,011. Too little counts as a failed download, too much as a corrupted
    // file.
    for (const Case& c : std::vector<Case>{
             {"body broken off", package.substr(0, 1000), true, UpdateErrorKind::Download},
             {"shorter than announced", package.substr(0, 100), false, UpdateErrorKind::Download},
             {"longer than announced", package + "echo extra\n", false,
              UpdateErrorKind::CorruptedFile},
         }) {
        SCOPED_TRACE(c.name);
        // Publishes the full package with its valid signature, then the reply below replaces only
        // the body. The manifest therefore stays correct and the fault lies in the transfer alone.
        publish("1.0.2", package, signature);
        ScriptedReply reply;
        reply.body = c.served;
        reply.break_off_body = c.break_off;
        server_.serve_package(reply);
        auto u = updater();
        const auto installed = check_and_install(*u);
        ASSERT_FALSE(installed);
        EXPECT_EQ(kind_of(installed.error()), c.kind) << installed.error();
        EXPECT_TRUE(update::is_recoverable(kind_of(installed.error())));
        EXPECT_FALSE(installer_ran());
    }
}

// The manifest is not signed: the size it announces must not decide how much is fetched.
TEST_F(UpdateServiceTest, PackageAnnouncedPastTheCeilingIsRefusedBeforeAnyDownload) {
    ManifestRelease release{"1.0.2", server_.package_url(), kMaxPackageBytes + 1, "sig"};
    server_.publish(release);
    const auto refused = updater()->check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(kind_of(refused.error()), UpdateErrorKind::Verification) << refused.error();

    // The ceiling itself is still allowed: one byte more was refused above, and exactly
    // kMaxPackageBytes is offered.
    release.size = kMaxPackageBytes;
    server_.publish(release);
    const auto offered = updater()->check();
    ASSERT_TRUE(offered && *offered) << (offered ? "nothing offered" : offered.error());
    EXPECT_EQ(server_.package_requests(), 0u);
}

// A package server that sends without end: the bytes go to the package's file as they come,
// so memory stays at about a chunk, and the download ends at the announced size.
TEST_F(UpdateServiceTest, EndlessPackageGoesToItsFileNotIntoMemory) {
    // 64 MiB, or 67,108,864 bytes: large enough that holding the package in memory would stand out
    // clearly against the 16 MiB allowed below.
    constexpr std::uint64_t kAnnounced = std::uint64_t{64} << 20;
    fakes::HostileServer endless([](fakes::HostileServer::Connection& client) {
        const std::string piece(64 * 1024, '#');
        // No Content-Length is sent, so the client cannot tell from the header how much will come,
        // and the announced size is what has to end the download.
        if (client.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) {
            // send returns false once the client has closed the connection, which is what ends
            // this handler.
            while (client.send(piece)) {
            }
        }
    });
    server_.publish(ManifestRelease{"1.0.2", endless.url() + "/velmora.sh", kAnnounced, "sig"});
    auto u = updater();
    const auto offered = u->check();
    ASSERT_TRUE(offered && *offered) << (offered ? "nothing offered" : offered.error());
    std::uint64_t arrived = 0;
    update::DownloadCallbacks callbacks;
    callbacks.on_chunk = [&](std::size_t length, std::optional<std::uint64_t>) {
        arrived += length;
    };

    // The order matters: first lower the peak to what is resident now, then read that as the
    // baseline, then download. Otherwise a peak left by an earlier test would be counted as
    // growth.
    reset_peak_memory();
    const std::uint64_t before = memory_field("VmRSS:");
    const auto installed = u->download_and_install(**offered, callbacks);
    const std::uint64_t growth = memory_field("VmHWM:") - before;

    ASSERT_FALSE(installed);
    EXPECT_EQ(kind_of(installed.error()), UpdateErrorKind::CorruptedFile) << installed.error();
    // Shows that much of the package really arrived. A download that broke off at once would also
    // keep memory low and prove nothing.
    EXPECT_GT(arrived, kAnnounced / 2);
    EXPECT_LT(growth, std::uint64_t{16} << 20)
        << "peak memory grew by " << (growth >> 20) << " MiB while " << (arrived >> 20)
        << " MiB arrived";
    EXPECT_FALSE(installer_ran());
    const auto downloads = settings().download_folder;
    // The folder may never have been created, but if it was, the partial file must be gone from
    // it.
    EXPECT_TRUE(!std::filesystem::exists(downloads) || std::filesystem::is_empty(downloads));
}

// A 64 MiB package signed as `minisign -S` signs by default (its hash, "ED"): the file is hashed
// as it is read back, so verification adds about a piece to memory, not the package. The
// package server sends slices of the one copy the test holds, so the server adds nothing.
TEST_F(UpdateServiceTest, PrehashedPackageIsVerifiedWithoutHoldingItInMemory) {
    constexpr std::size_t kSize = std::size_t{64} << 20;
    // Made before the baseline is read, so these 64 MiB are not counted as growth. It is also
    // declared before the server that refers to it, and so outlives that server.
    const std::string package = installer_script("1.0.2", 0, kSize);
    fakes::HostileServer package_server([&](fakes::HostileServer::Connection& client) {
        // substr on a view copies nothing, whereas on the string it would allocate each slice and
        // add to the memory being measured.
        const std::string_view bytes = package;
        if (!client.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                         "\r\nConnection: close\r\n\r\n")) {
            return;
        }
        constexpr std::size_t kSlice = 256 * 1024;
        // 64 MiB in slices of 256 KiB makes 256 sends. The handler gives up at the first one that
        // fails, which happens when the client has gone.
        for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
            if (!client.send(bytes.substr(at, kSlice))) {
                return;
            }
        }
    });
    server_.publish(ManifestRelease{"1.0.2", package_server.url() + "/velmora.sh", kSize,
                                    signer_.sign(package, comment_for("1.0.2"))});
    auto u = updater();
    const auto offered = u->check();
    ASSERT_TRUE(offered && *offered) << (offered ? "nothing offered" : offered.error());

    reset_peak_memory();
    const std::uint64_t before = memory_field("VmRSS:");
    const auto installed = u->download_and_install(**offered, {});
    const std::uint64_t growth = memory_field("VmHWM:") - before;

    ASSERT_TRUE(installed) << installed.error();
    // The memory figure counts only if the whole path was taken, through verification to the
    // installer's run.
    EXPECT_TRUE(installer_ran());
    EXPECT_LT(growth, std::uint64_t{16} << 20)
        << "peak memory grew by " << (growth >> 20) << " MiB for a package of " << (kSize >> 20)
        << " MiB";
}

TEST_F(UpdateServiceTest, FailingInstallerIsAnInstallationError) {
    publish_signed("1.0.2", installer_script("1.0.2", 3));
    auto u = updater();
    const auto installed = check_and_install(*u);
    ASSERT_FALSE(installed);
    EXPECT_EQ(kind_of(installed.error()), UpdateErrorKind::Installation) << installed.error();
}

TEST_F(UpdateServiceTest, InstallsOnlyWhatThisUpdatersCheckOffered) {
    publish_signed("1.0.2", installer_script("1.0.2"));
    // Names the very release that is published, but this updater has made no check, so it has no
    // offer to match it with.
    const update::OfferedUpdate made_up{"1.0.2", server_.package_url(), {}, {}};
    EXPECT_FALSE(updater()->download_and_install(made_up, {}));

    auto u = updater();
    ASSERT_TRUE(u->check());
    // Here the updater has made a check and the version agrees; only the address differs.
    // Comparing versions alone would let a caller choose where the package comes from.
    const update::OfferedUpdate elsewhere{"1.0.2", "http://127.0.0.1:9/other.sh", {}, {}};
    EXPECT_FALSE(u->download_and_install(elsewhere, {}));
    EXPECT_EQ(server_.package_requests(), 0u);
    EXPECT_FALSE(installer_ran());
}

// Makes a folder unwritable for this process for the object's lifetime: a mode without write
// permission, or, for root (whom modes do not stop), the immutable attribute.
class UnwritableFolder {
  public:
    explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        if (::geteuid() != 0) {
            made_ = ::chmod(folder_.c_str(), 0555) == 0;
            return;
        }
        // Opening for reading is enough, since the attribute is changed through ioctl on the
        // descriptor.
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // The steps run left to right and stop at the first failure. The flag is added to the ones
        // just read, so the folder's other attributes are kept. On a file system without such
        // attributes made_ stays false.
        made_ = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        // Tells the destructor which of the two changes to undo.
        immutable_ = made_;
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Has to run before the fixture's temporary folder is cleared away, as the contents of an
    // unwritable folder cannot be removed. A local object in the test body ensures this, because
    // it goes before the fixture does.
    ~UnwritableFolder() {
        if (!immutable_) {
            ::chmod(folder_.c_str(), 0755);
            return;
        }
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // A copy would make the folder writable again when it is destroyed, while the first object
    // still counts on it being unwritable.
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    // Tests ask this first and skip when it is false, since an install into a folder that stayed
    // writable would say nothing about permissions.
    bool made() const { return made_; }

  private:
    std::filesystem::path folder_;
    bool made_ = false;
    bool immutable_ = false;
};

TEST_F(UpdateServiceTest, UnwritableInstallFolderIsAPermissionErrorAndNothingChanges) {
    publish_signed("1.0.2", installer_script("1.0.2"));
    // The empty name stands for the install folder itself; the other is a folder deeper down,
    // which shows that the check looks below the top level.
    for (const char* folder : {"", "share/applications"}) {
        SCOPED_TRACE(std::string("unwritable: ") + folder);
        // Lives for one round of the loop, so the first folder is writable again before the second
        // is tried.
        const UnwritableFolder unwritable(install_ / folder);
        if (!unwritable.made()) {
            GTEST_SKIP() << "this file system cannot make a folder unwritable for root";
        }
        auto u = updater();
        const auto installed = check_and_install(*u);
        ASSERT_FALSE(installed);
        EXPECT_EQ(kind_of(installed.error()), UpdateErrorKind::Permission) << installed.error();
    }
    // The permission problem is found before the package is fetched, so the user does not wait for
    // a download that cannot be installed.
    EXPECT_EQ(server_.package_requests(), 0u);
    EXPECT_FALSE(installer_ran());
    EXPECT_EQ(read_file(install_ / "bin" / "velmora"), "#!/bin/sh\n");
}

// The program may live in the user's home (~/bin/velmora, prefix = home): only what the
// installer writes into is checked, not everything else that lies there.
TEST_F(UpdateServiceTest, HomeLikePrefixWithUnrelatedUnwritableFoldersInstalls) {
    // Lies under the prefix but outside bin and share. A check that walked the whole prefix would
    // stop at it and refuse the update.
    write_file(install_ / "Documents" / "private" / "notes.txt", "mine", false);
    publish_signed("1.0.2", installer_script("1.0.2"));
    const UnwritableFolder unwritable(install_ / "Documents" / "private");
    if (!unwritable.made()) {
        GTEST_SKIP() << "this file system cannot make a folder unwritable for root";
    }
    auto u = updater();
    const auto installed = check_and_install(*u);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(installer_ran());
}

// The installer's tar or mv reports the full disk on its standard error, in English whatever
// the user's language.
TEST_F(UpdateServiceTest, FullDiskWhileUnpackingIsADiskSpaceError) {
    // Two different texts for the same kind: a full file system and a used-up quota.
    for (const char* complaint : {"tar: ./bin/velmora: Cannot write: No space left on device",
                                  "mv: cannot move './share': Disk quota exceeded"}) {
        SCOPED_TRACE(complaint);
        // The script exits with 65 and prints no complaint unless LC_ALL is C. A service that left
        // the user's language in place would thus not get the disk space kind, and the test would
        // fail.
        const std::string package =
            "#!/bin/sh\n# velmora 1.0.2 stand-in installer\n"
            "[ \"$LC_ALL\" = C ] || exit 65\n"
            "echo \"" +
            std::string(complaint) + "\" >&2\nexit 2\n";
        publish_signed("1.0.2", package);
        auto u = updater();
        const auto installed = check_and_install(*u);
        ASSERT_FALSE(installed);
        EXPECT_EQ(kind_of(installed.error()), UpdateErrorKind::DiskSpace) << installed.error();
    }
}

// Debian's minisign signs (and checks our test signer's signatures); the whole service takes
// its key and signature file as they come from the tool.
TEST_F(UpdateServiceTest, PackageSignedByTheMinisignToolInstalls) {
    ASSERT_EQ(::access("/usr/bin/minisign", X_OK), 0)
        << "minisign is not installed (scripts/setup installs it)";
    const auto folder = root_.path() / "minisign";
    std::filesystem::create_directories(folder);
    // Quoted because the path goes through the shell in the commands below.
    const std::string quoted = "'" + folder.string() + "'";
    // Gives the status of std::system, which is 0 when the tool succeeded. The tool's output is
    // dropped.
    const auto run = [](const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str());
    };
    // -W makes a secret key without a password; otherwise the tool would stop to ask for one.
    ASSERT_EQ(run("minisign -G -W -p " + quoted + "/key.pub -s " + quoted + "/key.sec"), 0);
    const std::string package = installer_script("1.0.2");
    write_file(folder / "velmora.sh", package, false);

    // The same package is signed in both formats the tool can write, and the service has to accept
    // each. The second signature replaces the first in velmora.sh.minisig.
    for (const char* legacy : {"", "-l"}) {
        SCOPED_TRACE(*legacy != '\0' ? "legacy (Ed)" : "prehashed (ED)");
        std::filesystem::remove(marker());
        ASSERT_EQ(run("minisign -S " + std::string(legacy) + " -s " + quoted + "/key.sec -m " +
                      quoted + "/velmora.sh -t '" + comment_for("1.0.2") + "'"),
                  0);
        UpdateServiceSettings s = settings();
        s.public_key = read_file(folder / "key.pub");  // the whole file, comment line included
        publish("1.0.2", package, read_file(folder / "velmora.sh.minisig"));
        auto u = updater(s);
        const auto installed = check_and_install(*u);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_TRUE(installer_ran());
    }

    // And the tool accepts what the test signer makes, so the two agree on the format.
    write_file(folder / "ours.minisig", signer_.sign(package, comment_for("1.0.2")), false);
    EXPECT_EQ(run("minisign -V -P " + signer_.public_key_text() + " -x " + quoted +
                  "/ours.minisig -m " + quoted + "/velmora.sh"),
              0);
}

TEST_F(UpdateServiceTest, RelaunchExecsTheInstalledProgramWithTheSameArguments) {
    const auto seen = root_.path() / "relaunched-with";
    write_file(install_ / "bin" / "velmora",
               "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + seen.string() + "'\n", true);
    // Deliberately not the installed program's path: the relaunch has to start what lies in the
    // install folder, whatever name the running program was started under.
    std::string program = "/somewhere/else/velmora";
    std::string first = "--update-endpoint=http://127.0.0.1:1/m.json";
    std::string second = "two words";
    // exec needs the list to end in a null pointer, but the span passed below has length 3 and
    // leaves it out. The pointers lead into the three strings above, which therefore have to stay
    // alive and unchanged.
    const std::vector<char*> arguments{program.data(), first.data(), second.data(), nullptr};

    const auto service = make_update_service(settings());
    // With nothing scheduled the call reports success and returns. Had it executed the program
    // here, it would have replaced the test itself.
    ASSERT_TRUE(service->exec_relaunch_if_scheduled({arguments.data(), 3}));  // not scheduled
    service->schedule_relaunch();
    // A successful exec does not return, so it is tried in a child process while the parent stays
    // to look at the result.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Reaching the next line means that exec failed. _exit then leaves without running
        // destructors or exit handlers, which would otherwise clear away the parent's temporary
        // folder; 99 sets this apart from the script's own 0.
        static_cast<void>(service->exec_relaunch_if_scheduled({arguments.data(), 3}));
        ::_exit(99);  // exec failed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The script ends each argument with "|", so the borders show: "two words" has to arrive as
    // one argument, and $0 has to be the path in the install folder and not
    // /somewhere/else/velmora.
    EXPECT_EQ(read_file(seen),
              (install_ / "bin" / "velmora").string() + "|" + first + "|" + second + "|");
}

}  // namespace
}  // namespace velmora::platform
