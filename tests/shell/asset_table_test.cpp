// The asset table compiled into the program against the files it was packed from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>

#include "assets/embedded_assets.h"
#include "shell/assets/asset_request.h"
#include "shell/assets/brotli_stream.h"
#include "shell/brotli_fixture.h"

namespace velmora::shell::assets {
namespace {

// A file that cannot be opened reads as an empty string, so callers have to check the path or the
// content themselves.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The record file holds the folder's path and nothing else; it is used untrimmed, so a line end
// would become part of the path.
std::filesystem::path packed_folder() {
    return std::filesystem::path(read_file(VELMORA_ASSET_SOURCE_RECORD));
}

TEST(EmbeddedAssets, EveryEntryRoundTripsByteIdentical) {
    const auto folder = packed_folder();
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    const auto table = velmora::assets::embedded_assets();
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    // Equal counts plus a matching file for each entry mean that no file was left out, as long as
    // no path is in the table twice.
    ASSERT_EQ(table.size(), files);
    bool saw_large = false;
    for (const auto& entry : table) {
        SCOPED_TRACE(std::string(entry.path));
        // The leading slash has to go: joining a folder with an absolute path would drop the
        // folder.
        const auto original = read_file(folder / std::string(entry.path.substr(1)));
        const auto decoded = get_asset(table, entry.path);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(testing::as_text(*decoded), original);
        saw_large = saw_large || original.size() > 4096;
    }
    if (folder.filename() != "placeholder") {
        EXPECT_TRUE(saw_large) << "the script bundle is far larger than one 4 KiB block";
    }
}

// The page, one script and one stylesheet: the page refers to both, nothing is split out.
TEST(EmbeddedAssets, HoldOnePageOneScriptAndOneStylesheet) {
    if (packed_folder().filename() == "placeholder") {
        GTEST_SKIP() << "the web interface was not built; the placeholder page is packed";
    }
    const auto table = velmora::assets::embedded_assets();
    // With three entries, a second script would push out the stylesheet or the page, and one of
    // the checks below would fail.
    ASSERT_EQ(table.size(), 3u);
    const std::regex script(R"(/assets/index-[A-Za-z0-9_-]+\.js)");
    const std::regex style(R"(/assets/index-[A-Za-z0-9_-]+\.css)");
    std::string script_path;
    std::string style_path;
    for (const auto& entry : table) {
        const std::string path(entry.path);
        if (std::regex_match(path, script)) {
            script_path = path;
        } else if (std::regex_match(path, style)) {
            style_path = path;
        } else {
            EXPECT_EQ(path, "/index.html");
        }
    }
    ASSERT_FALSE(script_path.empty());
    ASSERT_FALSE(style_path.empty());
    const auto page = resolve_asset_request(table, "/index.html?window=settings");
    ASSERT_TRUE(page);
    const auto html = testing::as_text(page->bytes);
    // The quotes make the whole attribute value match, not just the start of a longer one.
    EXPECT_NE(html.find("src=\"" + script_path + "\""), std::string::npos) << html;
    EXPECT_NE(html.find("href=\"" + style_path + "\""), std::string::npos) << html;
    // The type also shows that the script itself answered, since the fallback page would be
    // text/html.
    EXPECT_EQ(resolve_asset_request(table, script_path)->mime_type, "text/javascript");
    EXPECT_EQ(resolve_asset_request(table, style_path)->mime_type, "text/css");
}

TEST(BrotliStream, DecodesLargeStreamsAndRefusesBrokenOnes) {
    // Incompressible bytes make a stream much longer than one 4 KiB block on both sides.
    std::mt19937 random(7);
    // The fixed seed gives the same 307,200 bytes on each run.
    std::string text(300 * 1024, '\0');
    for (auto& c : text) {
        c = static_cast<char>(random());
    }
    const auto stream = testing::brotli(text);
    ASSERT_GT(stream.size(), 4096u * 10);
    const auto decoded = decompress_brotli(stream);
    ASSERT_TRUE(decoded.has_value());
    // Compared as a bool so that a failure does not print both long texts.
    EXPECT_TRUE(testing::as_text(*decoded) == text);

    auto truncated = stream;
    // Half a stream must be an error, not a shorter result.
    truncated.resize(stream.size() / 2);
    EXPECT_FALSE(decompress_brotli(truncated).has_value());
    auto trailing = stream;
    trailing.push_back(0x42);
    EXPECT_FALSE(decompress_brotli(trailing).has_value());
    // No input is an error, while the stream of an empty text below is valid and decodes to
    // nothing.
    EXPECT_FALSE(decompress_brotli({}).has_value());

    const auto empty = testing::brotli("");
    ASSERT_TRUE(decompress_brotli(empty).has_value());
    EXPECT_TRUE(decompress_brotli(empty)->empty());
}

}  // namespace
}  // namespace velmora::shell::assets
