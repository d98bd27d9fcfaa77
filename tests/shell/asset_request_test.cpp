/*
 * Tests the way from a request path to decompressed bytes and a MIME type, on small tables filled
 * by the brotli helper. resolve_asset_request is checked with its whole chain of fallbacks, its
 * debug log and its failure when the chain runs out; get_asset, percent_decode and mime_type_for
 * are then checked alone, so a fault in one step can be told from a fault in the chain.
 */
#include "shell/assets/asset_request.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "shell/brotli_fixture.h"

namespace velmora::shell::assets {
namespace {

using testing::as_text;
using testing::brotli;

// A small site: the page, one script, one stylesheet, an "about" page, a folder page and a
// corrupt entry.
class AssetRequestTest : public ::testing::Test {
  protected:
    const std::vector<std::uint8_t> page_ = brotli("<!doctype html><p>page</p>");
    const std::vector<std::uint8_t> script_ = brotli("console.log('bundle');");
    const std::vector<std::uint8_t> style_ = brotli("body{margin:2px}");
    const std::vector<std::uint8_t> about_ = brotli("<p>about</p>");
    const std::vector<std::uint8_t> docs_ = brotli("<p>docs</p>");
    // Not made by the encoder; the tests need its decoding to fail.
    const std::vector<std::uint8_t> corrupt_{0x1b, 0xff, 0x00, 0x13, 0x37};
    // Built from the vectors above, so it must stay declared after them: members are initialised
    // in order of declaration.
    const std::vector<EmbeddedAsset> entries_{
        {"/assets/index-Ab12Cd34.css", style_},
        {"/index.html", page_},
        {"/assets/index-Xy98Zw76.js", script_},
        {"/about.html", about_},
        {"/docs/index.html", docs_},
        {"/assets/broken.js", corrupt_},
    };
    AssetTable table() const { return entries_; }
};

// A query is cut off and escapes are decoded before the lookup. `/docs` finds neither docs nor
// docs.html, then docs/index.html answers. The MIME type belongs to the file served, not to the
// name asked for, so `/logo.png` comes back as text/html.
TEST_F(AssetRequestTest, ResolvesPathsToFilesAndMimeTypes) {
    struct Case {
        std::string_view request;
        std::string_view body;
        std::string_view mime;
    };
    const Case cases[] = {
        {"/", "<!doctype html><p>page</p>", "text/html"},
        {"", "<!doctype html><p>page</p>", "text/html"},
        {"/index.html", "<!doctype html><p>page</p>", "text/html"},
        {"/index.html?window=help", "<!doctype html><p>page</p>", "text/html"},
        {"/assets/index-Xy98Zw76.js", "console.log('bundle');", "text/javascript"},
        {"/assets/index-Ab12Cd34.css", "body{margin:2px}", "text/css"},
        {"/assets/index%2DXy98Zw76.js", "console.log('bundle');", "text/javascript"},
        {"/about", "<p>about</p>", "text/html"},
        {"/docs", "<p>docs</p>", "text/html"},
        // Not in the table: the page answers, with the page's type.
        {"/logo.png", "<!doctype html><p>page</p>", "text/html"},
        {"/INDEX.HTML", "<!doctype html><p>page</p>", "text/html"},
        {"/assets/%zz.js", "<!doctype html><p>page</p>", "text/html"},
        // A corrupt entry counts as absent.
        {"/assets/broken.js", "<!doctype html><p>page</p>", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        auto served = resolve_asset_request(table(), c.request);
        ASSERT_TRUE(served.has_value()) << served.error();
        EXPECT_EQ(as_text(served->bytes), c.body);
        EXPECT_EQ(served->mime_type, c.mime);
    }
}

TEST_F(AssetRequestTest, LogsEachFallbackAtDebug) {
    // Must exist before the request, or its messages would be missed.
    logging::LogCapture capture;
    // One request has to leave three messages, one for each fallback in turn.
    ASSERT_TRUE(resolve_asset_request(table(), "/logo.png"));
    EXPECT_TRUE(
        capture.has(spdlog::level::debug, "Asset `logo.png` not found; fallback to logo.png.html"));
    EXPECT_TRUE(capture.has(spdlog::level::debug,
                            "Asset `logo.png` not found; fallback to logo.png/index.html"));
    EXPECT_TRUE(
        capture.has(spdlog::level::debug, "Asset `logo.png` not found; fallback to index.html"));
}

TEST(AssetRequest, FailsOnlyWhenThePageItselfIsMissing) {
    const auto script = testing::brotli("x");
    const std::vector<EmbeddedAsset> entries{{"/app.js", script}};
    // This table has no index.html, so the chain runs out; the error gives the path without its
    // leading slash.
    auto missing = resolve_asset_request(entries, "/other.js");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "asset not found: other.js");
    EXPECT_TRUE(resolve_asset_request(entries, "/app.js").has_value());
}

// get_asset has no fallbacks: a wrong case or a bare folder finds nothing.
TEST(AssetLookup, NormalisesSlashesButNeverFoldsCase) {
    const auto body = testing::brotli("js");
    const std::vector<EmbeddedAsset> entries{{"/assets/app.js", body}};
    EXPECT_TRUE(get_asset(entries, "/assets/app.js"));
    EXPECT_TRUE(get_asset(entries, "assets/app.js"));
    EXPECT_TRUE(get_asset(entries, "\\assets\\app.js"));
    EXPECT_FALSE(get_asset(entries, "/assets/App.js"));
    EXPECT_FALSE(get_asset(entries, "/assets/"));
}

TEST(PercentDecode, DecodesEscapesAndRefusesMalformedOnes) {
    EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
    // Escapes give bytes, not characters: two of them make up one UTF-8 letter.
    EXPECT_EQ(percent_decode("/%C4%8D"), "/\xC4\x8D");  // č
    EXPECT_EQ(percent_decode("/plain"), "/plain");
    // A malformed escape refuses the whole text instead of being passed through.
    EXPECT_EQ(percent_decode("/bad%2"), std::nullopt);
    EXPECT_EQ(percent_decode("/bad%g1"), std::nullopt);
    EXPECT_EQ(percent_decode("%"), std::nullopt);
}

TEST(MimeType, FollowsTheExtension) {
    EXPECT_EQ(mime_type_for("/index.html"), "text/html");
    EXPECT_EQ(mime_type_for("/assets/index-BOjhiLKP.js"), "text/javascript");
    EXPECT_EQ(mime_type_for("/assets/index-PUeHksQr.css"), "text/css");
    EXPECT_EQ(mime_type_for("/icon.svg"), "image/svg+xml");
    // The dot here is in a folder name and must not count as an extension.
    EXPECT_EQ(mime_type_for("/v1.2/file"), "application/octet-stream");
    EXPECT_EQ(mime_type_for("/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace velmora::shell::assets
