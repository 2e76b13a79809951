// The overlay panel inside the application delegate: which new-window requests make it, the
// page's "overlay…" commands reaching it, and no quitting while it exists.

#include "FakeAppPlatform.h"
#include "FakeOverlayPanels.h"
#include "platform/FakeSchemeTask.h"
#include "shell/AppDelegate.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kirvo {
namespace {

// Launches an AppDelegate on a fake platform and sends new-window requests through
// createWebView(). A request yields a child view when it comes from the main view and names the
// overlay page under the resources folder; the refused ones return null and leave quitting
// allowed. The close command then travels from receive() to the panel, and its report comes back
// as a script run in the main view.
TEST(OverlayDelegate, OnlyTheMainViewsRequestForTheOverlayPageMakesThePanel) {
    std::FILE* file = std::tmpfile();
    LineWriter out(fileno(file));
    test::FakeFileOpener opener;
    AppServices services{out, opener};
    services.resourceDirectory = "/res";
    AppDelegate delegate(LaunchConfig{}, std::move(services));
    test::FakePanels panels;
    test::FakeAppPlatform platform;
    platform.panels = &panels;
    delegate.didFinishLaunching(platform);
    ASSERT_TRUE(platform.setup);
    EXPECT_EQ(platform.setup->scriptBlockList, std::vector<std::string>{"kirvo-app://local/res/web/overlay.html*"});

    const WebViewRef main = platform.view.ref();
    // The address of a local serves as a view reference that cannot equal the main view's.
    int stranger = 0;
    // The URL is right here and the asking view is wrong; the next two requests have the right
    // view but a wrong page or folder.
    EXPECT_EQ(delegate.createWebView(&stranger, "kirvo-app://local/res/web/overlay.html#n"), nullptr);
    EXPECT_EQ(delegate.createWebView(main, "kirvo-app://local/res/web/ppm.html"), nullptr);
    EXPECT_EQ(delegate.createWebView(main, "kirvo-app://local/elsewhere/web/overlay.html"), nullptr);
    EXPECT_TRUE(delegate.shouldTerminateAfterLastWindowClosed());

    const WebViewRef child = delegate.createWebView(main, "kirvo-app://local/res/web/overlay.html#n");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child, panels.last->child());
    // Closing the main window must not end the application while the panel exists.
    EXPECT_FALSE(delegate.shouldTerminateAfterLastWindowClosed());
    for (const auto& gate : delegate.schemeGates()) EXPECT_EQ(gate->overlayChild(), child);

    // The page's command, through the privileged gate, ends the panel and reports it.
    delegate.receive(
        main, PageMessage{true, "kirvo-app://local/res/web/index.html", R"({"type":"native","cmd":"overlayClose"})"});
    EXPECT_EQ(panels.closes, 1);
    EXPECT_TRUE(delegate.shouldTerminateAfterLastWindowClosed());
    ASSERT_FALSE(platform.view.scripts.empty());
    EXPECT_NE(platform.view.scripts.back().find(R"(__kirvoOverlayEvent.apply(null, [{"event":"closed"}]))"),
              std::string::npos)
        << platform.view.scripts.back();
    std::fclose(file);
}

} // namespace
} // namespace kirvo
