// The receiver's session on a manual main thread with scripted peers: joins and their refusals,
// the peer's states with their retries, the inventory poll and its source entries, pin changes in
// the key store, restore, reconnect and leave.

#include "ReceiverSessionFixture.h"
#include "lan/receiver/ShellLanReceiver.h"

namespace kirvo {
namespace {

using namespace std::chrono_literals;
using namespace test;
using State = LanSessionPeer::State;

// Follows one join from the first state to the second poll. Time moves only through run(), so the
// exact milliseconds below can be checked without waiting.
TEST_F(LanReceiverSession, AManualJoinStreamsTwelveKeyEntriesAndPollsEvery650Milliseconds) {
    joinManual();
    ASSERT_EQ(peers.size(), 1u);
    // The address is held as one number with its first part in the highest byte: 0x0a, 0x01, 0x02,
    // 0x03 is 10.1.2.3.
    EXPECT_EQ(std::get<LanIpv4Endpoint>(peer().endpoint), (LanIpv4Endpoint{0x0a010203, 4000}));
    EXPECT_EQ(peer().key, kKey);
    // The connecting state is published before the peer reports ready, so a shell can show the
    // room with an empty source list.
    EXPECT_EQ(last(), R"({"state":"connecting","sources":[],"manual":{"host":"10.1.2.3","port":4000},)"
                      R"("remembered":false})");

    streamWith(inventory());
    const std::string room = digestOf("10.1.2.3:4000");
    const std::string master = "kirvo:connect:lan|m|" + room + "-master";
    const std::string group = "kirvo:connect:lan|g|" + room + "-" + digestOf("bus-1");
    EXPECT_EQ(last(),
              R"({"state":"streaming","sources":[{"deviceId":")" + master +
                  R"(","kind":"rerovev","label":"LAN · Main · 2 ch","channels":2,"sampleRate":48000,)"
                  R"("channelLabels":["c0","c1"],"roomId":"lan-)" +
                  room +
                  R"(","canReset":true,"canHeal":true,"canDelay":false,"canBusFormat":false,"stemName":""},)"
                  R"({"deviceId":")" +
                  group +
                  R"(","kind":"rerovev","label":"LAN · Drums · 8 ch","channels":8,"sampleRate":48000,)"
                  R"("channelLabels":["c0","c1","c2","c3","c4","c5","c6","c7"],"roomId":"lan-)" +
                  room +
                  R"(","canReset":true,"canHeal":false,"canDelay":true,"canBusFormat":false,"stemName":"Drums"}],)"
                  R"("manual":{"host":"10.1.2.3","port":4000},"remembered":false})");
    const auto scope = receiver->scope();
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->roomKey, room);
    ASSERT_EQ(scope->uids.size(), 2u);
    EXPECT_EQ(scope->uids.at(group).id, "bus-1");
    // The delay is the last part of the stream id, so the same route at another delay is another
    // stream and a cursor cannot carry over.
    EXPECT_EQ(RerovevLanReceiver::streamID(*scope, scope->uids.at(group), 15), "7|3|bus-1|15");

    // Stops one millisecond short of the interval, so the pair of checks pins 650 ms exactly and
    // not just some time before it.
    run(649ms);
    EXPECT_TRUE(peer().requests.empty());
    run(1ms);
    ASSERT_EQ(peer().requests.size(), 1u);
    peer().reply(inventory());
    run();
    // The second inventory equals the first and is still published, so listeners must expect
    // repeated streaming states.
    EXPECT_EQ(words(), (std::vector<std::string>{"connecting", "streaming", "streaming"}));
}

TEST_F(LanReceiverSession, WithoutAUsableInventoryTheRoomIsOfflineAndPollingGoesOn) {
    joinManual();
    streamWith(inventory());
    ASSERT_TRUE(receiver->scope());

    run(650ms);
    // An error line ends the room but not the connection: the scope goes away, and polling goes on
    // with the same peer.
    peer().reply("ERR no master");
    run();
    EXPECT_EQ(words().back(), "roomOffline");
    EXPECT_FALSE(receiver->scope());

    // A request the peer refused (its queue full) while it stays ready: polled again 650 ms later.
    run(650ms);
    peer().reply(std::nullopt);
    run();
    EXPECT_EQ(words().back(), "roomOffline");
    run(650ms);
    ASSERT_EQ(peer().requests.size(), 1u);
    peer().reply(inventory());
    run();
    EXPECT_EQ(words().back(), "streaming");
    EXPECT_TRUE(receiver->scope());

    // A lost connection: the request ends without reply, then the peer reports offline; no poll
    // follows on the dead peer.
    run(650ms);
    peer().reply(std::nullopt);
    // The empty reply alone looks like a refused request and would leave roomOffline. The peer's
    // own report comes after it and has the last word.
    peer().handler(State::offline);
    run();
    EXPECT_EQ(words().back(), "offline");
    EXPECT_FALSE(receiver->scope());
    // One second is past the 650 ms poll interval but short of the 2 s retry, so a poll on the
    // dead peer would show while no new peer is opened yet.
    run(1000ms);
    EXPECT_TRUE(peer().requests.empty());
}

TEST_F(LanReceiverSession, RoomFullIsRetriedEveryTwoSecondsAndAManualRoomOnlyAfterItJoined) {
    joinManual();
    // A full room is retried even though it never greeted, unlike a manual room that goes offline
    // before its first greeting.
    peer().handler(State::roomFull);
    run();
    EXPECT_EQ(words(), (std::vector<std::string>{"connecting", "roomFull"}));
    // One millisecond before the retry there is still a single peer, which pins the delay to
    // exactly 2000 ms.
    run(1999ms);
    EXPECT_EQ(peers.size(), 1u);
    run(1ms);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(words().back(), "connecting");

    // Offline before the room ever greeted: no retry.
    peer().handler(State::offline);
    run(10s);
    EXPECT_EQ(peers.size(), 2u);
    EXPECT_EQ(words().back(), "offline");

    // Once joined, every loss is retried every 2 s with the same endpoint and key.
    joinManual();
    streamWith(inventory());
    // The second round loses a peer that never became ready. It is retried all the same, because
    // having joined counts for the session and not for the single connection.
    for (int loss = 0; loss < 2; ++loss) {
        // Taken before the loss, so peers[before - 1] is the lost peer and the new one must have
        // the same endpoint.
        const auto before = peers.size();
        peer().handler(State::offline);
        run(2000ms);
        ASSERT_EQ(peers.size(), before + 1);
        EXPECT_EQ(peer().endpoint, peers[before - 1]->endpoint);
        EXPECT_EQ(words().back(), "connecting");
    }
}

TEST_F(LanReceiverSession, RepliesAndRetriesOfAStoppedOrReplacedSessionDoNothing) {
    joinManual();
    streamWith(inventory());
    // Leaves a poll unanswered, so its reply can arrive after the session has stopped.
    run(650ms);
    // Keeps its own hold on the peer, so the test can still drive it once the receiver has let go
    // of it.
    const auto first = peers.back();
    // Counted before stop(), so the later comparison shows that stopping publishes no state
    // either; the caller has to read status().
    const auto published = states.size();
    receiver->stop();
    EXPECT_TRUE(first->closed);
    EXPECT_EQ(receiver->status().toJson(), R"({"state":"off","sources":[]})");
    first->reply(inventory());
    first->handler(State::offline);
    // Five seconds cover both the poll interval and the 2 s retry, so a timer left over from the
    // old session would show.
    run(5s);
    EXPECT_EQ(states.size(), published);
    EXPECT_EQ(peers.size(), 1u);
    EXPECT_FALSE(receiver->scope());

    // A newer join replaces the session: the old peer's reports are ignored.
    joinManual();
    const auto second = peers.back();
    joinManual("studio.local", 4001);
    second->handler(State::ready);
    second->handler(State::roomFull);
    run(5s);
    EXPECT_EQ(words().back(), "connecting");
    // One peer from before the stop, one replaced and one current. A fourth would mean that the
    // old peer's roomFull had started a retry.
    EXPECT_EQ(peers.size(), 3u);
}

TEST_F(LanReceiverSession, ARefusedJoinAnswersItsMessageAndChangesNothing) {
    joinManual();
    streamWith(inventory());
    // Taken while a room is streaming, to be compared at the end: a refused join reports to its
    // own callback and must leave the running session as it was.
    const std::string before = receiver->status().toJson();
    const std::string manual =
        R"({"state":"error","message":"Enter a local host, port and pairing key.","sources":[]})";
    struct Case {
        std::string host;
        std::int64_t port;
        std::string key;
    };
    // Each case breaks one thing: loopback, an address outside the local ranges, a name not ending
    // in .local, an underscore, a letter outside ASCII, a port outside 1 to 65535, or a key that
    // is not 64 characters long.
    for (const Case& c : std::vector<Case>{{"127.0.0.1", 4000, kKeyText},
                                           {"192.0.2.1", 4000, kKeyText},
                                           {"studio.lan", 4000, kKeyText},
                                           {"my_studio.local", 4000, kKeyText},
                                           {"st\xc3\xbc"
                                            "dio.local",
                                            4000, kKeyText},
                                           {"10.1.2.3", 0, kKeyText},
                                           {"10.1.2.3", 65536, kKeyText},
                                           {"10.1.2.3", 4000, std::string(63, 'a')},
                                           {"10.1.2.3", 4000, std::string(65, 'a')}}) {
        receiver->rerovev(c.host, c.port, c.key, true, false, update);
        EXPECT_EQ(last(), manual) << c.host << " " << c.port << " " << c.key.size();
    }
    list({advert("Studio", kKey)});
    const std::string id = receiver->rooms().at(0).id;
    // A malformed key and, below, an unknown id get the same message. Only a well formed key for a
    // known room reaches the comparison with the room's identity.
    receiver->rerovev(id, std::string(63, 'a'), std::nullopt, update);
    EXPECT_EQ(last(),
              R"({"state":"error","message":"Choose an available room and enter its pairing key.","sources":[]})");
    receiver->rerovev("nope", kKeyText, std::nullopt, update);
    EXPECT_EQ(last(),
              R"({"state":"error","message":"Choose an available room and enter its pairing key.","sources":[]})");
    // 64 hex digits are a valid key, but its digest is not the one this room advertises, so the
    // join fails without opening a connection.
    receiver->rerovev(id, std::string(64, 'b'), std::nullopt, update);
    EXPECT_EQ(last(), R"({"state":"error","message":"The pairing key does not match this room.","sources":[]})");

    // Long enough for the running session's next poll, so the checks below see it still at work on
    // its first peer.
    run(650ms);
    EXPECT_EQ(peers.size(), 1u);
    EXPECT_FALSE(peer().closed);
    EXPECT_EQ(receiver->status().toJson(), before);
}

TEST(LanReceiverSessionHosts, LocalHostsAndTheirCanonicalText) {
    struct Case {
        std::string host;
        bool loopback;
        std::optional<std::string> text;
    };
    // The answer is in lower case. A loopback address passes only when the caller allows it, and
    // that permission does not open public addresses such as 8.8.8.8. The last two names are 254
    // and 253 bytes long with .local, and 253 is the most accepted.
    for (const Case& c :
         std::vector<Case>{{"Studio.local", false, "studio.local"},
                           {"mix-2.studio.local", false, "mix-2.studio.local"},
                           {"10.1.2.3", false, "10.1.2.3"},
                           {"169.254.7.8", false, "169.254.7.8"},
                           {"192.168.0.9", false, "192.168.0.9"},
                           {"127.0.0.1", false, std::nullopt},
                           {"127.0.0.1", true, "127.0.0.1"},
                           {"8.8.8.8", true, std::nullopt},
                           {"studio.lan", false, std::nullopt},
                           {"my_studio.local", false, std::nullopt},
                           {"my studio.local", false, std::nullopt},
                           {"st\xc3\xbc"
                            "dio.local",
                            false, std::nullopt},
                           {std::string(248, 'a') + ".local", false, std::nullopt},
                           {std::string(247, 'a') + ".local", false, std::string(247, 'a') + ".local"}}) {
        // Reduced to its text, so a refused host and an accepted one can be compared in the same
        // line.
        const auto host = RerovevLanReceiver::localHost(c.host, c.loopback);
        EXPECT_EQ(host ? std::optional(host->text) : std::nullopt, c.text) << c.host;
    }
    // This check refuses upper case by itself, while localHost takes Studio.local and answers it
    // in lower case.
    EXPECT_FALSE(RerovevLanReceiver::hasInvalidHostByte("studio-2.local"));
    EXPECT_TRUE(RerovevLanReceiver::hasInvalidHostByte("Studio.local"));
}

TEST(LanReceiverSessionSources, BusFormatNeedsTheRoomsOfferAndEightTenOrFourteenChannels) {
    // Twelve lies between accepted counts, so a test for a range instead of the three exact values
    // would fail here.
    for (const auto& [channels, expected] :
         std::vector<std::pair<int, bool>>{{8, true}, {10, true}, {14, true}, {12, false}}) {
        const auto offered = RerovevLanInventory::decode(inventory(R"("remoteBusFormat":true,)", channels));
        ASSERT_TRUE(offered);
        // The entries come with the master first and the group second; the indexes below rely on
        // that order.
        const auto entries = RerovevLanReceiver::sources(*offered, "k");
        EXPECT_EQ(*entries[1].find("canBusFormat"), JsonValue(expected)) << channels;
        EXPECT_EQ(*entries[0].find("canBusFormat"), JsonValue(false));
        EXPECT_EQ(*entries[1].find("canReset"), JsonValue(false));
        // The same channel counts without the room's offer must all give false, so both conditions
        // are needed together.
        const auto plain = RerovevLanInventory::decode(inventory("", channels));
        EXPECT_EQ(*RerovevLanReceiver::sources(*plain, "k")[1].find("canBusFormat"), JsonValue(false));
    }
}

TEST(LanReceiverSessionBusFormat, EveryMemberMustHaveAQueuedRequestForTheFormat) {
    using Member = RerovevRoomClient::BusFormatMember;
    // The format may be absent, which is different from naming another one: the first is accepted
    // below, the second refused.
    const auto member = [](std::string id, std::string status, std::optional<std::int64_t> format) {
        Member m;
        m.requestId = std::move(id);
        m.requestStatus = std::move(status);
        m.requestedFormat = format;
        return m;
    };
    // No members means nothing contradicts the request, so an empty list counts as queued. A
    // caller that needs at least one member has to check that itself.
    EXPECT_TRUE(RerovevLanReceiver::busFormatQueued({}, 3));
    EXPECT_TRUE(
        RerovevLanReceiver::busFormatQueued({member("9", "queued", 3), member("4", "queued", std::nullopt)}, 3));
    // A request id of 0 counts as no request, even with the right status and format. One such
    // member is enough to make the whole answer false.
    EXPECT_FALSE(RerovevLanReceiver::busFormatQueued({member("9", "queued", 3), member("0", "queued", 3)}, 3));
    EXPECT_FALSE(RerovevLanReceiver::busFormatQueued({member("9", "applied", 3)}, 3));
    EXPECT_FALSE(RerovevLanReceiver::busFormatQueued({member("9", "queued", 4)}, 3));
}

// A discovered room has to greet once before losses are retried. After that, each retry moves on
// to the next advertisement with the same key.
TEST_F(LanReceiverSession, ADiscoveredRoomOfflineAtFirstIsForgottenAfterJoiningItsAdvertisementsAlternate) {
    // Both advertisements carry the same key and so the same identity. To the receiver they are
    // one room with two ways in.
    const Service first = advert("Studio", kKey), second = advert("Studio (2)", kKey);
    list({first});
    const std::string id = receiver->rooms().at(0).id;
    receiver->rerovev(id, kKeyText, std::nullopt, update);
    run();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(std::get<LanServiceEndpoint>(peer().endpoint).name, first.name);
    peer().handler(State::offline);
    run();
    EXPECT_EQ(words(), (std::vector<std::string>{"connecting", "offline"}));
    // The list changes after the failed first attempt, and ten seconds pass: a new advertisement
    // must not bring the room back without a new join.
    list({first, second});
    run(10s);
    EXPECT_EQ(peers.size(), 1u);

    receiver->rerovev(id, kKeyText, std::nullopt, update);
    run();
    streamWith(inventory());
    // A discovered room is keyed by the digest of its pairing key, a manual one by the digest of
    // host and port.
    const std::string fingerprint = RerovevLanReceiver::digest(kKey);
    EXPECT_EQ(receiver->scope()->roomKey, fingerprint);
    std::vector<std::string> names;
    for (int loss = 0; loss < 3; ++loss) {
        peer().handler(State::offline);
        // Stops just before the retry and counts the peers there, so the last millisecond must
        // bring exactly one more.
        run(1999ms);
        const auto before = peers.size();
        run(1ms);
        ASSERT_EQ(peers.size(), before + 1);
        names.push_back(std::get<LanServiceEndpoint>(peer().endpoint).name);
        EXPECT_EQ(peer().key, kKey);
    }
    // Three losses give the names in the order A, B, A. Which of the two comes first is left open
    // on purpose.
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(names[0], names[2]);
}

// Saving is tied to the first inventory, so a room that connects but never delivers one leaves the
// store alone.
TEST_F(LanReceiverSession, RememberingWaitsForTheFirstInventoryAndAFailedSaveIsReported) {
    list({advert("Studio", kKey)});
    receiver->rerovev(receiver->rooms().at(0).id, kKeyText, true, update);
    run();
    peer().handler(State::ready);
    run();
    // The peer is ready but no inventory has come, so nothing may be stored yet.
    EXPECT_FALSE(store.savedRoom());
    peer().reply(inventory());
    run();
    const auto saved = store.savedRoom();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->fingerprint, RerovevLanReceiver::digest(kKey));
    EXPECT_EQ(saved->key, kKey);
    EXPECT_EQ(*receiver->status().find("remembered"), JsonValue(true));
    // Applied once: a later poll writes nothing.
    items->items.clear();
    run(650ms);
    peer().reply(inventory());
    run();
    // The emptied store stays empty after another poll, which shows that the wish to remember was
    // used up by the first save.
    EXPECT_FALSE(store.savedRoom());

    // A store that cannot write does not undo the join: the room streams, and the status tells of
    // the failed save in its message.
    items->broken = true;
    joinManual("10.1.2.3", 4000, true);
    streamWith(inventory());
    EXPECT_EQ(*receiver->status().find("remembered"), JsonValue(false));
    EXPECT_EQ(*receiver->status().findString("message"), "Joined. The room could not be saved in the key store.");
}

TEST_F(LanReceiverSession, ARoomWithoutIdentityIsNeverRememberedAndItsMessageStays) {
    // A room saved earlier shows what happens to the old entry when the newly joined room cannot
    // be remembered.
    ASSERT_TRUE(store.saveRoom({.host = "10.1.2.3", .port = 1, .key = kKey}));
    list({{"Plain room", std::string(kType), "local.", 2}});
    receiver->rerovev(receiver->rooms().at(0).id, kKeyText, true, update);
    run();
    const std::string message =
        R"("message":"This room does not advertise a stable identity. It will not be remembered.")";
    EXPECT_EQ(last(), R"({"state":"connecting","sources":[],)" + message + "}");
    peer().handler(State::ready);
    run();
    // Being ready does not touch the store; the old entry goes only once the first inventory has
    // arrived, as checked below.
    EXPECT_TRUE(store.savedRoom());
    peer().reply(inventory());
    run();
    EXPECT_FALSE(store.savedRoom());
    // Cuts the bare message out of the JSON member: 11 characters of key, colon and opening quote
    // in front, and one closing quote behind, 12 in all.
    for (const auto& state : states) EXPECT_EQ(*state.findString("message"), message.substr(11, message.size() - 12));
    // Without an identity there is no key digest to go by, so the room is keyed by its id in the
    // discovery list.
    EXPECT_EQ(receiver->scope()->roomKey, receiver->rooms().at(0).id);
}

// The main and the store's thread are advanced one at a time; a plain run() could not stop the
// session between the write and its report.
TEST_F(LanReceiverSession, AStopBetweenTheStoreWriteAndItsCompletionLeavesTheStateAlone) {
    joinManual("10.1.2.3", 4000, true);
    peer().handler(State::ready);
    run();
    peer().reply(inventory());
    main.advance(0ms);         // streaming; the write is queued
    persistence->advance(0ns); // written
    receiver->stop();
    // Delivers the completion to a receiver that has already stopped. The room stays saved, but
    // the status must not gain a remembered field.
    run();
    EXPECT_TRUE(store.savedRoom());
    EXPECT_EQ(receiver->status().toJson(), R"({"state":"off","sources":[]})");
}

TEST_F(LanReceiverSession, LeaveAnswersOffThenForgetsTheRoom) {
    ASSERT_TRUE(store.saveRoom({.host = "10.1.2.3", .port = 1, .key = kKey}));
    joinManual();
    // Drops the states of the join, so the two left are those of leave().
    states.clear();
    receiver->leave(update);
    run();
    // Off is published twice: first for the ended session, then with remembered false when the
    // store has dropped the room.
    EXPECT_EQ(words(), (std::vector<std::string>{"off", "off"}));
    EXPECT_EQ(states[0].toJson(), R"({"state":"off","sources":[]})");
    EXPECT_EQ(states[1].toJson(), R"({"state":"off","sources":[],"remembered":false})");
    EXPECT_FALSE(store.savedRoom());
    EXPECT_TRUE(peers[0]->closed);
}

TEST_F(LanReceiverSession, RestoreReopensTheRememberedRoom) {
    // A Bonjour room waits for its advertisement.
    ASSERT_TRUE(store.saveRoom({.fingerprint = RerovevLanReceiver::digest(kKey), .name = "Studio", .key = kKey}));
    // Restoring only shows the room as waiting, with its saved name and identity; without an
    // advertisement there is no endpoint to connect to.
    receiver->restoreRoom(false, discovery, update);
    run();
    EXPECT_EQ(last(), R"({"state":"waitingRoom","sources":[],"bonjour":{"id":")" + RerovevLanReceiver::digest(kKey) +
                          R"(","name":"Studio"},"remembered":true})");
    EXPECT_TRUE(peers.empty());
    // Another room's key gives another identity, so its advertisement must not be taken for the
    // remembered room.
    list({advert("Other", Bytes(32, 1))});
    EXPECT_TRUE(peers.empty());
    list({advert("Other", Bytes(32, 1)), advert("Studio", kKey)});
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(words().back(), "connecting");
    // Counted as joined: a first loss is retried.
    peer().handler(State::offline);
    run(2s);
    EXPECT_EQ(peers.size(), 2u);

    // A manual room connects at once and is retried after a first loss too.
    receiver->stop();
    // The host is saved as it was typed. The endpoint below uses the lower case form, while the
    // status keeps showing the saved spelling.
    ASSERT_TRUE(store.saveRoom({.host = "Studio.local", .port = 4000, .key = kKey}));
    receiver->restoreRoom(false, discovery, update);
    run();
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ(std::get<LanHostEndpoint>(peer().endpoint), (LanHostEndpoint{"studio.local", 4000}));
    EXPECT_EQ(last(), R"({"state":"connecting","sources":[],"manual":{"host":"Studio.local","port":4000},)"
                      R"("remembered":true})");
    // This peer never became ready, yet its loss is retried: a remembered room counts as joined
    // from the start.
    peer().handler(State::offline);
    run(2s);
    EXPECT_EQ(peers.size(), 4u);

    // A session already runs: nothing.
    receiver->restoreRoom(false, discovery, update);
    run();
    EXPECT_EQ(peers.size(), 4u);

    // A join made while the key store is read wins over the remembered room.
    receiver->stop();
    // The store is read later, on run(), so the join on the next line gets in first. When the read
    // completes it finds a session and must leave it alone.
    receiver->restoreRoom(false, discovery, update);
    receiver->rerovev("10.1.2.3", 4000, kKeyText, std::nullopt, false, update);
    run();
    // Exactly one more peer than before: the join's own, and none for the remembered room.
    EXPECT_EQ(peers.size(), 5u);
    EXPECT_EQ(std::get<LanIpv4Endpoint>(peer().endpoint), (LanIpv4Endpoint{0x0a010203, 4000}));
}

TEST_F(LanReceiverSession, ReconnectOpensTheSameRoomAfreshAndAnUncreatablePeerPublishesNothing) {
    joinManual();
    streamWith(inventory());
    // Closes the current peer and opens a new one for the same endpoint. The old inventory is not
    // carried over, so there is no scope until the new peer delivers one.
    receiver->reconnect(discovery, update);
    run();
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_TRUE(peers[0]->closed);
    EXPECT_EQ(peers[1]->endpoint, peers[0]->endpoint);
    EXPECT_EQ(words().back(), "connecting");
    EXPECT_FALSE(receiver->scope());

    // When no peer can be made, the join must stay silent: the number of published states does not
    // change, not even by a connecting state.
    refusePeers = true;
    const auto published = states.size();
    joinManual("10.9.9.9", 4000);
    EXPECT_EQ(states.size(), published);
}

TEST_F(LanReceiverSession, TheShellsReceiverJoinsAndLeavesThroughTheReceiver) {
    ShellLanReceiver shell(receiver);
    std::vector<std::string> updates;
    const auto collect = [&updates](const JsonValue& state) { updates.push_back(*state.findString("state")); };
    shell.rerovev("10.1.2.3", 4000, kKeyText, std::nullopt, false, collect);
    run();
    // A refused join reports its error to the callback and leaves the first session running, so
    // the leave that follows still has a peer to close.
    shell.rerovev("127.0.0.1", 4000, kKeyText, std::nullopt, false, collect);
    shell.leave(collect);
    run();
    // One state for the join, one for the refusal and two for leaving, the second of them after
    // the store was cleared.
    EXPECT_EQ(updates, (std::vector<std::string>{"connecting", "error", "off", "off"}));
    EXPECT_TRUE(peers.at(0)->closed);
}

} // namespace
} // namespace kirvo
