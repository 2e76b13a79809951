// kirvo-overlay-fixture KIND [--count N] [--bad RULE]: prints a valid overlay document of the given
// kind as the lines that carry it (one single line, or the chunk lines of revision 1), with N steps,
// rows or records; --bad breaks one rule so that the decoder must refuse it. Exit 0, or 2 on a
// usage error (an unknown kind or a rule the kind does not have).
//
// The analysis kinds (spectrum, spectro, vu, gonio, downmix) take --count as their size: powers,
// bins strings, readings, points (gonio also as --points; 0 gives a reason instead), points (vector: 0 gives a reason),
// labels (spatial: 0 gives no field; meter), rows (bridge also as --rows; any count, so that 0 or 17 rows give a
// document to refuse) or, for downmix, 0 for the waiting snapshot and otherwise a measured one.
//
// kirvo-overlay-fixture frame [--count N]: N frame lines of epoch 3, sequences 1 to N (--bad
// sequence gives sequence 0). kirvo-overlay-fixture scene: the chunk lines of a small scene.
//
// kirvo-overlay-fixture archive [--segments N] [--tails T] [--size BYTES] [--bad RULE]: an archive
// of N one-second segments (43,200 when only --size is given, else 4) whose last T carry a short
// tail; with --size and tails, each tail carries as many transport steps (up to 65,536) as fit,
// and an ignored key pads the document to exactly BYTES.

#include "model/archive/ExternalOverlayArchive.h"
#include "model/seconds/ExternalOverlaySeconds.h"
#include "model/transport/ExternalOverlayTransport.h"
#include "model/history/ExternalOverlayHistory.h"
#include "tests/support/AnalysisFixtures.h"
#include "tests/support/FrameFixtures.h"
#include "tests/support/OverlayFixtures.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kirvo::overlay;
namespace fx = kirvo::overlay::fixtures;

// The chunk lines and the default serial of chunked documents both use this value, so the two
// match unless a rule breaks them apart.
constexpr std::uint64_t kRevision = 1;

// What the command line asked for, handed to one builder. The optional members tell an option that
// was not given from a given 0, and bad points into argv, which outlives the request.
struct Request {
    std::size_t count;
    std::string_view bad;                             // empty: a valid document
    std::optional<std::size_t> segments, tails, size; // archive only
};

using Lines = std::vector<std::string>;

// Joins header and JSON with nothing between them, so any separator has to be part of the header.
Lines single(std::string_view header, const std::string& json) {
    return {std::string(header) + json};
}

Lines chunked(std::string_view tag, const std::string& json) {
    return fx::chunkLines(tag, kRevision, json);
}

// History and seconds have no "version" field of their own; their chunked form carries one.
Lines chunkedWithVersion(std::string_view tag, std::string_view bad, const std::string& json) {
    // Here the version rule is broken by leaving the key out, not by a wrong number.
    return chunked(tag, bad == "version" ? json : fx::withVersion(json));
}

// The serial a document gets: the chunk revision, or one past it under --bad serial.
std::string serialFor(std::string_view bad) {
    // Gives "2" under the serial rule and "1" otherwise. Single-line documents have no revision to
    // differ from, so their builders use "0" instead.
    return std::to_string(bad == "serial" ? kRevision + 1 : kRevision);
}

// Builds the steps and applies the rules that live in them. The serial and version rules pass
// through for the caller to apply. A rule that needs more steps than there are, such as order with
// one step, falls to the last branch and is refused, so no unbroken document is printed under a
// rule's name.
std::optional<std::vector<fx::Step>> steps(const Request& r) {
    auto s = fx::validSteps(r.count);
    if (r.bad == "order" && s.size() >= 2)
        s[1].firstOrdinal = s[0].lastOrdinal;
    else if (r.bad == "flag" && !s.empty())
        s[0].playing = 2;
    else if (!r.bad.empty() && r.bad != "serial" && r.bad != "version")
        return std::nullopt;
    return s;
}

// Follows the same pattern as steps: serial and version are left to the caller, and a rule without
// enough rows gives nothing.
std::optional<ExternalOverlayHistory> history(const Request& r, std::string serial) {
    auto h = fx::historyDocument(r.count, std::move(serial));
    if (r.bad == "overlap" && h.rows.size() >= 2)
        h.rows[1].begin = std::to_string(std::stoull(h.rows[0].end) - 1);
    else if (r.bad == "deleted-reading" && !h.rows.empty())
        h.rows[0].flags = ExternalOverlayHistory::flagDeleted;
    else if (!r.bad.empty() && r.bad != "serial" && r.bad != "version")
        return std::nullopt;
    return h;
}

std::optional<Lines> transportLive(const Request& r) {
    // The shared helper lets version through for the chunked form, so the single-line form must
    // refuse it first.
    if (r.bad == "version") return std::nullopt;
    auto s = steps(r);
    if (!s) return std::nullopt;
    return single(ExternalOverlayTransport::header, fx::transportDocument(*s, r.bad == "serial" ? "0" : "1").encode());
}

std::optional<Lines> transportBase(const Request& r) {
    auto s = steps(r);
    if (!s) return std::nullopt;
    auto t = fx::transportDocument(*s, serialFor(r.bad));
    // Set on the document itself, since this kind has its own version field, unlike history and
    // seconds.
    if (r.bad == "version") t.version = 2;
    return chunked("TRANSPORTBASE", t.encode());
}

std::optional<Lines> historyLive(const Request& r) {
    // Refused before the helper, which would accept it and leave the document unbroken.
    if (r.bad == "version") return std::nullopt;
    auto h = history(r, r.bad == "serial" ? "0" : "1");
    if (!h) return std::nullopt;
    return single(ExternalOverlayHistory::header, h->encode());
}

std::optional<Lines> historyBase(const Request& r) {
    auto h = history(r, serialFor(r.bad));
    if (!h) return std::nullopt;
    return chunkedWithVersion("HISTORYBASE", r.bad, h->encode());
}

std::optional<Lines> secondsLive(const Request& r) {
    auto d = fx::secondsRowDocument(r.count, r.bad == "serial" ? "0" : "1");
    // Rows start at second 10, so row 1 moves from 11 to 12 and second 11 is missing.
    if (r.bad == "gap" && d.rows->size() >= 2)
        d.rows->at(1).second = std::to_string(std::stoull(d.rows->at(0).second) + 2);
    else if (!r.bad.empty() && r.bad != "serial")
        return std::nullopt;
    return single(ExternalOverlaySeconds::header, d.encode());
}

std::optional<Lines> secondsBase(const Request& r) {
    auto records = fx::validSeconds(r.count);
    // Replaces the first record's m with the absent pattern plus its lowest bit; the remaining
    // readings stay as built.
    if (r.bad == "nan-payload" && !records.empty())
        records[0].readings[0] = ExternalOverlaySeconds::absentReadingBits | 1;
    else if (!r.bad.empty() && r.bad != "serial" && r.bad != "version")
        return std::nullopt;
    return chunkedWithVersion("SECONDSBASE", r.bad, fx::secondsPackedDocument(records, serialFor(r.bad)).encode());
}

using Archive = ExternalOverlayArchive;

// Breaks one rule of a; false when the shape has nothing to break.
bool breakArchive(Archive& a, std::string_view bad) {
    // The serial rule is already in the document, because the caller passed the serial to the
    // builder.
    if (bad.empty() || bad == "serial") return true;
    if (bad == "version") {
        a.version = 2;
    } else if (bad == "slot-total") {
        // Segment 0 grows until the slots (counts plus separators) are one past the limit.
        const auto n = static_cast<std::int64_t>(a.segments.size());
        // The other n - 1 segments have one second each, and n - 1 separators join them all, so
        // they take 2(n - 1) slots. With 4 segments the first gets the limit minus 5 seconds, and
        // 3 more seconds plus 3 separators bring the total to the limit plus 1.
        const std::int64_t first = Archive::maximumSlots + 1 - 2 * (n - 1);
        // One segment has no separator to count, and with very many segments nothing is left for
        // the first.
        if (n < 2 || first < 1) return false;
        // Kept across the replacement so that the slot total is the one rule broken.
        const std::string generation = a.segments[0].generation;
        a.segments[0] = fx::archiveSegment(1, first);
        a.segments[0].generation = generation;
    } else if (bad == "duplicate-generation" && a.segments.size() >= 2) {
        a.segments[1].generation = a.segments[0].generation;
    } else if (bad == "live-generation" && !a.segments.empty()) {
        // Segment generations start at 1 and the live one is "0", so they differ until this line
        // makes them equal.
        a.liveGeneration = a.segments[0].generation;
    } else if (bad == "short-end" && a.shortTail) {
        // Moves the end one sample past the segment: "48000" becomes "48001". Archive tails are
        // built with one row, so back() has a row to return.
        a.shortTail->history.rows.back().end = std::to_string(std::stoll(a.shortTail->history.rows.back().end) + 1);
    } else {
        // Reached by an unknown rule and by one whose segments or tail are not there, for example
        // short-end without tails.
        return false;
    }
    return true;
}

// Takes its shape from segments and tails, not from count, and returns nothing when the shape, the
// rule or the size cannot be met.
std::optional<Lines> archive(const Request& r) {
    const std::size_t segments = r.segments.value_or(r.size ? Archive::maximumSegments : 4);
    const std::size_t tails = r.tails.value_or(0);
    // The document builder would quietly lower tails to segments, so the request is refused here.
    if (tails > segments) return std::nullopt;
    // A given size decides the steps per tail; without one each tail gets 16.
    auto a = fx::archiveDocument(segments, tails, r.size ? fx::archiveTailStepsFor(segments, tails, *r.size) : 16,
                                 serialFor(r.bad));
    // Must come before encoding and padding, so that the padding absorbs any change in length and
    // a broken archive still has exactly the requested size.
    if (!breakArchive(a, r.bad)) return std::nullopt;
    auto json = a.encode();
    if (r.size) {
        auto padded = fx::paddedTo(std::move(json), *r.size);
        // Happens when the text is already longer than the size, or falls short of it by less than
        // the padding key.
        if (!padded) return std::nullopt;
        json = std::move(*padded);
    }
    return chunked("ARCHIVE", json);
}

// Analysis documents: the single-line ones get serial "0" under --bad serial, the chunked ones a
// serial one past the revision.
std::string analysisSerial(std::string_view bad, bool chunkedForm) {
    // Chunked kinds break the serial against the revision, giving "2"; single-line kinds use "0".
    if (bad != "serial") return "1";
    return chunkedForm ? serialFor(bad) : "0";
}

// True when bad is empty or one of the rules every analysis kind has.
bool commonRule(std::string_view bad, bool chunkedForm) {
    // These rules need no branch for the serial, which is set when the document is built. A
    // chunked builder handles version before it asks here.
    return bad.empty() || bad == "serial" || (chunkedForm && bad == "version");
}

std::optional<Lines> spectrum(const Request& r) {
    auto s = fx::spectrumDocument(r.count, analysisSerial(r.bad, false));
    // Without a power list this branch is skipped and the request is refused further down.
    if (r.bad == "power-negative" && s.power)
        s.power->back() = -0.001;
    else if (r.bad == "fraction")
        s.fraction = 9;
    else if (!commonRule(r.bad, false))
        return std::nullopt;
    return single(ExternalOverlaySpectrum::header, s.encode());
}

std::optional<Lines> spectrogram(const Request& r) {
    // Larger counts have no channel layout to go with them, so they are refused before anything is
    // built.
    if (r.count > 2) return std::nullopt; // bins strings: none, one, or the two of "downmix"
    const bool downmix = r.count == 2;
    // Counts 0 and 1 both ask for "left"; they differ in how many bins strings are present.
    auto s = fx::spectrogramDocument(2048, downmix ? "downmix" : "left", r.count, analysisSerial(r.bad, true));
    if (r.bad == "bins-short" && !s.bins.empty())
        s.bins[0] = fx::packDoubles(std::vector<double>(1024, 1.0));
    else if (r.bad == "channels-center")
        s.channels = "center";
    else if (r.bad == "version")
        s.version = 2;
    else if (!commonRule(r.bad, true))
        return std::nullopt;
    return chunked("SPECTRO", s.encode());
}

std::optional<Lines> vu(const Request& r) {
    auto v = fx::vuDocument(r.count, analysisSerial(r.bad, false));
    if (r.bad == "duplicate-label" && v.readings && v.readings->size() >= 2)
        v.readings->at(1).label = v.readings->at(0).label;
    else if (r.bad == "all-unavailable" && v.readings)
        for (auto& reading : *v.readings) reading = {reading.label, std::nullopt, false, false};
    else if (!commonRule(r.bad, false))
        return std::nullopt;
    return single(ExternalOverlayVu::header, v.encode());
}

std::optional<Lines> goniometer(const Request& r) {
    // Refuses a count over the limit as a usage error instead of printing a document that breaks a
    // rule nobody asked for.
    if (r.count > ExternalOverlayGoniometer::maximumPoints) return std::nullopt;
    auto g = fx::goniometerDocument(r.count, analysisSerial(r.bad, true));
    // A rise needs two points; the ages become 1, 2, 3 and so on.
    if (r.bad == "ages-rising" && r.count >= 2) {
        std::vector<std::uint32_t> ages(r.count);
        for (std::size_t k = 0; k < r.count; ++k) ages[k] = static_cast<std::uint32_t>(k + 1);
        g.snapshot.age = fx::packAges(ages);
    } else if (r.bad == "rate" && r.count > 0) {
        g.sampleRate = 384000.0;
    } else if (r.bad == "version") {
        g.version = 2;
    } else if (!commonRule(r.bad, true)) {
        return std::nullopt;
    }
    return chunked("GONIO", g.encode());
}

std::optional<Lines> downmix(const Request& r) {
    // The count works as a switch here: 1 and 500 give the same measured document.
    auto d = fx::downmixDocument(r.count > 0, analysisSerial(r.bad, false));
    if (r.bad == "correlation" && r.count > 0)
        d.snapshot.correlation = 1.0001;
    else if (r.bad == "meter-badge" && r.count > 0)
        d.snapshot.meter = fx::meterText(2).replace(fx::meterText(2).find("EBU +9"), 6, "");
    else if (!commonRule(r.bad, false))
        return std::nullopt;
    return single(ExternalOverlayDownmix::header, d.encode());
}

std::optional<Lines> vectorscope(const Request& r) {
    if (r.count > ExternalOverlayVectorscope::longTracePoints) return std::nullopt;
    auto v = fx::vectorscopeDocument(r.count, analysisSerial(r.bad, true));
    // The replacement list repeats 1, so its entries stop rising; fewer than two points refuse the
    // rule.
    if (r.bad == "segments-rising" && r.count >= 2)
        v.snapshot.segments = fx::packSegments({0, 1, 1});
    else if (r.bad == "rate" && r.count > 0)
        v.sampleRate = 384000.0;
    else if (r.bad == "gain")
        v.snapshot.visualGain = 0.0;
    else if (r.bad == "version")
        v.version = 2;
    else if (!commonRule(r.bad, true))
        return std::nullopt;
    return chunked("VECTOR", v.encode());
}

std::optional<Lines> spatial(const Request& r) {
    // Allows one label more than the limit, so a document over the limit can be made by count
    // alone.
    if (r.count > ExternalOverlaySpatial::maximumLabels + 1) return std::nullopt;
    auto s = fx::spatialDocument(r.count, 10, analysisSerial(r.bad, true));
    // The field has 10 powers per label, so 2 labels get 19 values where 20 belong. Checking the
    // field first also keeps a count of 0 away from the subtraction.
    if (r.bad == "powers-short" && s.field)
        s.field->powers = fx::packDoubles(std::vector<double>(r.count * 10 - 1, 0.25));
    else if (r.bad == "full-mix" && s.field)
        s.field->fullMix.reset();
    else if (r.bad == "fft-size")
        s.fftSize = 1024;
    else if (r.bad == "version")
        s.version = 2;
    else if (!commonRule(r.bad, true))
        return std::nullopt;
    return chunked("SPATIAL", s.encode());
}

// The document has a fixed set of groups and ignores the count; the rules below address groups by
// index, so they depend on the order the fixture gives them.
std::optional<Lines> correlation(const Request& r) {
    auto c = fx::correlationDocument(analysisSerial(r.bad, false));
    if (r.bad == "group-order")
        std::swap(c.snapshot.groups[0], c.snapshot.groups[1]);
    else if (r.bad == "unavailable-count")
        c.snapshot.groups[4].count = 1;
    else if (r.bad == "rate")
        c.sampleRate = 768001.0;
    else if (!commonRule(r.bad, false))
        return std::nullopt;
    return single(ExternalOverlayCorrelation::header, c.encode());
}

std::optional<Lines> meterView(const Request& r) {
    auto m = fx::meterViewDocument(r.count, analysisSerial(r.bad, true));
    // Zero written with a second digit: the number is unchanged but the text is not its shortest
    // form.
    if (r.bad == "clear-serial")
        m.snapshot.clearSerial = "00";
    else if (r.bad == "configuration")
        m.snapshot.configuration = std::string(ExternalOverlayMeterView::maximumConfigurationBytes + 1, ' ');
    else if (r.bad == "version")
        m.version = 2;
    else if (!commonRule(r.bad, true))
        return std::nullopt;
    return chunked("METER", m.encode());
}

std::optional<Lines> bridge(const Request& r) {
    auto b = fx::bridgeDocument(r.count, analysisSerial(r.bad, true));
    if (r.bad == "route-kind" && !b.rows.empty())
        b.rows[0].route = "kirvo:connect:shared|x|main";
    else if (r.bad == "duplicate-uid" && b.rows.size() >= 2)
        b.rows[1].uid = b.rows[0].uid;
    else if (r.bad == "version")
        b.version = 2;
    else if (!commonRule(r.bad, true))
        return std::nullopt;
    return chunked("BRIDGE", b.encode());
}

std::optional<Lines> frames(const Request& r) {
    if (!r.bad.empty() && r.bad != "sequence") return std::nullopt;
    Lines lines;
    // Each line is a complete frame of its own. Under the sequence rule all of them carry sequence
    // 0, and a count of 0 prints nothing and still succeeds.
    for (std::size_t k = 1; k <= r.count; ++k) lines.push_back(fx::frameLine(r.bad == "sequence" ? 0 : k));
    return lines;
}

std::optional<Lines> scene(const Request& r) {
    // A scene has no rules to break, so any --bad value is a usage error; the count has no effect.
    if (!r.bad.empty()) return std::nullopt;
    return chunked("SCENE", fx::sceneDocument());
}

// One row of the table that main searches. The rules text is printed by usage and checked nowhere,
// so a new rule has to be added both here and in the builder.
struct Kind {
    std::string_view name;
    std::size_t defaultCount;
    std::optional<Lines> (*build)(const Request&);
    std::string_view rules;
};

// The default counts suit each builder's own reading of count, so 1 means one frame line for frame
// but a measured snapshot for downmix.
constexpr Kind kKinds[] = {
    {"frame", 1, &frames, "sequence"},
    {"scene", 1, &scene, ""},
    {"transport", 4, &transportLive, "serial order flag"},
    {"transportbase", 1000, &transportBase, "serial version order flag"},
    {"history", 8, &historyLive, "serial overlap deleted-reading"},
    {"historybase", 100, &historyBase, "serial version overlap deleted-reading"},
    {"seconds", 8, &secondsLive, "serial gap"},
    {"secondsbase", 3600, &secondsBase, "serial version nan-payload"},
    {"archive", 4, &archive, "serial version slot-total duplicate-generation live-generation short-end"},
    {"spectrum", 31, &spectrum, "serial power-negative fraction"},
    {"spectro", 1, &spectrogram, "serial version bins-short channels-center"},
    {"vu", 8, &vu, "serial duplicate-label all-unavailable"},
    {"gonio", 256, &goniometer, "serial version ages-rising rate"},
    {"downmix", 1, &downmix, "serial correlation meter-badge"},
    {"vector", 256, &vectorscope, "serial version segments-rising rate gain"},
    {"spatial", 2, &spatial, "serial version powers-short full-mix fft-size"},
    {"correlation", 6, &correlation, "serial group-order unavailable-count rate"},
    {"meter", 2, &meterView, "serial version clear-serial configuration"},
    {"bridge", 4, &bridge, "serial version route-kind duplicate-uid"},
};

int usage() {
    std::fprintf(stderr,
                 "usage: kirvo-overlay-fixture KIND [--count N] [--bad RULE]\n"
                 "       kirvo-overlay-fixture gonio|vector [--points N] [--bad RULE]\n"
                 "       kirvo-overlay-fixture bridge [--rows N] [--bad RULE]\n"
                 "       kirvo-overlay-fixture archive [--segments N] [--tails T] [--size BYTES] [--bad RULE]\n");
    // The names and rules are string views, so they are printed with an explicit length instead of
    // relying on a terminator.
    for (const Kind& k : kKinds)
        std::fprintf(stderr, "  %.*s (rules: %.*s)\n", static_cast<int>(k.name.size()), k.name.data(),
                     static_cast<int>(k.rules.size()), k.rules.data());
    return 2;
}

// Accepts plain decimal digits that fill the whole text: "12" gives 12, while "", "-1", "12x" and
// a number too large for the type or over the maximum give nothing.
std::optional<std::size_t> parseCount(std::string_view text, std::size_t maximum = 10'000'000) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n > maximum) return std::nullopt;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view name = argv[1];
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (k.name == name) kind = &k;
    if (!kind) return usage();
    Request request{kind->defaultCount, {}, {}, {}, {}};
    // Options come in pairs of name and value, hence the step of 2; when one is repeated, the
    // later value wins.
    for (int i = 2; i < argc; i += 2) {
        const std::string_view option = argv[i];
        // An option at the end without a value stops here, before argv[i + 1] is read.
        if (i + 1 >= argc) return usage();
        // Comparing the builder identifies the kind, so --points and --rows are aliases of --count
        // just for the kinds named here.
        if (option == "--count" ||
            ((kind->build == &goniometer || kind->build == &vectorscope) && option == "--points") ||
            (kind->build == &bridge && option == "--rows")) {
            const auto n = parseCount(argv[i + 1]);
            if (!n) return usage();
            request.count = *n;
        } else if (kind->build == &archive && (option == "--segments" || option == "--tails" || option == "--size")) {
            const auto n =
                parseCount(argv[i + 1], option == "--size" ? std::size_t{1} << 30 : Archive::maximumSegments);
            if (!n) return usage();
            (option == "--segments" ? request.segments : option == "--tails" ? request.tails : request.size) = *n;
        } else if (option == "--bad") {
            // Taken without a check; the builder decides whether it knows the rule. An empty value
            // is the same as leaving the option out.
            request.bad = argv[i + 1];
        } else {
            return usage();
        }
    }
    // The whole document is built before the first byte is printed, so a refused request leaves
    // standard output empty.
    const auto lines = kind->build(request);
    if (!lines) return usage();
    for (const std::string& line : *lines) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    // Output is buffered, so a full disk or closed pipe may show up first at the flush; its result
    // decides the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
