/*
 * Operates the plug-in's editor on a real processor and compares what its controls show with what
 * the processor stores. A probe hands out the controls; the tests select, type and click through
 * them, or call commitName and timerCallback directly, and read the outcome from the labels and
 * from settings(). Work finished on other threads is awaited with waitUntil, and with pumpUntil
 * where the message loop has to run as well. Environment variables keep the names file and the
 * desktop entries in a temporary folder, and they are set before a test builds its processor.
 */
#include "ProcessorFixture.h"
#include "RerovevEditor.h"
#include "RerovevRoomHostLauncher.h"
#include "WindowManagerAtoms.h"
#include "unix/DetachedProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// The editor's controls, for the tests.
struct KirvoRerovevEditorProbe {
    // Held by reference, so the editor has to outlive the probe. A temporary probe is enough for a
    // single lookup, because the control it returns belongs to the editor.
    KirvoRerovevEditor& e;
    juce::Label& status() { return e.status_; }
    juce::Label& format() { return e.format_; }
    juce::Label& values() { return e.values_; }
    juce::Label& live() { return e.live_; }
    juce::Label& resetLine() { return e.resetLine_; }
    juce::Label& busFormatCaption() { return e.busFormatCaption_; }
    juce::ComboBox& busFormat() { return e.busFormat_; }
    juce::ComboBox& inputOrder() { return e.inputOrder_; }
    juce::ComboBox& role() { return e.role_; }
    juce::TextEditor& stemName() { return e.stemName_; }
    KirvoRerovevEditor::StemNameBox& stemNames() { return e.stemNames_; }
    juce::TextButton& reset() { return e.reset_; }
    juce::TextButton& roomHost() { return e.roomHost_; }
};

namespace {

namespace fs = std::filesystem;

// The window manager's atoms exist before JUCE opens a display (a test display has no manager).
struct WindowManagerAtomsEnvironment : ::testing::Environment {
    std::unique_ptr<kirvo::test::WindowManagerAtoms> atoms;
    void SetUp() override {
        // Without a display the pointer stays null, and the tests that need no window can still
        // run.
        if (std::getenv("DISPLAY") != nullptr) atoms = std::make_unique<kirvo::test::WindowManagerAtoms>();
    }
};
// GoogleTest takes ownership of the object, so nothing here deletes it. Initialising a
// namespace-scope variable registers it before the tests run, and its SetUp precedes the first
// fixture, which starts JUCE.
[[maybe_unused]] auto* const kAtoms = ::testing::AddGlobalTestEnvironment(new WindowManagerAtomsEnvironment);
using namespace kirvo::test;

// Text colours the tests expect, as ARGB with full opacity: a standby status, the ordinary status
// and the line for a sent reset.
const juce::Colour kStandby{0xffffbd59};
const juce::Colour kCaption{0xffb9c9d2};
const juce::Colour kTeal{0xff3acdb8};

juce::Colour textColour(juce::Label& label) {
    return label.findColour(juce::Label::textColourId);
}

// Runs the message loop until `done` (the launcher answers there).
template <typename Done>
bool pumpUntil(Done&& done) {
    // The tests run on the message thread, so plain waiting would hold back the very callbacks
    // being waited for. Each poll therefore dispatches messages for 5 ms before it asks again.
    return waitUntil([&] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        return done();
    });
}

class RerovevEditor : public ProcessorTest {
protected:
    TempDirectory user;

    void SetUp() override {
        // The names file and the launcher's desktop entries live in folders of this test only.
        ::setenv("XDG_CONFIG_HOME", (user.path + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (user.path + "/data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (user.path + "/system").c_str(), 1);
    }
    // Spelled out here and not taken from the code under test, so that a changed location shows up
    // as a failure.
    std::string namesFile() const { return user.path + "/config/KIRVO/Meter/Stem Names.txt"; }
};

TEST_F(RerovevEditor, LayoutFollowsTheChannelCount) {
    struct Case {
        const char* what;
        S set;
        int height;
        bool busFormat, inputOrder;
        const char* format;
    };
    // Nine channels get neither selector, so the rows do not simply grow with the count. The extra
    // row at 12 channels explains the height: 348 + 34 = 382.
    const Case cases[] = {
        {"stereo", S::stereo(), 348, false, false, "2 CH  \xC2\xB7  48000 Hz"},
        {"9 channels", S::discreteChannels(9), 348, false, false, "9 CH  \xC2\xB7  48000 Hz"},
        {"7.1", S::create7point1(), 348, true, false, "8 CH  \xC2\xB7  48000 Hz"},
        {"7.1.4", S::create7point1point4(), 382, true, true, "12 CH  \xC2\xB7  48000 Hz"},
    };
    for (const auto& c : cases) {
        auto p = make(c.set, 48000.0);
        KirvoRerovevEditor editor(*p);
        KirvoRerovevEditorProbe probe{editor};
        EXPECT_EQ(editor.getWidth(), 440) << c.what;
        EXPECT_EQ(editor.getHeight(), c.height) << c.what;
        EXPECT_EQ(probe.busFormat().isVisible(), c.busFormat) << c.what;
        EXPECT_EQ(probe.busFormatCaption().isVisible(), c.busFormat) << c.what;
        EXPECT_EQ(probe.inputOrder().isVisible(), c.inputOrder) << c.what;
        // The input order row moves the controls below it by 34 pixels, so at 12 channels reset
        // sits at 213 and the live line at 347.
        const int d = c.inputOrder ? 34 : 0;
        EXPECT_EQ(probe.reset().getY(), 179 + d) << c.what;
        EXPECT_EQ(probe.live().getY(), 313 + d) << c.what;
        EXPECT_EQ(probe.format().getText().toStdString(), c.format) << c.what;
        EXPECT_EQ(probe.status().getText(), "LOCAL PCM READY") << c.what;
    }

    // Only the two 8-channel formats besides the host layout are offered at 8 channels.
    auto eight = make(S::create7point1(), 48000.0);
    KirvoRerovevEditor editor(*eight);
    KirvoRerovevEditorProbe probe{editor};
    juce::StringArray enabled;
    // Item ids start at 1 while getItemText takes a zero-based index, hence id - 1.
    for (int id = 1; id <= 8; ++id)
        if (probe.busFormat().isItemEnabled(id)) enabled.add(probe.busFormat().getItemText(id - 1));
    EXPECT_EQ(enabled, juce::StringArray({"Host layout", "7.1", "5.1.2"}));
}

TEST_F(RerovevEditor, StatusLinesOfTheBrokersAnswer) {
    std::vector<std::unique_ptr<KirvoRerovevProcessor>> instances;
    // All instances stay alive in the vector, since a destroyed one would give its slot back and
    // the seventeenth would no longer meet the limit of 16.
    for (int i = 0; i < 17; ++i) instances.push_back(make(S::stereo(), 48000.0));

    KirvoRerovevEditor last(*instances.back());
    EXPECT_EQ(KirvoRerovevEditorProbe{last}.status().getText(), "SOURCE LIMIT REACHED");

    // Every instance prefers Master: one is elected, the others stand by.
    int standby = 0;
    // Which instance was elected is not assumed. Counting 15 on standby among the 16 registered
    // ones leaves exactly one Master.
    for (int i = 0; i < 16; ++i) {
        KirvoRerovevEditor editor(*instances[static_cast<std::size_t>(i)]);
        auto& status = KirvoRerovevEditorProbe{editor}.status();
        // The middle dot is outside ASCII, so the text needs fromUTF8; JUCE's plain char
        // constructor expects ASCII.
        if (status.getText() == juce::String::fromUTF8("STANDBY MASTER \xC2\xB7 ACTING AS STEM")) {
            ++standby;
            EXPECT_EQ(textColour(status), kStandby);
        } else {
            EXPECT_EQ(status.getText(), "LOCAL PCM READY");
            EXPECT_EQ(textColour(status), kCaption);
        }
    }
    EXPECT_EQ(standby, 15);
}

TEST_F(RerovevEditor, StemNamesFromTheFieldAndTheList) {
    auto p = make(S::stereo(), 48000.0);
    KirvoRerovevEditor editor(*p);
    KirvoRerovevEditorProbe probe{editor};
    EXPECT_FALSE(probe.stemName().isEnabled()) << "a Master has no stem name";
    EXPECT_FALSE(probe.stemNames().isEnabled());
    // The synchronous notification runs the change handler before the call returns, so the checks
    // can follow directly. Id 2 is stored as role 1, one less than the id.
    probe.role().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(p->settings().role, 1);
    EXPECT_TRUE(probe.stemName().isEnabled());
    EXPECT_EQ(probe.stemNames().getNumItems(), 12);

    // These names are valid for the stem and keep the typed case after trimming, so " dialog " is
    // stored as dialog. They are only kept out of the file. Passing false to setText sends no
    // change message, which leaves the commit to commitName.
    for (const char* builtIn : {"Dialog", " dialog ", "master"}) {
        probe.stemName().setText(builtIn, false);
        editor.commitName();
        EXPECT_EQ(p->settings().stemName, juce::String(builtIn).trim()) << builtIn;
    }
    EXPECT_FALSE(fs::exists(namesFile())) << "built-in names and Master are not recorded";

    probe.stemName().setText("  Crowd ", false);
    editor.commitName();
    EXPECT_EQ(p->settings().stemName, "Crowd");
    EXPECT_EQ(probe.stemName().getText(), "Crowd");
    std::ifstream in(namesFile());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Crowd\n");
    // Refreshing the list adds the recorded name behind the 12 built-in items, as the thirteenth
    // item at index 12.
    editor.refreshStemNames();
    ASSERT_EQ(probe.stemNames().getNumItems(), 13);
    EXPECT_EQ(probe.stemNames().getItemText(12), "Crowd");

    // One character above the limit of 28: the setting stays and the field is put back to it.
    probe.stemName().setText(juce::String::repeatedString("x", 29), false);
    editor.commitName();
    EXPECT_EQ(probe.stemName().getText(), "Crowd") << "a refused name is replaced by the current one";

    probe.stemNames().setSelectedId(6, juce::sendNotificationSync);
    EXPECT_EQ(p->settings().stemName, "Music");
    EXPECT_EQ(probe.stemName().getText(), "Music");
    // JUCE reports no change when the selected id is set again, so clearing the selection lets the
    // same name be picked twice in a row.
    EXPECT_EQ(probe.stemNames().getSelectedId(), 0) << "the list is a menu";
}

TEST_F(RerovevEditor, ConfirmedMasterShowsTheProgrammeAndSendsTheReset) {
    Connected c;
    c.connect(make(S::stereo(), 48000.0, c.authority.directory()));
    auto& p = *c.processor;
    // The source id has to be the processor's own for the values to be shown. The null i becomes a
    // dash, 3.26 is rounded to 3.3, and 125.9 seconds become 2:05 with the fraction cut off.
    c.authority.answer("M", ScriptedAuthority::fixed(R"({"sourceId":")" + p.sourceId() +
                                                     R"(","measured":true,"i":null,"lra":3.26,"truePeakDb":-1,)"
                                                     R"("m":-20,"s":-21.5,"seconds":125.9,"paused":true})"));
    // The editor is built only after both facts have arrived, so its constructor alone must fill
    // the labels; no timer tick precedes the checks below.
    ASSERT_TRUE(waitUntil([&] {
        const auto s = p.settings();
        return s.authorityMaster && s.programmeJson.contains("measured");
    }));
    KirvoRerovevEditor editor(p);
    KirvoRerovevEditorProbe probe{editor};
    EXPECT_TRUE(probe.values().isVisible());
    EXPECT_EQ(probe.values().getText(), juce::String::fromUTF8("I \xE2\x80\x94   LRA 3.3 LU   TP -1.0 dBTP"));
    EXPECT_EQ(probe.live().getText(), "M -20.0 LUFS   S -21.5 LUFS   TIME 2:05   PAUSED");
    EXPECT_FALSE(probe.resetLine().isVisible());

    ASSERT_TRUE(probe.reset().isEnabled());
    probe.reset().triggerClick();
    // triggerClick only posts the click, so the loop has to run before anything happens. Calling
    // timerCallback by hand refreshes the line without waiting for the editor's timer.
    ASSERT_TRUE(pumpUntil([&] {
        editor.timerCallback();
        return probe.resetLine().isVisible();
    }));
    EXPECT_EQ(probe.resetLine().getText(), "ROOM RESET SENT");
    EXPECT_EQ(textColour(probe.resetLine()), kTeal);

    // These values are marked as measured but belong to another source, so the editor must drop
    // the previous numbers and show none.
    c.authority.answer("M", ScriptedAuthority::fixed(R"({"sourceId":"rerovev:other","measured":true})"));
    ASSERT_TRUE(waitUntil([&] { return p.settings().programmeJson.contains("other"); }));
    editor.timerCallback();
    EXPECT_EQ(probe.values().getText(), "NO MEASUREMENT");
    EXPECT_EQ(probe.live().getText(), "");
}

TEST_F(RerovevEditor, RoomHostUnavailableWithoutTheApplication) {
    // With an executable at the install path the click would start the real application. Otherwise
    // the search finds nothing, since the folders named in SetUp hold no entries.
    if (kirvo::platform::executableFile(meterInstallPath())) GTEST_SKIP() << "the application is installed here";
    auto p = make(S::stereo(), 48000.0);
    KirvoRerovevEditor editor(*p);
    KirvoRerovevEditorProbe probe{editor};
    probe.roomHost().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return probe.roomHost().getButtonText() == "UNAVAILABLE"; }));
    // The button is enabled again after the failure, so another attempt remains possible.
    EXPECT_TRUE(probe.roomHost().isEnabled());
    EXPECT_EQ(probe.roomHost().getTooltip(), "A compatible KIRVO Meter Mac app is required to open Room Host.");
}

TEST_F(RerovevEditor, RoomHostLauncherCompletesOnTheMessageThread) {
    const fs::path out = fs::path(user.path) / "argv.txt";
    const fs::path stub = fs::path(user.path) / "kirvo-meter";
    std::ofstream(stub) << "#!/bin/sh\necho \"$@\" > '" << out.string() << ".part' && mv '" << out.string()
                        << ".part' '" << out.string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
    // The stub takes the place of the install path and no entry folders are given, so it is the
    // only candidate.
    const kirvo::rerovev::RoomHostPlaces places{stub.string(), {}};

    std::vector<bool> answers;
    // The callback refers to local variables, so the test must not end before it has run; the
    // pumpUntil below sees to that.
    openRerovevRoomHost(places, [&](bool opened) {
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        answers.push_back(opened);
    });
    EXPECT_TRUE(answers.empty()) << "a started launch answers later, on the message thread";
    ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{true});
    // The answer reports the start and not the script's work, so the output file needs a wait of
    // its own.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(out); }));
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "--connect-room-host");
}

} // namespace

// On a display of its own (the test runs again under xvfb-run): keyboard focus needs a real window.
TEST_F(RerovevEditor, DisplayTypingSurvivesTheRefreshUntilFocusLeaves) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    auto p = make(S::stereo(), 48000.0);
    // A new instance is a Master, whose name field is disabled and could not take the focus.
    ASSERT_TRUE(p->changeRole(1));
    KirvoRerovevEditor editor(*p);
    KirvoRerovevEditorProbe probe{editor};
    editor.addToDesktop(0);
    editor.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] {
        // The focus is requested again on each poll, because a window that has just been shown may
        // not be able to take it yet.
        probe.stemName().grabKeyboardFocus();
        return probe.stemName().hasKeyboardFocus(true);
    }));
    probe.stemName().setText("Crowd Walla", false);
    // Runs the periodic refresh by hand. The stored name is still Stem 1, so an unguarded refresh
    // would overwrite the text being typed.
    editor.timerCallback();
    EXPECT_EQ(probe.stemName().getText(), "Crowd Walla") << "the refresh leaves a focused field alone";
    EXPECT_EQ(p->settings().stemName, "Stem 1");

    // Moving the focus to another control makes the field lose it; the commit is awaited with the
    // loop running.
    probe.role().grabKeyboardFocus();
    EXPECT_TRUE(pumpUntil([&] { return p->settings().stemName == "Crowd Walla"; }))
        << "losing the focus commits the name";
    editor.removeFromDesktop();
}
