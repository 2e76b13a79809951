// Room discovery: the receiver fed result sets and states by a scripted browser, the order of the
// room list, the pairing-key text, and the real Avahi browser where no daemon answers.

#include <gtest/gtest.h>
#include <glib.h>

#include <clocale>
#include <thread>

#include "lan/receiver/DiscoveryOrder.h"
#include "lan/receiver/RerovevLanReceiver.h"
#include "lan/receiver/ShellLanReceiver.h"
#include "lan/receiver/platform/AvahiDiscovery.h"
#include "lan/receiver/testing/FakeServiceBrowser.h"
#include "lan/transport/testing/FakeSecretItems.h"

namespace kirvo {

/// Sets the selection a join would make.
struct RerovevLanReceiverProbe {
    // Writes the receiver's selection directly, so a test gets a preferred room without joining
    // one. With nullopt a selection still exists but pins no fingerprint.
    static void select(RerovevLanReceiver& receiver, std::optional<std::string> fingerprint) {
        receiver.bonjourSelection_ = RerovevLanReceiver::BonjourSelection{
            RerovevLanSavedRoom{.fingerprint = std::move(fingerprint)}, "id", "name"};
    }
};

namespace {

using Fake = lan::testing::FakeServiceBrowser;
using Service = lan::platform::ServiceBrowser::Service;
using BrowserState = lan::platform::ServiceBrowser::State;

constexpr std::string_view kType = "_kirvo-meter._tcp";

// Gives 24 lower-case hex digits padded with zeros, so 39 ends in 27. The buffer has one byte more
// for the terminator, and text order equals number order.
std::string fingerprint(int n) {
    char text[25];
    std::snprintf(text, sizeof text, "%024x", n);
    return text;
}

/// An advertisement of a room named for `host` with fingerprint n.
Service room(std::string_view host, int n, int interfaceIndex = 2) {
    // The fingerprint travels inside the service name, so the receiver has to extract it from
    // there.
    return {RerovevLanTransport::serviceName(host, fingerprint(n)), std::string(kType), "local.", interfaceIndex};
}

// Computes the id a listed room should have: the digest of name, type and domain joined by tabs.
// Names with a tab are refused by the receiver, so two different rooms cannot produce the same
// joined text that way.
std::string idOf(std::string_view name, std::string_view type = kType, std::string_view domain = "local.") {
    const std::string text = std::string(name) + "\t" + std::string(type) + "\t" + std::string(domain);
    return RerovevLanReceiver::digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct LanDiscovery : ::testing::Test {
    // One script for each browser the factory has made, in order; its size shows whether a browse
    // started a new one.
    std::shared_ptr<std::vector<std::shared_ptr<Fake::Script>>> made =
        std::make_shared<std::vector<std::shared_ptr<Fake::Script>>>();
    std::shared_ptr<ManualSerialQueue> persistence = std::make_shared<ManualSerialQueue>();
    // Must stay below `made` and `persistence`, which its initializer uses, since members are
    // initialized in the order they are declared.
    std::shared_ptr<RerovevLanReceiver> receiver = RerovevLanReceiver::make(
        {RerovevLanIdentityStore(std::make_shared<lan::testing::FakeSecretItems>()), Fake::factory(made), persistence});
    // Each payload handed to the browse callback, as JSON text, so tests can check both the
    // content and how often the receiver reported.
    std::vector<std::string> payloads;

    void browse() {
        receiver->browse([this](const JsonValue& payload) { payloads.push_back(payload.toJson()); });
    }
    // The script of the newest browser; valid only after a browse has made one.
    const Fake::Script& browser() const { return *made->back(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : receiver->rooms()) out.push_back(r.name);
        return out;
    }
};

TEST_F(LanDiscovery, ABrowseSearchesLocalForTheRoomTypeAndListsEachRoomOnce) {
    browse();
    ASSERT_EQ(made->size(), 1u);
    EXPECT_EQ(browser().type, kType);
    EXPECT_EQ(browser().domain, "local.");
    EXPECT_TRUE(browser().started);
    // The first payload comes from browse() itself, before the browser has reported a state.
    EXPECT_EQ(payloads, std::vector<std::string>{R"({"state":"searching","rooms":[]})"});

    browser().state(BrowserState::ready);
    EXPECT_EQ(payloads.back(), R"({"state":"ready","rooms":[]})");

    const Service studio = room("Studio", 7);
    // The same service seen on a second interface has the same id and must not appear twice.
    Service onWifi = studio;
    onWifi.interfaceIndex = 3;
    // A type reported with a trailing dot still counts as the browsed type.
    Service typeWithDot = room("Dot", 8);
    typeWithDot.type = std::string(kType) + ".";
    const Service plain{"Kitchen speaker", std::string(kType), "local.", 2};
    browser().results({studio, onWifi, plain, typeWithDot});

    const std::string id = idOf(studio.name);
    const std::string dotId = idOf(typeWithDot.name); // the browsed type, not the reported one
    const std::string plainId = idOf(plain.name);
    // The order is by lower-cased name, not by arrival: "kirvo" sorts before "kitchen" because r
    // comes before t, and Dot comes before Studio. The fingerprint is not part of the shown name.
    EXPECT_EQ(payloads.back(), R"({"state":"ready","rooms":[{"id":")" + dotId + R"(","name":"KIRVO Meter · Dot"},)" +
                                   R"({"id":")" + id + R"(","name":"KIRVO Meter · Studio"},)" + R"({"id":")" + plainId +
                                   R"(","name":"Kitchen speaker"}]})");
    ASSERT_EQ(receiver->rooms().size(), 3u);
    // The endpoint keeps the type exactly as reported, dot included, although the id was computed
    // from the browsed type.
    EXPECT_EQ(receiver->rooms()[0].endpoint, (LanServiceEndpoint{typeWithDot.name, typeWithDot.type, "local."}));
    EXPECT_EQ(receiver->rooms()[1].fingerprint, fingerprint(7));
    // A name without a fingerprint is listed all the same; such a room just cannot match a pinned
    // one.
    EXPECT_EQ(receiver->rooms()[2].fingerprint, std::nullopt);
    EXPECT_EQ(id.size(), 24u);
}

TEST_F(LanDiscovery, AdvertisementsOfAnotherTypeOrDomainAndUnfitNamesAreLeftOutSilently) {
    browse();
    // The longest name that fits: 63 bytes pass, while the 64 in the list below are refused.
    const std::string fits(63, 'n');
    // Each entry breaks a single rule: type, domain, an empty or overlong name, or a control
    // character, with DEL counted among those.
    const std::vector<Service> refused = {
        {"Other type", "_http._tcp", "local.", 2},
        {"Prefix type", "_kirvo-meter._tcp.x", "local.", 2},
        {"Other domain", std::string(kType), "example.org.", 2},
        {"No dot", std::string(kType), "local", 2},
        {"", std::string(kType), "local.", 2},
        {std::string(64, 'n'), std::string(kType), "local.", 2},
        {"Tab\there", std::string(kType), "local.", 2},
        {"Del\x7f", std::string(kType), "local.", 2},
        {"Line\n", std::string(kType), "local.", 2},
    };
    for (const auto& service : refused) {
        browser().results({service});
        EXPECT_TRUE(receiver->rooms().empty()) << service.name << " " << service.type << " " << service.domain;
    }
    browser().results({{fits, std::string(kType), "local.", 2}});
    EXPECT_EQ(names(), std::vector<std::string>{fits});
    // Nine refused sets give 9 + 2 = 11 payloads: one each for the browse, the refused sets and
    // the fitting room. So a set that leaves the list empty is still reported.
    EXPECT_EQ(payloads.size(), refused.size() + 2);
}

// The pinned room has the last name of the forty, so a cap applied before the ordering would lose
// it.
TEST_F(LanDiscovery, FortyRoomsKeepThirtyTwoWithThePreferredRoomFirstWhateverItsName) {
    RerovevLanReceiverProbe::select(*receiver, fingerprint(39));
    browse();
    std::vector<Service> services;
    for (int n = 0; n < 40; ++n) {
        char host[8];
        // Two digits make the name order equal the number order, which the index checks below rely
        // on.
        std::snprintf(host, sizeof host, "Room %02d", n);
        services.push_back(room(host, n));
    }
    browser().results(services);
    ASSERT_EQ(receiver->rooms().size(), 32u);
    EXPECT_EQ(receiver->rooms()[0].fingerprint, fingerprint(39));
    // Behind the pinned room come fingerprints 0 to 30, which makes 1 + 31 = 32 rooms.
    for (int n = 1; n < 32; ++n)
        EXPECT_EQ(receiver->rooms()[static_cast<std::size_t>(n)].fingerprint, fingerprint(n - 1));

    // Without a pin the cap keeps the first 32 by name.
    RerovevLanReceiverProbe::select(*receiver, std::nullopt);
    // The same set is sent again because the order is worked out when results arrive; now 0 to 31
    // remain and 39 is cut.
    browser().results(services);
    EXPECT_EQ(receiver->rooms().front().fingerprint, fingerprint(0));
    EXPECT_EQ(receiver->rooms().back().fingerprint, fingerprint(31));
}

TEST_F(LanDiscovery, NamesAreComparedLowerCasedThenRoomsWithTheSameNameByTheirId) {
    browse();
    const Service upper{"Studio", std::string(kType), "local.", 2};
    const Service lower{"studio", std::string(kType), "local.", 2};
    const Service alpha{"Alpha", std::string(kType), "local.", 2};
    const Service beta{"beta", std::string(kType), "local.", 2};
    browser().results({beta, upper, lower, alpha});
    // Both names have the key "studio", so the ids decide. Which digest is smaller cannot be seen
    // from the names, so the test computes it.
    const bool upperFirst = idOf("Studio") < idOf("studio");
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta", upperFirst ? "Studio" : "studio",
                                                 upperFirst ? "studio" : "Studio"}));
}

TEST(LanDiscoveryOrder, NameKeysAreLowerCaseNfcComparedByCodePoint) {
    // One side has the composed letter, the other an e followed by a combining accent, and both
    // must give one key. The literal is split because the c after \x81 would otherwise be read as
    // another hex digit.
    EXPECT_EQ(lan::discoveryNameKey("ÉCOLE"), lan::discoveryNameKey("e\xCC\x81"
                                                                    "cole"));
    EXPECT_EQ(lan::discoveryNameKey("Zürich"), "zürich");
    // By code point: "z" (U+007A) sorts before "é" (U+00E9), unlike a French collation.
    EXPECT_LT(lan::discoveryNameKey("Zoo"), lan::discoveryNameKey("École"));
    // A byte that is not valid UTF-8 becomes U+FFFD, so a broken name still has a key to sort by.
    EXPECT_EQ(lan::discoveryNameKey("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

TEST(LanDiscoveryOrder, ThePinnedRoomFirstThenNameThenIdAndNeverBothWays) {
    const std::optional<std::string> none;
    const std::optional<std::string> pinned = fingerprint(1);
    const std::optional<std::string> other = fingerprint(2);
    struct Case {
        // The values are the id, the name key and the fingerprint, in that order.
        lan::DiscoveryOrderEntry a, b;
        const std::optional<std::string>& preferred;
        bool before;
    };
    // The first two cases are one pair in both directions, so the pin must work whichever side it
    // is on. The last compares equal entries: neither may come before the other, as a sort
    // requires of its comparison.
    const Case cases[] = {
        {{"b", "zz", pinned}, {"a", "aa", other}, pinned, true},
        {{"a", "aa", other}, {"b", "zz", pinned}, pinned, false},
        {{"b", "zz", pinned}, {"a", "aa", pinned}, pinned, false}, // both pinned: by name
        {{"b", "zz", none}, {"a", "aa", none}, pinned, false},
        {{"b", "zz", pinned}, {"a", "aa", other}, none, false},
        {{"a", "studio", none}, {"b", "studio", none}, none, true},
        {{"b", "studio", none}, {"a", "studio", none}, none, false},
        {{"a", "studio", none}, {"a", "studio", none}, none, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lan::discoveryBefore(c.a, c.b, c.preferred), c.before) << c.a.id << c.a.nameKey << " " << c.b.id;
}

// A browser that waits may hold outdated rooms, so the list is emptied and fills again only from a
// new result set.
TEST_F(LanDiscovery, AWaitingBrowserEmptiesTheListUntilResultsComeAgain) {
    browse();
    browser().results({room("Studio", 1)});
    browser().state(BrowserState::waiting);
    EXPECT_EQ(payloads.back(), R"({"state":"waiting","rooms":[]})");
    EXPECT_EQ(receiver->discovery(), "waiting");
    browser().state(BrowserState::ready);
    browser().results({room("Studio", 1)});
    EXPECT_EQ(names(), std::vector<std::string>{"KIRVO Meter · Studio"});
    EXPECT_EQ(receiver->discovery(), "ready");
}

// A failure ends the browse for good: the list is emptied, the browser cancelled, and what it
// reports afterwards is ignored.
TEST_F(LanDiscovery, AFailedBrowserIsUnavailableAndItsLateReportsChangeNothing) {
    browse();
    browser().results({room("Studio", 1)});
    browser().state(BrowserState::failed);
    EXPECT_EQ(payloads.back(), R"({"state":"unavailable","rooms":[]})");
    EXPECT_TRUE(browser().cancelled);
    // Comparing the count catches a late report even if it would repeat the last payload.
    const auto seen = payloads.size();
    browser().results({room("Studio", 1)});
    browser().state(BrowserState::ready);
    EXPECT_EQ(payloads.size(), seen);
    EXPECT_EQ(receiver->discovery(), "unavailable");

    // The next browse starts afresh.
    browse();
    // A failed browser is not started again; the new browse makes a second one.
    EXPECT_EQ(made->size(), 2u);
    EXPECT_EQ(payloads.back(), R"({"state":"searching","rooms":[]})");
}

// Covers a failure reported from inside the browser's start, while the receiver is still in the
// middle of its own browse call.
TEST_F(LanDiscovery, ABrowserFailingAsItStartsIsDroppedAndTheNextBrowseStartsAfresh) {
    bool failAtOnce = true;
    const auto factory = Fake::factory(made);
    receiver = RerovevLanReceiver::make({RerovevLanIdentityStore(std::make_shared<lan::testing::FakeSecretItems>()),
                                         [&](std::string_view type, std::string_view domain) {
                                             auto browser = factory(type, domain);
                                             // The factory has just added its script, so back() is
                                             // the one for this browser, and the state is set
                                             // before the receiver starts it.
                                             if (failAtOnce) made->back()->onStart = BrowserState::failed;
                                             return browser;
                                         },
                                         persistence});
    browse();
    // Searching must be reported before the browser starts, or the failure would arrive first and
    // then be overwritten.
    EXPECT_EQ(payloads, (std::vector<std::string>{R"({"state":"searching","rooms":[]})",
                                                  R"({"state":"unavailable","rooms":[]})"}));
    EXPECT_TRUE(browser().cancelled);
    failAtOnce = false;
    browse();
    EXPECT_EQ(made->size(), 2u);
    EXPECT_EQ(payloads.back(), R"({"state":"searching","rooms":[]})");
}

// A browse that is already running is shared: the second caller gets one payload at once and no
// later ones.
TEST_F(LanDiscovery, ASecondBrowseAnswersTheCurrentPayloadAndStartsNothing) {
    browse();
    browser().state(BrowserState::ready);
    browser().results({room("Studio", 1)});
    std::vector<std::string> second;
    receiver->browse([&second](const JsonValue& payload) { second.push_back(payload.toJson()); });
    EXPECT_EQ(made->size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // The answer is the current list, not a fresh "searching" payload.
    EXPECT_EQ(second[0], payloads.back());
    // The running browse keeps reporting to its first callback.
    browser().results({});
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(payloads.back(), R"({"state":"ready","rooms":[]})");
}

// A selection without a pinned room in use still depends on discovery, so an ordinary stop leaves
// the browser running and only a forced one ends it.
TEST_F(LanDiscovery, StoppingKeepsABrowseTheSelectionNeedsUnlessForced) {
    RerovevLanReceiverProbe::select(*receiver, fingerprint(1));
    browse();
    browser().results({room("Studio", 1)});
    receiver->stopBrowsing(false);
    EXPECT_FALSE(browser().cancelled);
    EXPECT_EQ(receiver->rooms().size(), 1u);

    const auto seen = payloads.size();
    receiver->stopBrowsing(true);
    EXPECT_TRUE(browser().cancelled);
    EXPECT_EQ(receiver->discoveryPayload().toJson(), R"({"state":"off","rooms":[]})");
    // A stop changes the state to off without calling the callback, so the caller must read the
    // payload itself.
    EXPECT_EQ(payloads.size(), seen);
    // The script can still deliver after the cancel; the receiver must not take the rooms in.
    browser().results({room("Studio", 1)});
    EXPECT_TRUE(receiver->rooms().empty());
}

TEST_F(LanDiscovery, StoppingWithoutASelectionEndsTheBrowseAndTheStateIsOff) {
    // status() describes the joined room and not the browsing, so it is off with nothing joined.
    EXPECT_EQ(receiver->status().toJson(), R"({"state":"off","sources":[]})");
    browse();
    receiver->stopBrowsing(false);
    EXPECT_TRUE(browser().cancelled);
    EXPECT_EQ(receiver->discovery(), "off");
    // After a stop the old browser is not reused, so this makes a second one.
    browse();
    EXPECT_EQ(made->size(), 2u);
}

// The browser's callbacks can outlive the receiver, so they must notice that it is gone instead of
// reaching into it.
TEST_F(LanDiscovery, ReportsAfterTheReceiverIsGoneDoNothing) {
    browse();
    // Holding the script keeps it usable once the receiver has been dropped.
    const auto script = made->back();
    receiver.reset();
    script->results({room("Studio", 1)});
    script->state(BrowserState::failed);
    // The one payload is the "searching" from the browse.
    EXPECT_EQ(payloads.size(), 1u);
}

// The shell's wrapper works on the same receiver, so rooms found through it show up there and its
// stop reaches the same browser.
TEST_F(LanDiscovery, TheShellsReceiverBrowsesAndStopsThroughTheReceiver) {
    ShellLanReceiver shell(receiver);
    shell.browse(std::string(kType), [this](const JsonValue& payload) { payloads.push_back(payload.toJson()); });
    ASSERT_EQ(made->size(), 1u);
    browser().results({room("Studio", 1)});
    EXPECT_EQ(receiver->rooms().size(), 1u);
    EXPECT_EQ(shell.status().toJson(), R"({"state":"off","sources":[]})");
    shell.stopBrowsing(false);
    EXPECT_TRUE(browser().cancelled);
}

// A key is 64 hex digits in either case, giving 32 bytes; nothing is trimmed, skipped or padded.
TEST(LanDiscoveryKey, OnlySixtyFourHexDigitsDecode) {
    const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    std::string upper = lower;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto key = RerovevLanReceiver::decodeKey(lower);
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)[0], 0x00);
    EXPECT_EQ((*key)[1], 0x11);
    EXPECT_EQ((*key)[31], 0xff);
    EXPECT_EQ(RerovevLanReceiver::decodeKey(upper), key);
    // Several of these are still 64 bytes long, such as "0x" with 62 digits or 62 digits with a
    // two-byte "é", so a length check alone would let them through.
    for (const std::string& bad : {lower.substr(1), lower + "0", "0x" + lower.substr(2), " " + lower.substr(1),
                                   lower.substr(0, 32) + " " + lower.substr(33), lower + "\n",
                                   lower.substr(0, 63) + "g", lower.substr(0, 62) + "é"})
        EXPECT_FALSE(RerovevLanReceiver::decodeKey(bad)) << bad;
}

/// Points Avahi's client at a system bus that does not exist, whatever runs on this machine (the
/// namespace test covers a bus without the daemon).
struct NoSystemBus {
    // The final 1 overwrites a value that is already set. The variable belongs to the whole
    // process, so the object must be created before any Avahi client.
    NoSystemBus() { setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kirvo-test-bus", 1); }
    ~NoSystemBus() { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

TEST(LanDiscoveryAvahi, WithoutASystemBusTheBrowserFailsAndStopsCleanly) {
    const NoSystemBus noBus;
    // A private context, so the test iterates it by hand and no main loop is needed.
    GMainContext* context = g_main_context_new();
    {
        const auto browser = lan::platform::avahiBrowsers(context)(kType, "local.");
        std::vector<BrowserState> states;
        browser->start({[&states](BrowserState s) { states.push_back(s); }, [](const std::vector<Service>&) {}});
        // The failure is there before the context has been iterated once, so it is reported from
        // within start().
        EXPECT_EQ(states, std::vector<BrowserState>{BrowserState::failed});
        browser->cancel();
        // Runs what is still queued on the context while the browser exists; FALSE keeps the call
        // from blocking once nothing is ready.
        while (g_main_context_iteration(context, FALSE)) {}
    }
    g_main_context_unref(context);
}

TEST(LanDiscoveryAvahi, TheResolverPassesAddressesAndAnswersNoneForWhatItCannotFind) {
    const NoSystemBus noBus;
    GMainContext* context = g_main_context_new();
    {
        // The resolver hands its answers to this function instead of calling back directly, so the
        // test decides when they run.
        std::vector<std::function<void()>> posted;
        const auto resolver = lan::platform::avahiResolver(
            context, [&posted](std::function<void()> task) { posted.push_back(std::move(task)); });
        std::vector<std::optional<LanIpv4Endpoint>> answers;
        const auto collect = [&answers](std::optional<LanIpv4Endpoint> found) { answers.push_back(found); };
        const LanIpv4Endpoint address{0x0A630001, 4000};
        resolver->resolve(address, collect);
        resolver->resolve(LanHostEndpoint{"studio.example.org", 4000}, collect);
        // Without a daemon a ".local" name and a service find nothing.
        resolver->resolve(LanHostEndpoint{"Studio.local", 4000}, collect);
        resolver->resolve(LanServiceEndpoint{"KIRVO Meter", std::string(kType), "local."}, collect);
        // Some answers need the context to run first. The limit of 100 rounds makes a missing
        // answer fail the count below instead of hanging the test.
        for (int i = 0; i < 100 && posted.size() < 4; ++i) g_main_context_iteration(context, FALSE);
        ASSERT_EQ(posted.size(), 4u);
        for (auto& task : posted) task();
        // The address comes back unchanged, and each name or service that cannot be found still
        // gets an answer, an empty one, in the order asked.
        EXPECT_EQ(answers,
                  (std::vector<std::optional<LanIpv4Endpoint>>{address, std::nullopt, std::nullopt, std::nullopt}));

        // A cancel drops the answers of every question asked before it.
        posted.clear();
        resolver->resolve(address, collect);
        resolver->cancel();
        resolver->resolve(address, collect);
        for (auto& task : posted) task();
        // Four answers came before and only the question asked after the cancel adds one, making
        // 5. The cancel holds back the first answer and leaves the resolver usable.
        EXPECT_EQ(answers.size(), 5u);
    }
    // The resolver is gone by now, so this clears what its end left on the context before the
    // reference is released.
    while (g_main_context_iteration(context, FALSE)) {}
    g_main_context_unref(context);
}

TEST(LanDiscoveryAvahi, AQuestionFromAnotherThreadWaitsForTheThreadOfTheDefaultContext) {
    // While no thread iterates the default context (as after the main loop ended), a question
    // asked on a LAN thread must not run Avahi there: it waits for the context's own thread.
    const NoSystemBus noBus;
    std::vector<std::function<void()>> posted;
    {
        // A null context stands for GLib's default one.
        const auto resolver = lan::platform::avahiResolver(
            nullptr, [&posted](std::function<void()> task) { posted.push_back(std::move(task)); });
        // Joining at once means the question has been asked and its thread has ended before the
        // checks begin.
        std::thread([&resolver] {
            resolver->resolve(LanHostEndpoint{"Studio.local", 4000}, [](std::optional<LanIpv4Endpoint>) {});
        }).join();
        // Nothing has iterated the default context yet, so no answer may exist.
        EXPECT_TRUE(posted.empty());
        // This thread now iterates the default context, which lets the waiting question run and
        // post its answer.
        for (int i = 0; i < 100 && posted.empty(); ++i) g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(posted.size(), 1u);
    }
    // Empties the default context, which later tests in the same process share.
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

} // namespace
} // namespace kirvo
