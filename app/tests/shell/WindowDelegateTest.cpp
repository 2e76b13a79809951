// The delegate's windows over fake layers: secondary windows made once and shown again, dialogs
// answered or shown, links for the browser, media grants, and the two window commands arriving
// through the page bridge.

#include "FakeAppPlatform.h"
#include "FakeOverlayPanels.h"
#include "FakeWindowLayers.h"
#include "platform/FakeSchemeTask.h"
#include "shell/AppDelegate.h"
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace kirvo {
namespace {

// Runs a real delegate over fakes that record what they are asked to do. Each test calls launch()
// first, since the delegate does not exist before it; the tests then act as the page or the user
// and read the fakes.
struct WindowsFixture : testing::Test {
    void launch(std::vector<std::string> args = {}) {
        AppServices services{out, opener};
        services.resourceDirectory = "/res";
        delegate = std::make_unique<AppDelegate>(parseCommandLine(args).config, std::move(services));
        // The fakes must be in place before didFinishLaunching(), which is handed the platform
        // that carries them.
        platform.panels = &panels;
        platform.layers = {&secondary, &dialogs, &links, &floating, &sizer};
        delegate->didFinishLaunching(platform);
    }
    void post(const std::string& body) {
        // Posts under the main page's address; a message from another page has to be built by
        // hand, as the window command test does.
        delegate->receive(main(), PageMessage{true, "kirvo-app://local/res/web/index.html", body});
    }
    WebViewRef main() const { return platform.view.ref(); }
    std::string lines() const {
        std::string text(65536, '\0');
        // pread() at offset 0 leaves the file position alone, so reading the log does not disturb
        // where the next line is written. The resize drops the unused padding.
        text.resize(static_cast<std::size_t>(::pread(fileno(file), text.data(), text.size(), 0)));
        return text;
    }
    ~WindowsFixture() override {
        // The delegate goes first, while the log file it writes to is still open.
        delegate.reset();
        std::fclose(file);
    }

    // Must stay above the writer, which takes this file's descriptor when it is constructed.
    std::FILE* file = std::tmpfile();
    LineWriter out{fileno(file)};
    test::FakeFileOpener opener;
    test::FakePanels panels;
    test::FakeSecondaryHost secondary;
    test::FakeDialogs dialogs;
    test::FakeUriOpener links;
    test::FakeFloatHost floating;
    test::FakeSizer sizer;
    test::FakeAppPlatform platform;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(WindowsFixture, EachSecondaryWindowIsMadeOnceAndShownAgainWithoutANewView) {
    launch();
    // A non-null result means a new view was made for the page; null means no new view, even when
    // an existing window was brought up instead.
    const WebViewRef peak = delegate->createWebView(main(), "kirvo-app://local/res/web/ppm.html");
    ASSERT_NE(peak, nullptr);
    ASSERT_EQ(secondary.looks.size(), 1u);
    EXPECT_EQ(secondary.looks[0].title, "KIRVO Meter · True Peak");
    EXPECT_EQ(secondary.looks[0].content, (OverlayRect{240, 240, 560, 340}));
    EXPECT_FALSE(secondary.looks[0].minimizable);
    EXPECT_FALSE(secondary.looks[0].navigationPolicy);
    EXPECT_EQ(secondary.openers[0], main());
    EXPECT_EQ(secondary.made[0]->presented, 1);

    // Asked again (also after the user closed it, and without a URL): shown, no new view.
    secondary.made[0]->shown = false;
    EXPECT_EQ(delegate->createWebView(main(), "kirvo-app://local/res/web/ppm.html"), nullptr);
    EXPECT_EQ(delegate->createWebView(main(), ""), nullptr);
    EXPECT_EQ(secondary.looks.size(), 1u);
    // One presentation from the creation and one from each of the two repeated requests, the one
    // with an empty URL included.
    EXPECT_EQ(secondary.made[0]->presented, 3);
    EXPECT_TRUE(secondary.made[0]->shown);

    // The guide, from the True Peak page too.
    const WebViewRef guide = delegate->createWebView(peak, "kirvo-app://local/res/web/manual.html#top");
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(secondary.looks.back().title, "KIRVO Meter · User Guide");
    EXPECT_EQ(secondary.looks.back().content, (OverlayRect{200, 120, 980, 820}));
    EXPECT_TRUE(secondary.looks.back().minimizable);
    EXPECT_TRUE(secondary.looks.back().navigationPolicy);
    // The fragment plays no part in recognising the guide: it was opened with #top and is found
    // again without it.
    EXPECT_EQ(delegate->createWebView(main(), "kirvo-app://local/res/web/manual.html"), nullptr);
    EXPECT_EQ(secondary.looks.size(), 2u);

    // The overlay page from the True Peak view is no panel: it shows the True Peak window.
    EXPECT_EQ(delegate->createWebView(peak, "kirvo-app://local/res/web/overlay.html"), nullptr);
    EXPECT_EQ(panels.last, nullptr);
    // The same address asked for by the main view does make a panel, so the outcome depends on who
    // asks.
    EXPECT_NE(delegate->createWebView(main(), "kirvo-app://local/res/web/overlay.html"), nullptr);
    EXPECT_NE(panels.last, nullptr);
}

TEST_F(WindowsFixture, DialogsAreShownOnTheAskingWindowAndAnswerWhatTheUserChose) {
    launch();
    std::vector<ScriptDialogAnswer> answers;
    // Collects answers in the order they arrive, so the indexes below match the order in which the
    // dialogs are finished.
    const auto keep = [&answers](ScriptDialogAnswer a) { answers.push_back(std::move(a)); };
    delegate->scriptDialog(main(), ScriptDialogKind::prompt, "Name?", "Untitled", keep);
    delegate->scriptDialog(main(), ScriptDialogKind::confirm, "Sure?", "ignored", keep);
    // The fakes are switched off step by step to walk through the fallback: the asking window,
    // then the main window, then the application when there is no main window either.
    dialogs.viewHasWindow = false;
    delegate->scriptDialog(nullptr, ScriptDialogKind::alert, "Hi", "", keep);
    dialogs.mainExists = false;
    delegate->scriptDialog(nullptr, ScriptDialogKind::prompt, "Again?", "", keep);
    ASSERT_EQ(dialogs.shown.size(), 4u);
    EXPECT_TRUE(answers.empty()); // nothing answers before the user does

    const auto& prompt = dialogs.shown[0];
    EXPECT_EQ(prompt.text.title, "KIRVO Meter");
    EXPECT_EQ(prompt.text.message, "Name?");
    EXPECT_EQ(prompt.text.defaultText, "Untitled");
    EXPECT_TRUE(prompt.text.hasCancel);
    EXPECT_EQ(prompt.anchor, DialogAnchor::askingWindow);
    EXPECT_EQ(prompt.asking, main());
    // The default text is passed on for a prompt but dropped for a confirm, which has no field to
    // fill.
    EXPECT_EQ(dialogs.shown[1].text.defaultText, "");
    EXPECT_FALSE(dialogs.shown[2].text.hasCancel);
    EXPECT_EQ(dialogs.shown[2].anchor, DialogAnchor::mainWindow);
    EXPECT_EQ(dialogs.shown[3].anchor, DialogAnchor::application);

    // Text comes back only from an accepted prompt. The confirm is accepted without text, and the
    // cancelled prompt loses what was typed.
    dialogs.shown[0].done(true, "Mix 3");
    dialogs.shown[1].done(true, "");
    dialogs.shown[2].done(true, "");
    dialogs.shown[3].done(false, "typed");
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], (ScriptDialogAnswer{true, "Mix 3"}));
    EXPECT_EQ(answers[1], (ScriptDialogAnswer{true, std::nullopt}));
    EXPECT_EQ(answers[3], (ScriptDialogAnswer{false, std::nullopt})); // Cancel: null
}

TEST_F(WindowsFixture, UnattendedRunsAnswerDialogsAtOnceAndOpenNoBrowser) {
    // The --present argument is what makes this run unattended.
    launch({"--present", "{}"});
    std::vector<ScriptDialogAnswer> answers;
    for (auto kind :
         {ScriptDialogKind::alert, ScriptDialogKind::confirm, ScriptDialogKind::prompt, ScriptDialogKind::beforeUnload})
        delegate->scriptDialog(main(), kind, "m", "d", [&answers](ScriptDialogAnswer a) { answers.push_back(a); });
    EXPECT_TRUE(dialogs.shown.empty());
    // Alert, confirm and prompt are answered as not accepted, but beforeUnload is accepted, so a
    // page cannot hold up leaving when nobody is there to answer.
    EXPECT_EQ(answers, (std::vector<ScriptDialogAnswer>{{false, {}}, {false, {}}, {false, {}}, {true, {}}}));

    // The verdict is the same as in an attended run; what differs is that the link is logged and
    // not handed to the opener.
    EXPECT_EQ(delegate->decideNavigation(main(), "https://example.org/a", true), NavigationVerdict::openInBrowser);
    EXPECT_TRUE(links.opened.empty());
    EXPECT_NE(lines().find(R"("msg":"link for the browser: https://example.org/a")"), std::string::npos) << lines();
}

TEST_F(WindowsFixture, LinksGoToTheBrowserAndTheOverlayChildKeepsItsPage) {
    launch();
    EXPECT_EQ(delegate->decideNavigation(main(), "https://example.org/a", true), NavigationVerdict::openInBrowser);
    // With false as the last argument the outside address is cancelled outright and nothing is
    // opened, so the list still holds just the first link.
    EXPECT_EQ(delegate->decideNavigation(main(), "https://example.org/b", false), NavigationVerdict::cancel);
    EXPECT_EQ(links.opened, std::vector<std::string>{"https://example.org/a"});
    EXPECT_EQ(delegate->decideNavigation(main(), "kirvo-app://local/res/web/index.html", false),
              NavigationVerdict::allow);

    const WebViewRef child = delegate->createWebView(main(), "kirvo-app://local/res/web/overlay.html");
    ASSERT_NE(child, nullptr);
    // The child may move within its own page, here to a fragment. Another page of the app is
    // cancelled, and so is an outside link that the main view would have sent to the browser.
    EXPECT_EQ(delegate->decideNavigation(child, "kirvo-app://local/res/web/overlay.html#x", false),
              NavigationVerdict::allow);
    EXPECT_EQ(delegate->decideNavigation(child, "kirvo-app://local/res/web/index.html", true),
              NavigationVerdict::cancel);
    EXPECT_EQ(delegate->decideNavigation(child, "https://example.org/c", true), NavigationVerdict::cancel);
    EXPECT_EQ(links.opened.size(), 1u);

    // The grant depends on the address of the page: the app's own page gets it, an outside one
    // does not.
    EXPECT_TRUE(delegate->allowsMediaCapture("kirvo-app://local/res/web/index.html"));
    EXPECT_FALSE(delegate->allowsMediaCapture("https://example.org/"));
}

TEST_F(WindowsFixture, WindowCommandsReachFloatModeAndTheFrameOnlyFromTheMainPage) {
    launch();
    // The last two numbers act as the smallest size. The 400 by 300 asked for below is raised to
    // 980 by 620, while the window's origin stays at 100, 80.
    sizer.geometry = MainWindowGeometry{{0, 30, 1920, 1050}, {100, 80, 1440, 900}, 0, 0, 980, 620};
    post(R"({"type":"native","cmd":"windowFloat","mode":"always"})");
    EXPECT_EQ(floating.floating, true);
    post(R"({"type":"native","cmd":"boardPresetWindowSize","width":400,"height":300})");
    EXPECT_EQ(sizer.frames, (std::vector<OverlayRect>{{100, 80, 980, 620}}));
    // No window to size (or full screen): nothing.
    sizer.geometry.reset();
    post(R"({"type":"native","cmd":"boardPresetWindowSize","width":1200,"height":700})");
    // Still the one frame from before: without a geometry the command is dropped, even though 1200
    // by 700 is above the minimum.
    EXPECT_EQ(sizer.frames.size(), 1u);

    // From another document the commands are refused.
    delegate->receive(main(), PageMessage{true, "kirvo-app://local/res/web/ppm.html",
                                          R"({"type":"native","cmd":"windowFloat","mode":"off"})"});
    // Floating was turned on by the earlier "always", so a refused "off" must leave it true.
    EXPECT_EQ(floating.floating, true);

    post(R"({"type":"native","cmd":"windowFloat","mode":"daw"})");
    // This mode needs an observer while it is active. willTerminate() has to remove it, which is
    // why the count is checked on both sides of the call.
    EXPECT_EQ(floating.observers(), 1);
    delegate->willTerminate();
    EXPECT_EQ(floating.observers(), 0);
}

} // namespace
} // namespace kirvo
