/*
 * Pins down the error kinds and the classifier that turns a service's free text into one of them.
 * The first test walks a table with each kind's prefix, category, retry flag and user text; the
 * others feed texts to classify_update_error and check the kind and the untouched message. The two
 * belong together: the chosen kind decides whether an operation is retried and which Serbian text
 * the user sees, so a changed keyword or row order changes both.
 */
#include "update/update_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/update_error_classifier.h"
#include "update/update_user_message.h"

namespace velmora::update {
namespace {

using Kind = UpdateErrorKind;

// The expected properties of one kind. The prefix includes the colon and the trailing space,
// because display() is compared with the prefix directly followed by the message.
struct KindRow {
    Kind kind;
    const char* display_prefix;
    const char* category;
    bool recoverable;
    const char* user_message;
};

// The Serbian texts written with escapes, so an editor cannot swap a letter for a look-alike.
const std::vector<KindRow> kKinds = {
    {Kind::Network, "Network error: ", "network", true,
     "Gre\u0161ka mre\u017ee. Proverite internetsku vezu i poku\u0161ajte ponovo."},
    {Kind::Download, "Download error: ", "download", true,
     "Gre\u0161ka pri preuzimanju a\u017euriranja. Poku\u0161ajte ponovo kasnije."},
    {Kind::Installation, "Installation error: ", "installation", false,
     "Gre\u0161ka pri instalaciji a\u017euriranja. Restartujte aplikaciju i poku\u0161ajte "
     "ponovo."},
    {Kind::Verification, "Verification error: ", "verification", false,
     "Gre\u0161ka pri verifikaciji a\u017euriranja. A\u017euriranje mo\u017eda nije bezbedno."},
    {Kind::Timeout, "Timeout error: ", "timeout", true,
     "Vreme za a\u017euriranje je isteklo. Proverite internetsku vezu."},
    {Kind::Permission, "Permission error: ", "permission", false,
     "Nedovoljna dozvola za instalaciju. Pokrenite aplikaciju kao administrator."},
    {Kind::DiskSpace, "Disk space error: ", "disk_space", false,
     "Nedovoljno prostora na disku za a\u017euriranje."},
    {Kind::CorruptedFile, "Corrupted file error: ", "corrupted_file", true,
     "Preuzeto a\u017euriranje je o\u0161te\u0107eno. Poku\u0161ajte ponovo."},
    {Kind::General, "General error: ", "general", false,
     "Neo\u010dekivana gre\u0161ka pri a\u017euriranju. Poku\u0161ajte ponovo kasnije."},
};

TEST(UpdateErrorKinds, DisplayCategoryRecoverableAndUserMessagePerKind) {
    for (const auto& row : kKinds) {
        const UpdateError error{row.kind, "x y"};
        // Names the kind in a failure report, since the assertions are the same for each row.
        SCOPED_TRACE(row.category);
        EXPECT_EQ(error.display(), std::string(row.display_prefix) + "x y");
        EXPECT_EQ(category_name(row.kind), row.category);
        EXPECT_EQ(is_recoverable(row.kind), row.recoverable);
        EXPECT_EQ(update_error_user_message(error), row.user_message);
        // The message plays no part in the user message.
        EXPECT_EQ(update_error_user_message(UpdateError{row.kind, "anything else"}),
                  row.user_message);
    }
    // An empty message still leaves the whole prefix, trailing space included.
    EXPECT_EQ(UpdateError(Kind::General, "").display(), "General error: ");
}

// A service text and the kind it must be given; the text is also the expected message.
struct ClassifierRow {
    std::string text;
    Kind kind;
};

TEST(ClassifyUpdateError, FirstMatchingKeywordRowDecidesAndTheTextStaysUnchanged) {
    const std::vector<ClassifierRow> rows = {
        // every keyword of every row
        {"network unreachable", Kind::Network},
        {"Connection refused by 127.0.0.1", Kind::Network},
        {"failed to resolve host (DNS)", Kind::Network},
        {"download stopped at 40%", Kind::Download},
        {"failed to fetch the release manifest", Kind::Download},
        {"could not install the package", Kind::Installation},
        {"cannot determine where to extract the package to", Kind::Installation},
        {"signature does not match", Kind::Verification},
        {"unable to verify the package", Kind::Verification},
        {"the package format is invalid", Kind::Verification},
        {"request timeout", Kind::Timeout},
        {"permission refused for /opt/velmora", Kind::Permission},
        {"Access Denied", Kind::Permission},
        {"no space left", Kind::DiskSpace},
        {"the disk is full", Kind::DiskSpace},
        {"package is corrupt", Kind::CorruptedFile},
        {"checksum mismatch", Kind::CorruptedFile},
        // row order: the earlier row wins
        {"download failed: network is down", Kind::Network},
        {"fetch of the installer failed", Kind::Download},
        {"invalid install folder", Kind::Installation},
        {"signature timeout", Kind::Verification},
        {"timeout while writing to disk", Kind::Timeout},
        {"permission denied: no space", Kind::Permission},
        {"disk checksum", Kind::DiskSpace},
        // plain substrings, no word boundaries
        {"unknown namespace in manifest", Kind::DiskSpace},
        {"reinstallation needed", Kind::Installation},
        // near misses fall through to General
        {"verification", Kind::General},
        {"operation timed out", Kind::General},
        {"access is denied", Kind::General},
        {"", Kind::General},
        {"something else", Kind::General},
        // full Unicode lower-casing: the Kelvin sign is a "k", a dotted capital I is no "i"
        {"DIS\u212A FULL", Kind::DiskSpace},
        {"\u0130NSTALL failed", Kind::General},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto error = classify_update_error(row.text);
        EXPECT_EQ(error.kind, row.kind);
        // Lower-casing serves the search only; the message must keep the bytes the service sent.
        EXPECT_EQ(error.message, row.text);
    }
}

// "Connection RESET" matches the keyword "connection" whatever its case, yet is shown as it was
// written. In the second text "fetch" alone is enough for Download.
TEST(ClassifyUpdateError, DisplayKeepsTheServiceTextsCase) {
    const auto error = classify_update_error("Connection RESET by peer");
    EXPECT_EQ(error.display(), "Network error: Connection RESET by peer");
    EXPECT_EQ(classify_update_error("Failed to fetch manifest").display(),
              "Download error: Failed to fetch manifest");
}

}  // namespace
}  // namespace velmora::update
