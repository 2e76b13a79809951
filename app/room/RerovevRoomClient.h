#pragma once

// The room client as the audio input sees it: the constants, records and blocking calls it uses
// to meter a Zadudiv source. The room-client component implements the calls; the input only
// relies on the results stated here. Every call blocks the calling queue until the room answers
// or the request times out, and gives nothing on any failure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

class RerovevRoomClient {
public:
    /// Every Zadudiv source uid begins with this.
    static constexpr std::string_view prefix = "kirvo:connect:";
    /// Whatever source is the master of this machine's room at start time.
    static constexpr std::string_view autoLocalUID = "kirvo:connect:auto|local";
    /// Routes of a joined LAN room begin with this.
    static constexpr std::string_view lanPrefix = "kirvo:connect:lan|";
    /// The largest number of frames one PCM pull may ask for.
    static constexpr std::int64_t maximumWireFrames = 16384;
    /// The room's private directory: this text followed by the decimal user id.
    static constexpr std::string_view directoryPrefix = "/tmp/kirvo-connect-";
    /// directoryPrefix + the calling user's (real) id, computed afresh on each call.
    static std::string directory();

    /// One live room from a discovery file.
    struct Room {
        std::string fileName; ///< "room-<pid>-<token prefix>.txt"
        std::int64_t pid = 0;
        std::int64_t port = 0;
        std::string token; ///< 32 lower-case hexadecimal characters
        bool operator==(const Room&) const = default;
    };

    // ---- The room authority's socket (authority.sock in the private directory) ----

    /// The payload limit of every caller except the page's PCM wire read.
    static constexpr std::int64_t maxReplyPayloadBytes = 1'100'000;

    /// One exchange: the reply line without its newline, and the bytes of a "DATA" reply.
    struct AuthorityReply {
        std::string line;
        std::optional<std::vector<std::uint8_t>> payload;
        bool operator==(const AuthorityReply&) const = default;
    };

    /// Sends `command` (without its newline) on a fresh connection and reads one reply line,
    /// capped by the command's kind, plus the payload of a "DATA" line (1 … maxPCMBytes bytes).
    /// Nothing on any failure: a directory or socket that is not private, a command holding a
    /// newline, a refused connection, a time-out (0.5 s per receive or send; 15 s per receive for
    /// a heal apply), an over-long or non-UTF-8 line, a bad count or a short payload. An "ERR …"
    /// line is a reply, not a failure.
    static std::optional<AuthorityReply> authority(std::string_view command, const std::string& directory,
                                                   std::int64_t maxPCMBytes);
    /// True when `path` itself (a final link is not followed) is a directory owned by the real
    /// user id with no group or other permission bit.
    static bool privateDirectory(const std::string& path);
    /// One line from a connected socket, without its newline: nothing on a receive that fails or
    /// times out, when `cap` bytes (the newline included) pass without a newline, or on bytes that
    /// are not UTF-8. No byte after the newline is consumed.
    static std::optional<std::string> readLine(int socket, std::size_t cap);
    /// True when a room-warden answers "L" in `directory` with its state object.
    static bool sharedAuthorityAvailable(const std::string& directory);
    static bool sharedAuthorityAvailable() { return sharedAuthorityAvailable(directory()); }

    // ---- Loopback rooms of the Zadudiv plug-in hosts (discovery files and HTTP) ----

    /// The loopback GET's whole budget: connect, request and response.
    static constexpr int loopbackDeadlineMs = 500;

    /// The rooms whose discovery files in `directory` are valid and whose process lives, in
    /// ascending order of file name; empty when the directory is not private.
    static std::vector<Room> rooms(const std::string& directory);
    /// The text of a private small file (regular, not a link, owned by the real user id, no group
    /// or other bit, 1 … 255 bytes, UTF-8); nothing otherwise.
    static std::optional<std::string> privateDescriptor(const std::string& path);
    /// The body of a status-200 answer to an HTTP/1.0 GET of `path` at the room, with the room's
    /// bearer token; nothing on any other status, a body over maxReplyPayloadBytes, a path that is
    /// not a plain absolute path, or when the exchange does not end within loopbackDeadlineMs.
    static std::optional<std::vector<std::uint8_t>> get(const Room& room, std::string_view path);

    /// One Zadudiv source.
    struct Source {
        std::string uid;
        std::optional<Room> room; ///< the loopback room serving it; absent for authority and LAN sources
        std::string id;
        bool isGroup = false;
        bool shared = false; ///< the route is relayed by the room authority
        std::string name;
        std::vector<std::string> labels;
        double rate = 0; ///< Hz
        std::optional<std::string> groupId;
        std::optional<std::string> roomId;
        std::optional<std::string> stemName;
        bool lan = false; ///< a route of a joined LAN room
        bool supportsPlainRms = false;
        bool operator==(const Source&) const = default;
    };

    struct Timecode {
        std::int64_t frameRateBase = 0;
        bool pulldown = false;
        bool drop = false;
        std::optional<double> editOriginSeconds;
        bool operator==(const Timecode&) const = default;
    };

    /// A direct host clock; the page receives it as its payload, unchanged.
    struct DirectClock {
        /// The dictionary form handed to the page under "directClock".
        struct Payload {
            std::int64_t version = 1;
            std::uint32_t generation = 0;
            std::uint32_t epoch = 0;
            std::int64_t localStart = 0;
            std::int64_t localEnd = 0;
            std::string originSample; ///< decimal text
            double seconds = 0;
            bool playing = false;
            bool operator==(const Payload&) const = default;
        };
        std::uint32_t generation = 0;
        std::uint32_t epoch = 0;
        std::int64_t localStart = 0;
        std::int64_t localEnd = 0;
        std::int64_t originSample = 0;
        double seconds = 0;
        bool playing = false;
        Payload payload() const {
            return {1, generation, epoch, localStart, localEnd, std::to_string(originSample), seconds, playing};
        }
        bool operator==(const DirectClock&) const = default;
    };

    /// Host transport state of one frame.
    enum TransportState : std::uint8_t { transportUnknown = 0, transportStopped = 1, transportPlaying = 2 };

    /// One PCM window. sampleEnd − sampleStart = frames; planar holds channel after channel,
    /// sample k of channel c at c × frames + k (the input checks the size before reading it).
    struct PCM {
        std::uint32_t generation = 0;
        std::uint32_t epoch = 0;
        std::int64_t sampleStart = 0;
        std::int64_t sampleEnd = 0;
        std::int64_t frames = 0;
        std::vector<std::string> labels;
        double rate = 0;
        std::vector<float> planar;
        std::vector<std::uint8_t> transport; ///< one TransportState per frame, or empty
        std::optional<bool> transportPlaying;
        std::optional<std::int64_t> hostSampleEnd;
        std::optional<Timecode> timecode;
        bool hasDirectClock = false;
        std::optional<DirectClock> directClock;
        std::optional<std::string> lanStream;        ///< LAN routes only
        std::optional<std::string> lanTransportSync; ///< LAN routes only
    };

    /// Where the previous LAN pull ended.
    struct PCMCursor {
        std::uint32_t generation = 0;
        std::uint32_t epoch = 0;
        std::int64_t end = 0;
        std::string stream;
        bool operator==(const PCMCursor&) const = default;
    };

    struct PlainRms {
        std::string sourceId;
        std::int64_t generation = 0;
        std::uint64_t sessionSerial = 0;
        std::string value; ///< the "plainRms" JSON value as received
        std::optional<std::string> authorityEpoch;
        /// The page's object: sourceId, generation, sessionSerial (text), plainRms and, with an
        /// epoch, resetAuthorityEpoch; nothing above maxPlainRmsWireBytes.
        std::optional<std::string> wireData() const;
        bool operator==(const PlainRms&) const = default;
    };
    static constexpr std::size_t maxPlainRmsWireBytes = 512;

    /// Programme summary of the room's master; the input reads sessionSerial and authorityEpoch.
    struct Programme {
        std::string sourceId;
        std::int64_t generation = 0;
        std::uint64_t sessionSerial = 0;
        double seconds = 0;
        std::optional<double> momentary, shortTerm, integrated, lra, truePeakDb, momentaryMax, shortTermMax;
        std::string currentShort, clockStatistics, plainRms; ///< JSON values as received
        bool incomplete = false, measured = false, paused = false, historyAvailable = false, historyIncomplete = false;
        std::uint64_t historyRevision = 0, retainedHops = 0, evictedHops = 0;
        std::optional<std::string> authorityEpoch;
        bool operator==(const Programme&) const = default;
    };

    struct ProgrammeDistribution {
        std::string sourceId;
        std::uint64_t sessionSerial = 0;
        std::int64_t generation = 0;
        std::vector<std::uint64_t> momentary, shortTerm; ///< histogram counts
        std::optional<double> integrated, lraLow, lraHigh;
        bool operator==(const ProgrammeDistribution&) const = default;
    };

    /// One 100 ms hop of the master's history, every member of the reply's row.
    struct ProgrammeHop {
        std::uint64_t ordinal = 0, sourceOrdinal = 0;
        std::int64_t producerGeneration = 0;
        double sampleRate = 0;
        std::uint64_t epoch = 0, sequence = 0;
        std::int64_t captureBegin = 0, captureEnd = 0, programmeBegin = 0, programmeEnd = 0;
        std::int64_t activeSamples = 0, heldSamples = 0;
        double kEnergySum = 0, rawPowerSum = 0;
        std::int64_t rawPowerDenominator = 0;
        double tpMax = 0;
        std::int64_t overCount = 0;
        double mEnergyEnd = 0, sEnergyEnd = 0, maxMEnergy = 0, maxSEnergy = 0;
        std::uint32_t availability = 0;
        bool mFullSupport = false, sFullSupport = false;
        bool operator==(const ProgrammeHop&) const = default;
    };

    /// One page of hops ("J" or "V").
    struct ProgrammePage {
        std::string sourceId;
        std::int64_t generation = 0;
        std::uint64_t sessionSerial = 0;
        std::uint64_t revision = 0;
        std::int64_t retainedHops = 0;
        std::uint64_t evictedHops = 0;
        bool incomplete = false, cursorEvicted = false;
        std::vector<ProgrammeHop> rows;
        bool operator==(const ProgrammePage&) const = default;
    };

    struct ProgrammeRadar {
        std::uint64_t sessionSerial = 0;
        std::int64_t generation = 0;
        std::uint64_t total = 0; ///< 100 ms steps of the whole programme, at least the slots listed
        std::vector<std::optional<double>> momentary, shortTerm; ///< at most 600 slots; absent without a hop
        bool operator==(const ProgrammeRadar&) const = default;
    };

    /// One 1-second timeline row; the input reads index and partial.
    struct ProgrammeSecond {
        std::uint64_t index = 0;
        bool partial = false; ///< the second is still being filled
        std::string json;     ///< the row as received
        bool operator==(const ProgrammeSecond&) const = default;
    };

    struct ProgrammeTimelinePage {
        std::uint64_t sessionSerial = 0;
        std::int64_t generation = 0;
        std::uint64_t revision = 0;
        std::uint64_t total = 0;
        std::uint64_t retained = 0;
        bool hasPartial = false, incomplete = false, cursorEvicted = false;
        std::vector<ProgrammeSecond> rows;
        std::optional<std::string> authorityEpoch;
        bool operator==(const ProgrammeTimelinePage&) const = default;
    };

    /// A parsed "kirvo:connect:shared|<kind>|<id>" uid.
    struct WireRoute {
        char kind = 'm'; ///< 'm' master, 's' stem, 'g' group
        std::string id;
        bool operator==(const WireRoute&) const = default;
    };

    // ---- Source list, PCM decoding and pulls (the records above) ----

    /// The most loopback rooms the source list asks, in file-name order.
    static constexpr std::size_t maxLoopbackRooms = 16;
    /// The largest window a loopback room serves in one read.
    static constexpr std::int64_t maximumLoopbackFrames = 8192;
    /// The longest uid `source` looks for.
    static constexpr std::size_t maxUidBytes = 299;

    /// The room authority's sources when it answers "L" with its state, else the sources of at
    /// most maxLoopbackRooms loopback rooms (read in parallel); sorted by uid.
    static std::vector<Source> sources(const std::string& directory);

    /// The window of an analysis packet checked against the source it was asked from: frames,
    /// channels, labels (in order), rate (exactly), availability, ready flag and finite samples.
    /// A room-authority source may answer with fewer frames than `wanted` (down to 1), a LAN source
    /// only when allowLanPartial; version 2 (24-bit) packets only from a LAN source. Nothing on
    /// any failed check; the timing fields keep their defaults.
    static std::optional<PCM> decodePCM(std::span<const std::uint8_t> packet, const Source& source, std::int64_t wanted,
                                        bool allowLanPartial);
    /// A LAN peer's timed reply: one "DATA" line of 7 or 8 tab-separated fields (within the first
    /// 640 bytes), a newline, then the packet.
    static std::optional<PCM> decodeTimedLanPCM(std::span<const std::uint8_t> reply, const Source& source,
                                                std::int64_t wanted);

    /// One role-checked read of the authority: with a master id the command carries the master
    /// flag, and a service that does not know it is asked "P" before and after a plain read.
    static std::optional<AuthorityReply> authorityPCM(const std::string& command, const std::string& directory,
                                                      const std::optional<std::string>& masterId,
                                                      std::int64_t maxPCMBytes);
    /// The newest window of `source` (see take), from `directory`'s authority or the source's room.
    static std::optional<PCM> takeFrom(const std::string& directory, const Source& source, std::int64_t frames,
                                       std::int64_t stemDelayMs);
    /// The raw packet of a shared route for the page ("S" or "G" read), at most
    /// 128 × frames + 1,155 bytes and longer than 66 bytes; not decoded.
    static std::optional<std::vector<std::uint8_t>> takeWire(const std::string& directory, std::string_view uid,
                                                             std::int64_t frames, std::int64_t stemDelayMs);

    // ---- Programme loudness, hop pages, radar and distribution of the room's master ----

    /// The most radar slots, and the most hops of a "V" page.
    static constexpr std::int64_t radarSlots = 600;
    /// The most hops of a "J" page.
    static constexpr std::int64_t maxHopPageRows = 256;

    /// "M" for a master uid, decoded against its id and the reply's session serial.
    static std::optional<Programme> programmeOf(const std::string& directory, std::string_view uid);
    /// The summary object `json` of the master `sourceId` in session `sessionSerial` (not 0).
    static std::optional<Programme> decodeProgramme(std::string_view json, std::string_view sourceId,
                                                    std::uint64_t sessionSerial);
    /// A "V" page of the newest hops (recent; no cursor, limit ≤ 600) or a "J" page after the cursor
    /// (limit ≤ 256).
    static std::optional<ProgrammePage> programmeHops(const std::string& directory, std::string_view uid,
                                                      std::uint64_t expectedSessionSerial,
                                                      std::optional<std::uint64_t> afterOrdinal, std::int64_t limit,
                                                      bool recent);
    static std::optional<ProgrammePage> decodeProgrammeHops(std::string_view json, std::string_view sourceId,
                                                            std::uint64_t sessionSerial,
                                                            std::optional<std::uint64_t> afterOrdinal,
                                                            std::int64_t limit);
    /// The radar of the newest 600 hops of `programme`'s session.
    static std::optional<ProgrammeRadar> programmeRadarOf(const std::string& directory, std::string_view uid,
                                                          const Programme& programme);
    /// Momentary and short-term loudness per 100 ms step of a hop page: gaps as absent slots, at
    /// most the newest 600.
    static std::optional<ProgrammeRadar> projectProgrammeRadar(const ProgrammePage& page, const Programme& programme);
    static std::optional<ProgrammeDistribution>
    programmeDistributionOf(const std::string& directory, std::string_view uid, std::uint64_t expectedSessionSerial);
    static std::optional<ProgrammeDistribution>
    decodeProgrammeDistribution(std::string_view json, std::string_view sourceId, std::uint64_t sessionSerial);

    /// The most rows of a timeline page, and the most seconds a page may say are retained.
    static constexpr std::int64_t maxTimelinePageRows = 1024;
    static constexpr std::int64_t maxRetainedSeconds = 86'400;

    /// A "W" page of the master's one-second timeline after `afterIndex`.
    static std::optional<ProgrammeTimelinePage> programmeTimelineOf(const std::string& directory, std::string_view uid,
                                                                    std::uint64_t expectedSessionSerial,
                                                                    std::optional<std::uint64_t> afterIndex,
                                                                    std::int64_t limit);
    /// A timeline page object; with an authority epoch (a LAN reply) a row's "host" is a canonical
    /// signed decimal text, without one (a local reply) an integer number. Rows keep their JSON text.
    static std::optional<ProgrammeTimelinePage>
    decodeProgrammeTimeline(std::string_view json, std::string_view sourceId, std::uint64_t sessionSerial,
                            std::optional<std::uint64_t> afterIndex, std::int64_t limit,
                            std::optional<std::string> authorityEpoch);

    // ---- Mapping, loss and boundary pages of the master's history (K, Y and Z) ----

    /// One clock-to-programme mapping.
    struct ProgrammeMapping {
        std::uint64_t ordinal = 0, sourceFirstOrdinal = 0, sourceLastOrdinal = 0;
        std::int64_t producerGeneration = 0;
        double sampleRate = 0;
        std::uint64_t eventCount = 0, firstHopSequence = 0, lastHopSequence = 0, hopBoundaryCount = 0, epoch = 0;
        std::int64_t channels = 0, captureBegin = 0, captureEnd = 0, programmeBegin = 0, programmeEnd = 0;
        bool running = false;
        std::uint32_t availability = 0;
        bool operator==(const ProgrammeMapping&) const = default;
    };

    /// A page of K, Y or Z rows; `retained` and `evicted` are "retainedMappings" and
    /// "evictedMappings" on a mapping page.
    template <class Row>
    struct ProgrammeEventPage {
        std::string sourceId;
        std::int64_t generation = 0;
        std::uint64_t sessionSerial = 0;
        std::uint64_t revision = 0;
        std::int64_t retained = 0;
        std::uint64_t evicted = 0;
        bool incomplete = false, cursorEvicted = false;
        std::vector<Row> rows;
        bool operator==(const ProgrammeEventPage&) const = default;
    };
    using ProgrammeMappingPage = ProgrammeEventPage<ProgrammeMapping>;

    /// The first or last endpoint of a loss.
    struct ProgrammeLossEndpoint {
        std::int64_t kind = 0; ///< 1 or 2
        std::uint64_t epoch = 0, hopSequence = 0;
        std::int64_t captureBegin = 0, captureEnd = 0, programmeBegin = 0, programmeEnd = 0, channels = 0;
        bool running = false, isHopBoundary = false, isResetBoundary = false;
        std::uint32_t availability = 0;
        bool operator==(const ProgrammeLossEndpoint&) const = default;
    };

    /// Dropped source rows firstDroppedOrdinal … lastDroppedOrdinal (hops and mappings).
    struct ProgrammeLoss {
        std::uint64_t ordinal = 0, sourceOrdinal = 0;
        std::int64_t producerGeneration = 0;
        double sampleRate = 0;
        std::uint64_t firstDroppedOrdinal = 0, lastDroppedOrdinal = 0, hopDropped = 0, mappingDropped = 0;
        ProgrammeLossEndpoint first, last;
        bool spansEpoch = false, containsResetBoundary = false;
        bool operator==(const ProgrammeLoss&) const = default;
    };

    struct ProgrammeBoundary {
        std::uint64_t ordinal = 0, sourceOrdinal = 0;
        std::int64_t producerGeneration = 0;
        double sampleRate = 0;
        std::int64_t kind = 0; ///< 1 or 2
        std::uint64_t epoch = 0;
        std::int64_t channels = 0, captureBegin = 0, captureEnd = 0, programmeBegin = 0, programmeEnd = 0;
        bool running = false, isHopBoundary = false, isResetBoundary = false;
        std::uint64_t hopSequence = 0;
        std::uint32_t availability = 0;
        bool operator==(const ProgrammeBoundary&) const = default;
    };

    /// "K", "Y" or "Z" of a master uid after the cursor; session not 0, limit 1 … 256.
    static std::optional<ProgrammeMappingPage> programmeMappings(const std::string& directory, std::string_view uid,
                                                                 std::uint64_t expectedSessionSerial,
                                                                 std::optional<std::uint64_t> afterOrdinal,
                                                                 std::int64_t limit);
    static std::optional<ProgrammeEventPage<ProgrammeLoss>>
    programmeLosses(const std::string& directory, std::string_view uid, std::uint64_t expectedSessionSerial,
                    std::optional<std::uint64_t> afterOrdinal, std::int64_t limit);
    static std::optional<ProgrammeEventPage<ProgrammeBoundary>>
    programmeBoundaries(const std::string& directory, std::string_view uid, std::uint64_t expectedSessionSerial,
                        std::optional<std::uint64_t> afterOrdinal, std::int64_t limit);
    /// The page objects of the three, with the session echo in the header.
    static std::optional<ProgrammeMappingPage> decodeProgrammeMappings(std::string_view json, std::string_view sourceId,
                                                                       std::uint64_t sessionSerial,
                                                                       std::optional<std::uint64_t> afterOrdinal,
                                                                       std::int64_t limit);
    static std::optional<ProgrammeEventPage<ProgrammeLoss>>
    decodeProgrammeLosses(std::string_view json, std::string_view sourceId, std::uint64_t sessionSerial,
                          std::optional<std::uint64_t> afterOrdinal, std::int64_t limit);
    static std::optional<ProgrammeEventPage<ProgrammeBoundary>>
    decodeProgrammeBoundaries(std::string_view json, std::string_view sourceId, std::uint64_t sessionSerial,
                              std::optional<std::uint64_t> afterOrdinal, std::int64_t limit);

    // ---- Wire queries of the feed URL scheme: URL texts in, the authority's reply bytes out ----
    // Numbers are canonical decimals; nothing is sent unless every argument passes its check.

    /// "LOUDNESS" of a stem, group or master: the reply line when it is a JSON object.
    static std::optional<std::vector<std::uint8_t>> loudnessWire(const std::string& directory, std::string_view uid);
    /// "LOUDNESS_RADAR" of a stem or group after a cursor ("-" or a number); rate "1" or "10".
    static std::optional<std::vector<std::uint8_t>> loudnessRadarWire(const std::string& directory,
                                                                      std::string_view uid, std::string_view session,
                                                                      std::string_view after, std::string_view rate);
    /// "D" of any shared route: its payload.
    static std::optional<std::vector<std::uint8_t>>
    loudnessDistributionWire(const std::string& directory, std::string_view uid, std::string_view session);
    /// "W" (rate "1") or "W10" (rate "10") of any shared route, limit 1 … 1,024: its payload.
    static std::optional<std::vector<std::uint8_t>> loudnessTimelineWire(const std::string& directory,
                                                                         std::string_view uid, std::string_view session,
                                                                         std::string_view after, std::string_view limit,
                                                                         std::string_view rate);
    /// "W10A" of a master segment ("live" or a number, limit ≤ 1,024), or without a segment the
    /// "W10I" inventory (limit ≤ 128): its payload.
    static std::optional<std::vector<std::uint8_t>>
    loudnessArchivedShortWire(const std::string& directory, std::string_view uid, std::string_view session,
                              std::optional<std::string_view> segment, std::string_view after, std::string_view limit);
    /// "W10V" of a master window of at most 600 s; clock "TC", "DAW", "TC-ALL" or "DAW-ALL". The
    /// positions are sent as given.
    static std::optional<std::vector<std::uint8_t>>
    loudnessArchivedShortViewportWire(const std::string& directory, std::string_view uid, std::string_view session,
                                      std::string_view epoch, std::string_view first, std::string_view end,
                                      std::string_view clock);

    // ---- Room controls: reset, transport sync, reset serial, heal and the plain RMS reading ----
    // Each sends one line for a shared route, and only when every argument passed its check.

    /// "continuous", "pause" and "pause-reset".
    static const std::vector<std::string>& transportSyncModes();
    /// "X": true only on the reply "OK".
    static bool resetRoom(const std::string& directory, std::string_view uid);
    /// "XR" with a session and an epoch that are canonical decimals, not 0.
    static bool resetRerovevRoute(const std::string& directory, std::string_view uid, std::string_view session,
                                  std::string_view epoch);
    /// "N": the room's mode word.
    static std::optional<std::string> transportSyncOf(const std::string& directory, std::string_view uid);
    /// "N" with a mode of transportSyncModes(): true on "OK".
    static bool setTransportSync(const std::string& directory, std::string_view uid, std::string_view mode);
    /// "T": the room's reset serial.
    static std::optional<std::uint64_t> roomResetSerialOf(const std::string& directory, std::string_view uid);
    /// The heal of the page's params (uid of a master route, verb, fields; checked and built by the
    /// room read client's `rerovevHealCommand`): the reply object line.
    static std::optional<std::string> rerovevHeal(const std::string& directory, const std::vector<std::string>& params);
    /// "RMS" of a shared route, decoded against its id.
    static std::optional<PlainRms> plainRmsOf(const std::string& directory, std::string_view uid);
    /// The reply object with exactly sourceId (== `sourceId`), generation (integer ≥ 1),
    /// sessionSerial (canonical text, not 0) and plainRms (kept as received).
    static std::optional<PlainRms> decodePlainRms(std::string_view json, std::string_view sourceId);

    // ---- Bus-format control of a shared source or stem group ----

    /// One published source as the authority reports it.
    struct BusFormatMember {
        std::string sourceId;
        std::string authorityEpoch;
        std::int64_t channels = 0;
        std::int64_t format = 0; ///< the current format
        std::int64_t generation = 0;
        std::string requestId; ///< "0" when no request is pending
        std::string requestStatus;
        std::optional<std::string> selection;
        std::optional<std::int64_t> requestedFormat;
        /// True when the member shows `format` in place: its own, or the host's own layout while
        /// `format` is the one it was asked for.
        bool confirms(std::int64_t format) const;
        bool operator==(const BusFormatMember&) const = default;
    };

    struct BusFormatControl {
        std::string uid;
        std::string authorityEpoch;           ///< canonical, not 0
        std::string selection;                ///< a source's generation, or the group's selection
        std::vector<BusFormatMember> members; ///< 1 … 16, one channel count
        bool operator==(const BusFormatControl&) const = default;
    };

    enum class BusFormatOutcome { pending, applied, refused, unconfirmed };
    static std::string_view busFormatOutcomeText(BusFormatOutcome outcome);
    static std::optional<BusFormatOutcome> busFormatOutcome(std::string_view text);

    /// Format 0 (the host's layout) for any bus; 1–2 for 8, 3–4 for 10 and 5–6 for 14 channels.
    static bool validBusFormat(std::int64_t format, std::int64_t channels);
    /// A "FORMATGET" member object (source uid) or "FORMATGROUPGET" group object (group uid).
    static std::optional<BusFormatControl> decodeBusFormatReply(std::string_view reply, std::string_view uid);
    /// The current control of a listed source with 8, 10 or 14 channels.
    static std::optional<BusFormatControl> busFormatControlOf(const std::string& directory, std::string_view uid);
    /// Queues `format` for every member of an unchanged control: the answered control.
    static std::optional<BusFormatControl> requestBusFormat(const BusFormatControl& control, std::int64_t format,
                                                            const std::string& directory);
    /// One outcome per member, each read through its own source.
    static std::vector<BusFormatOutcome> busFormatProgress(const BusFormatControl& control, std::int64_t format,
                                                           const std::string& directory);
    /// The source with exactly this uid in `directory`'s source list.
    static std::optional<Source> listedSource(std::string_view uid, const std::string& directory);

    virtual ~RerovevRoomClient() = default;

    /// Parses "kirvo:connect:shared|<kind>|<id>" (kind one of m, s, g; id 1 … 128 bytes of ASCII
    /// letters, digits, "-", ".", ":" and "_"); nothing for any other uid.
    static std::optional<WireRoute> sharedWireRoute(std::string_view uid);

    /// The first source of the room whose roomId is "local" and whose route kind is "m".
    virtual std::optional<Source> localMaster() = 0;
    /// The source with exactly this uid in the room's source list.
    virtual std::optional<Source> source(const std::string& uid, const std::string& directory) = 0;
    std::optional<Source> source(const std::string& uid) { return source(uid, directory()); }
    /// The room authority's reset serial of a shared route, read fresh.
    virtual std::optional<std::uint64_t> roomResetSerial(const std::string& uid) = 0;
    /// "continuous", "pause" or "pause-reset".
    virtual std::optional<std::string> transportSync(const std::string& uid) = 0;
    virtual std::optional<PlainRms> plainRms(const std::string& uid) = 0;
    virtual std::optional<Programme> programme(const std::string& uid) = 0;
    virtual std::optional<ProgrammeDistribution> programmeDistribution(const std::string& uid,
                                                                       std::uint64_t expectedSessionSerial) = 0;
    virtual std::optional<ProgrammeRadar> programmeRadar(const std::string& uid, const Programme& programme) = 0;
    virtual std::optional<ProgrammeTimelinePage> programmeTimeline(const std::string& uid,
                                                                   std::uint64_t expectedSessionSerial,
                                                                   std::optional<std::uint64_t> afterIndex,
                                                                   std::int64_t limit) = 0;
    /// The newest window: frames 1 … 8192 (1 … 16384 for a shared source), stemDelay 0 … 300 ms in
    /// steps of 5; a shared route may return fewer frames.
    virtual std::optional<PCM> take(const Source& source, std::int64_t frames, std::int64_t stemDelayMs) = 0;
    /// "idle", "offline" or "master-missing" for a shared source that delivers no PCM.
    virtual std::string unavailablePCMStatus(const Source& source) = 0;
};

} // namespace kirvo
