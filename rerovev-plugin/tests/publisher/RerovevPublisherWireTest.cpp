// The registration line and the B upload as the publisher writes them.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>

#include "room/RerovevPublisherWire.h"
#include "wire/RerovevClockRuns.h"

namespace kirvo::test {
namespace {
namespace wire = rerovevPublisherWire;

// A source that registers successfully as it stands. Tests change single fields of it, so a
// refusal can be traced to the changed field. The preferred role keeps its default, which appears
// as M in the line.
RerovevBroker::Source stereoSource() {
    RerovevBroker::Source s;
    s.id = "rerovev:1";
    s.active = true;
    s.roomId = "local";
    s.stemName = "Stem 1";
    s.sampleRate = 48000.0;
    s.labels = {"L", "R"};
    return s;
}

// A decimal comma in the C++ global locale and, where one is installed, in the C library's.
class CommaLocale {
public:
    // std::locale::global returns the locale it replaces, which is kept for the destructor. The
    // new locale takes ownership of the Comma facet by reference count, so the plain new needs no
    // delete.
    CommaLocale() : previous_(std::locale::global(std::locale(std::locale::classic(), new Comma))) {
        // With a null name setlocale only queries. The result is copied because later setlocale
        // calls may overwrite the buffer it points to.
        saved_ = std::setlocale(LC_NUMERIC, nullptr);
        // The first installed name wins. If none is installed the C library keeps its locale, and
        // only C++ streams see the comma.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
    }
    ~CommaLocale() {
        std::setlocale(LC_NUMERIC, saved_.c_str());
        std::locale::global(previous_);
    }

private:
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    std::locale previous_;
    std::string saved_;
};

TEST(RerovevPublisherWire, RegistrationWritesTheRateWithSixDecimalsWhateverTheLocale) {
    const CommaLocale comma;
    RerovevBroker::Source s = stereoSource();
    EXPECT_EQ(wire::registration(s, "R"), "R\trerovev:1\tM\tStem 1\tlocal\t48000.000000\tL,R\t1");
    // The seventh decimal onwards is rounded away: 44100.123456789 becomes 44100.123457 in the
    // line, with a dot although both locales may ask for a comma.
    s.sampleRate = 44100.123456789;
    s.preferredRole = RerovevBroker::Role::Stem;
    s.active = false;
    EXPECT_EQ(wire::registration(s, "U"), "U\trerovev:1\tS\tStem 1\tlocal\t44100.123457\tL,R\t0");
    EXPECT_EQ(wire::registeredRate(44100.123456789), 44100.123457) << "packets carry the registered rate";
}

TEST(RerovevPublisherWire, SourcesThatCannotBePublishedGiveNoRegistration) {
    // Each change breaks one field of an otherwise valid source. The character cases matter
    // because tabs separate the fields of the line, commas separate the labels, and a newline ends
    // it.
    const struct {
        const char* name;
        void (*change)(RerovevBroker::Source&);
    } cases[] = {
        {"rate below 8 kHz", [](RerovevBroker::Source& s) { s.sampleRate = 7999.0; }},
        {"rate not finite", [](RerovevBroker::Source& s) { s.sampleRate = NAN; }},
        {"no labels", [](RerovevBroker::Source& s) { s.labels.clear(); }},
        {"17 labels", [](RerovevBroker::Source& s) { s.labels.assign(17, "x"); }},
        {"tab in the stem name", [](RerovevBroker::Source& s) { s.stemName = "a\tb"; }},
        {"newline in the room id", [](RerovevBroker::Source& s) { s.roomId = "a\nb"; }},
        {"comma in a label", [](RerovevBroker::Source& s) { s.labels[1] = "R,S"; }},
        {"carriage return in a label", [](RerovevBroker::Source& s) { s.labels[0] = "L\r"; }},
    };
    for (const auto& c : cases) {
        RerovevBroker::Source s = stereoSource();
        c.change(s);
        // An empty string is the refusal signal, so a caller has to test for it before sending.
        EXPECT_EQ(wire::registration(s, "R"), "") << c.name;
    }
}

// The fields agree with each other: 1440 - 960 = 480 frames, one channel, 480 samples. The
// timecode and clock-run cases below are built around this window of 960 to 1440.
AnalysisSnapshot packet() {
    AnalysisSnapshot s;
    s.generation = 1;
    s.sampleRate = 48000.0;
    s.labels = {"L"};
    s.channels = 1;
    s.requestedFrames = s.actualFrames = 480;
    s.sampleStart = 960;
    s.sampleEnd = 1440;
    s.ready = true;
    s.availability = {1};
    s.samples.assign(480, 0.5f);
    s.lastHostKnown = true;
    s.lastHostSample = 5000;
    return s;
}

// The upload is a text line followed by binary data, so only the part before the first newline may
// be read as text.
std::string headerLine(const AnalysisSnapshot& s, const wire::UploadFields& f) {
    std::string bytes;
    EXPECT_EQ(wire::buildUpload(s, f, bytes), wire::UploadBuild::Ready);
    return bytes.substr(0, bytes.find('\n'));
}

TEST(RerovevPublisherWire, TheTimecodeFieldComesFromThePacketsRunsOrTheHost) {
    const CommaLocale comma;
    // Combined with a rate in the low part of the host word, this bit makes the origin 0.1 appear
    // in the field. Without it the expected text has "-" in that place.
    const std::uint32_t known = kTimecodeOriginKnownBit;
    const struct {
        const char* name;
        std::vector<AnalysisTimecodeRun> runs;
        std::uint32_t hostWord;
        bool position;
        const char* field;
    } cases[] = {
        {"host word with origin", {}, 25 | known, false, "25:0:0:0.10000000000000001:5000"},
        {"pulldown and drop, no origin", {}, 30 | kTimecodePulldownBit | kTimecodeDropFrameBit, false, "30:1:1:-:5000"},
        {"no rate, position", {}, 0, true, "0:0:0:-:5000"},
        {"no rate, no position", {}, 0, false, "-"},
        {"runs covering the packet win",
         {{0, 1200, 24, 0.0}, {1200, 2000, 24, 0.0}},
         25 | known,
         false,
         "24:0:0:-:5000"},
        {"runs with a gap give no rate", {{0, 1000, 24, 0.0}, {1100, 2000, 24, 0.0}}, 25 | known, true, "0:0:0:-:5000"},
        {"runs that disagree give no rate", {{0, 1200, 24, 0.0}, {1200, 2000, 25, 0.0}}, 25, false, "-"},
    };
    // Runs are judged against frames 960 to 1440. Runs 0-1200 and 1200-2000 touch and cover it, so
    // 24 replaces the host's 25; the gap 1000-1100 lies inside it, so no rate remains. The host
    // word is not used as a fallback once runs exist: the disagreeing runs give "-" despite its
    // 25. The origin 0.1 is written with 17 significant digits, enough to restore the same double.
    for (const auto& c : cases) {
        AnalysisSnapshot s = packet();
        s.timecodeRuns = c.runs;
        const std::string line = headerLine(s, {false, true, c.position, false, c.hostWord, 0.1});
        EXPECT_EQ(line.substr(line.rfind('\t') + 1), c.field) << c.name;
    }
}

TEST(RerovevPublisherWire, ClockRunsAreClippedToThePacketOrFailTheUpload) {
    AnalysisSnapshot s = packet();
    // Clipping to 960-1440 turns 0-1000 into 960-1000 and 1000-3000 into 1000-1440. Origin and
    // seconds stay as they were, so the mapping of a frame to time is unchanged.
    s.clockRuns = {{0, 1000, 0, 0.5, true}, {1000, 3000, 1000, 1.5, false}};
    std::string bytes;
    ASSERT_EQ(wire::buildUpload(s, {false, false, false, true, 0, 0.0}, bytes), wire::UploadBuild::Ready);
    const std::string line = bytes.substr(0, bytes.find('\n'));
    // The tab is included in the comparison so that the whole last field must be 66, not merely
    // its end.
    EXPECT_EQ(line.substr(line.rfind('\t')), "\t66");
    // The copy still holds the unclipped runs, so the two comparisons pass only if decode replaced
    // them. The encoded runs are the last 66 bytes of the upload.
    AnalysisSnapshot decoded = s;
    ASSERT_TRUE(
        RerovevClockRuns::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size() - 66, 66, decoded));
    EXPECT_EQ(decoded.clockRuns[0], (AnalysisClockRun{960, 1000, 0, 0.5, true}));
    EXPECT_EQ(decoded.clockRuns[1], (AnalysisClockRun{1000, 1440, 1000, 1.5, false}));

    // In the first row the start 0 is clipped to 960, and the origin 990 then lies 30 frames after
    // it. In the last row the second run begins at 1100, before the first ends at 1200.
    const std::vector<AnalysisClockRun> bad[] = {
        {{0, 1000, 990, 0.5, true}},                           // origin after the clipped start
        {{0, 1000, 0, INFINITY, true}},                        // seconds not finite
        {{0, 1200, 0, 0.5, true}, {1100, 1440, 0, 0.5, true}}, // overlapping runs
    };
    for (const auto& runs : bad) {
        s.clockRuns = runs;
        EXPECT_EQ(wire::buildUpload(s, {false, false, false, true, 0, 0.0}, bytes), wire::UploadBuild::Invalid);
    }
    // The overlapping runs of the last pass are still in s, yet with default fields and no
    // channels the answer is Skip rather than Invalid.
    s.channels = 0;
    EXPECT_EQ(wire::buildUpload(s, {}, bytes), wire::UploadBuild::Skip) << "an unencodable window is skipped";
}

} // namespace
} // namespace kirvo::test
