/*
 * Compares what build_app_context returns with literal values for the identity, the updater, the
 * windows and the default icon. Each test builds a context of its own, so none depends on another,
 * and an intended change of configuration must be repeated here.
 */
#include <gtest/gtest.h>

#include "app/app_config.h"

namespace velmora::app {
namespace {

TEST(AppContext, IdentityAndUpdaterSettings) {
    const auto context = build_app_context();
    EXPECT_EQ(context.identity.product_name, "Velmora");
    EXPECT_EQ(context.identity.version, "1.0.1");
    EXPECT_EQ(context.identity.identifier, "com.halvorn.app");
    EXPECT_TRUE(context.updater.active);
    EXPECT_FALSE(context.updater.dialog);
    ASSERT_EQ(context.updater.endpoints.size(), 1u);
    EXPECT_TRUE(context.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(context.updater.endpoints[0].ends_with("/updates/manifest.json"));
    EXPECT_EQ(context.updater.endpoints[0].find('{'), std::string::npos);
    // Only the length of the key is pinned, not its content.
    EXPECT_EQ(context.updater.pubkey.size(), 56u);
}

TEST(AppContext, FourWindowsInOrderWithTheirSizesAndFlags) {
    const auto context = build_app_context();
    struct Expected {
        std::string_view label;
        std::string_view url;
        std::uint32_t width;
        std::uint32_t height;
        bool visible;
    };
    const Expected expected[] = {
        {"overlay", "index.html", 196, 106, true},
        {"help", "index.html?window=help", 386, 256, false},
        {"recording-status", "index.html?window=recording-status", 142, 53, false},
        {"settings", "index.html?window=settings", 586, 786, false},
    };
    // The loop indexes both lists up to 4, so a shorter window list has to end the test here.
    ASSERT_EQ(context.windows.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& window = context.windows[i];
        SCOPED_TRACE(window.label);
        EXPECT_EQ(window.label, expected[i].label);
        EXPECT_EQ(window.url, expected[i].url);
        EXPECT_EQ(window.width, expected[i].width);
        EXPECT_EQ(window.height, expected[i].height);
        EXPECT_EQ(window.visible, expected[i].visible);
        EXPECT_FALSE(window.decorations);
        EXPECT_TRUE(window.transparent);
        EXPECT_TRUE(window.always_on_top);
        EXPECT_TRUE(window.skip_taskbar);
        EXPECT_FALSE(window.resizable);
        // Only the first window, the overlay, carries a start position; the others must leave it
        // unset.
        EXPECT_EQ(window.initial_position.has_value(), i == 0);
    }
    EXPECT_EQ(context.windows[0].initial_position, (shell::Position{-1, -1}));
}

TEST(AppContext, DefaultIconIsA32By32RgbaImage) {
    const auto icon = build_app_context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 * 32 pixels of four bytes make 4096; the assertion guards the indexing below.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Transparent corners, an opaque centre.
    EXPECT_EQ(icon.rgba[3], 0);
    // Row 16, column 16 is pixel 528, whose alpha byte is at 528 * 4 + 3 = 2115.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 0xff);
}

}  // namespace
}  // namespace velmora::app
