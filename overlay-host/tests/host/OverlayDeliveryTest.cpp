// The host's page calls on a fake page and panel: coalescing, the arguments and their identities,
// the completion's panel order, and the status byte.

#include "HostFakes.h"
#include "host/OverlayPageCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kirvo::overlay {
namespace {
using namespace test;

// A display of source and epoch, with a scene of the revision (0: none) and a history of serial.
ExternalOverlayDisplay display(std::uint64_t source, std::uint64_t epoch, std::uint64_t sceneRevision,
                               const char* historySerial = nullptr) {
    ExternalOverlayDisplay d;
    d.source = source;
    d.epoch = epoch;
    if (sceneRevision)
        d.scene = std::make_shared<ExternalOverlayScene>(sceneRevision, std::string_view("{\"version\":1}"));
    auto frame = std::make_shared<ExternalOverlayFrame>();
    frame->sequence = "1";
    d.frame = frame;
    if (historySerial) {
        auto history = std::make_shared<ExternalOverlayHistory>();
        history->serial = historySerial;
        d.history = history;
    }
    d.viewActions["resetRtaMax"] = {"3", "rta"};
    return d;
}

const std::string& arg(const OverlayPageCall& call, std::string_view name) {
    const auto at = std::find(kPageArgumentNames.begin(), kPageArgumentNames.end(), name);
    return call.arguments[static_cast<std::size_t>(at - kPageArgumentNames.begin())];
}

struct Loaded : Launched {
    Loaded() {
        EXPECT_TRUE(host->launch());
        host->pageLoaded();
    }
    const OverlayPageCall& last() const { return fakes->calls.back(); }
};

TEST(OverlayDelivery, CallsCoalesceAndWaitForTheirCompletion) {
    Loaded l;
    EXPECT_TRUE(l.fakes->calls.empty()); // nothing to show yet: the page is not behind
    l.post(display(1, 1, 0));
    l.post(display(1, 1, 4));
    l.fakes->runPosted();
    ASSERT_EQ(l.fakes->calls.size(), 1u); // two posts, one drain, one call
    EXPECT_EQ(l.last().sceneID, "1:4");

    l.show(display(1, 1, 5)); // while the call is out: only the revision rises
    l.show(display(1, 1, 6));
    EXPECT_EQ(l.fakes->calls.size(), 1u);
    l.fakes->answer("true");
    ASSERT_EQ(l.fakes->calls.size(), 2u); // one more call with the newest state
    EXPECT_EQ(l.last().sceneID, "1:6");
    l.fakes->answer("true");
    EXPECT_EQ(l.fakes->calls.size(), 2u);

    Launched early; // a page not loaded yet gets the current state once it is
    ASSERT_TRUE(early.host->launch());
    early.show(display(2, 1, 1));
    EXPECT_TRUE(early.fakes->calls.empty());
    early.host->pageLoaded();
    ASSERT_EQ(early.fakes->calls.size(), 1u);
    EXPECT_EQ(early.fakes->calls.back().sceneID, "2:1");
}

TEST(OverlayDelivery, ArgumentsAndIdentities) {
    struct Step {
        const char* name;
        ExternalOverlayDisplay shown;
        const char* answer;
        // Expected texts of some arguments.
        std::vector<std::pair<std::string_view, std::string>> args;
    };
    const std::string scene = "\"{\\\"version\\\":1}\"";
    // One host through the steps: each shows a display, checks its call, then answers it.
    const Step steps[] = {
        {"no scene: N:0, no document, epoch 0 is null",
         display(3, 0, 0, "2"),
         "true",
         {{"sceneID", "\"3:0\""}, {"document", "null"}, {"sourceEpoch", "null"}, {"history", "{"}}},
        {"an accepted history is not sent again; the frame and view actions always are",
         display(3, 0, 0, "2"),
         "true",
         {{"history", "null"},
          {"frame", "{"},
          {"viewActions", "{\"resetRtaMax\":{\"serial\":\"3\",\"view\":\"rta\"}}"}}},
        {"a refused scene", display(3, 5, 7, "2"), "false", {{"document", scene}, {"sourceEpoch", "\"5\""}}},
        {"is offered again", display(3, 5, 7, "2"), "error: thrown", {{"document", scene}}},
        {"until accepted", display(3, 5, 7, "2"), "true", {{"document", scene}}},
        {"then not", display(3, 5, 7, "2"), "true", {{"document", "null"}, {"history", "null"}}},
        {"serial 2 again after an epoch change", display(3, 9, 7, "2"), "true", {{"history", "{"}}},
        {"a new source resends every document",
         display(4, 9, 7, "2"),
         "true",
         {{"sceneID", "\"4:7\""}, {"document", scene}, {"history", "{"}}},
    };
    Loaded l;
    for (const Step& s : steps) {
        l.show(s.shown);
        ASSERT_EQ(l.fakes->pending.size(), 1u) << s.name;
        for (const auto& [name, text] : s.args) {
            const std::string& got = arg(l.last(), name);
            if (text == "{")
                EXPECT_TRUE(got.starts_with("{")) << s.name << ": " << name << " = " << got;
            else
                EXPECT_EQ(got, text) << s.name << ": " << name;
        }
        l.fakes->answer(s.answer);
    }
    l.show(std::nullopt); // nothing to show: every argument null
    EXPECT_TRUE(std::ranges::all_of(l.last().arguments, [](const std::string& a) { return a == "null"; }));
    EXPECT_FALSE(l.last().sceneID);
}

TEST(OverlayDelivery, PanelFrontOnlyAfterAnAcceptedCallSinceTheClear) {
    Loaded l;
    l.show(display(1, 1, 1));
    EXPECT_FALSE(l.fakes->visible);
    l.fakes->answer("true");
    EXPECT_TRUE(l.fakes->visible); // never shown before: front on the first accepted call

    l.post(std::nullopt); // a clear overtaken by a display before the drain
    l.post(display(1, 1, 2));
    l.fakes->runPosted();
    EXPECT_FALSE(l.fakes->visible);
    EXPECT_EQ(l.host->lastClear(), l.host->revision() - 1);
    l.fakes->answer("true");
    EXPECT_TRUE(l.fakes->visible);

    l.show(display(1, 1, 3)); // a refusal while newest hides it
    l.fakes->answer("false");
    EXPECT_FALSE(l.fakes->visible);
    l.show(display(1, 1, 3)); // the next accepted call shows it again
    l.fakes->answer("true");
    EXPECT_TRUE(l.fakes->visible);

    Loaded newer; // a refusal overtaken by a newer update leaves the panel
    newer.show(display(1, 1, 1));
    newer.fakes->answer("true");
    newer.show(display(1, 1, 2));
    newer.show(display(1, 1, 3));
    newer.fakes->answer("false");
    EXPECT_TRUE(newer.fakes->visible);
}

TEST(OverlayDelivery, StatusNeedsADisplayAndAKnownTrust) {
    using M = ExternalOverlayFrameMode;
    Launched l(false, true, true);
    ASSERT_TRUE(l.host->launch());
    l.show(display(1, 1, 0));
    EXPECT_TRUE(l.fakes->statuses.empty()); // trust not known yet
    ASSERT_EQ(l.fakes->videoTasks.size(), 1u);
    l.host->setFrameMode(M::manual);
    EXPECT_TRUE(l.fakes->statuses.empty());
    // The permission tick asks nothing more while one question is out.
    for (const auto& [id, t] : l.fakes->timers)
        if (t.repeating) t.tick();
    EXPECT_EQ(l.fakes->videoTasks.size(), 1u);
    l.fakes->videoTasks.front()();
    l.fakes->videoTasks.pop_front();
    l.fakes->runPosted();
    EXPECT_EQ(l.fakes->statuses, (std::vector<std::uint8_t>{0x42}));
    l.host->setFrameMode(M::follow);
    EXPECT_EQ(l.fakes->statuses.back(), 0x43);

    // An answer that arrives after the display went is dropped: the next source waits for its own.
    Launched stale(true, true, true);
    ASSERT_TRUE(stale.host->launch());
    stale.show(display(1, 1, 0));
    stale.show(std::nullopt);
    stale.fakes->videoTasks.front()();
    stale.fakes->runPosted();
    stale.show(display(2, 1, 0));
    EXPECT_TRUE(stale.fakes->statuses.empty());
}

} // namespace
} // namespace kirvo::overlay
