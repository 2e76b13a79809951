/*
 * Turns the command line into a checked HostOptions, or into an error text and no value.
 * parseHostOptions takes the first argument as the command, then walks the rest once, sorting them
 * into bundles, flags and options with a value. The small parsers above it accept a text only as a
 * whole and report failure by returning false or nothing, which the loop turns into one common
 * message. Checks that compare bundles with files wait until the walk is over, because bundles and
 * options may come in any order.
 */
#include "HostOptions.h"

#include <charconv>
#include <cmath>
#include <set>

namespace kirvo::host {
namespace {

// The end check refuses trailing text such as "48k", though out may already hold 48 by then, so a
// caller must drop it on false. from_chars also reads "inf" and "nan", which isfinite refuses.
bool parseDouble(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc{} && p == end && std::isfinite(out);
}

// Empty text, trailing characters and numbers too large for 64 bits all give false.
bool parseInt(const std::string& text, std::int64_t& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc{} && p == end;
}

// "N" or "N=LAYOUT" after an --*-at option.
bool parseEvent(const std::string& text, BlockEvent::Kind kind, BlockEvent& out) {
    out.kind = kind;
    const auto eq = text.find('=');
    if (kind == BlockEvent::Kind::layout || kind == BlockEvent::Kind::rate) {
        // Layout and rate events need text after the sign: both "10" and "10=" are refused.
        if (eq == std::string::npos || eq + 1 == text.size()) return false;
        // A rate passes through the layout field too: "10=96000" leaves block 10, layout "96000"
        // and rate 96000.0.
        out.layout = text.substr(eq + 1);
        if (kind == BlockEvent::Kind::rate) {
            std::int64_t hz = 0;
            if (!parseInt(out.layout, hz) || hz < 8000 || hz > 192000) return false;
            out.rate = static_cast<double>(hz);
        }
    } else if (eq != std::string::npos) {
        return false;
    }
    // Without an equals sign eq is npos, and substr then yields the whole text as the block
    // number.
    return parseInt(text.substr(0, eq), out.block) && out.block >= 0;
}

} // namespace

std::optional<SignalSpec> parseSignal(const std::string& text) {
    SignalSpec spec;
    // The bare words keep the default frequency and peak of SignalSpec.
    if (text == "sine" || text == "noise" || text == "silence") {
        spec.kind = text;
        return spec;
    }
    constexpr std::string_view kSine = "sine:";
    // The search starts after the prefix to find the second colon. "sine:440:-20" has it at index
    // 8, giving 440 Hz and -20 dB. On a text shorter than the prefix, find simply returns npos.
    const auto colon = text.find(':', kSine.size());
    if (!text.starts_with(kSine) || colon == std::string::npos) return std::nullopt;
    double hz = 0.0, db = 0.0;
    if (!parseDouble(text.substr(kSine.size(), colon - kSine.size()), hz) || !parseDouble(text.substr(colon + 1), db) ||
        hz < 1.0 || hz > 20000.0 || db < -120.0 || db > 0.0)
        return std::nullopt;
    spec.hz = hz;
    // Decibels to linear amplitude: -20 gives 0.1 and 0 gives 1.0.
    spec.peak = std::pow(10.0, db / 20.0);
    return spec;
}

std::optional<HostOptions> parseHostOptions(const std::vector<std::string>& args, std::string& error) {
    static const std::set<std::string> commands{"info", "process", "state", "editor"};
    // The empty test has to come first, since args[0] is read right after it.
    if (args.empty() || commands.count(args[0]) == 0) {
        error = "usage: kirvo-vst3-host info|process|state|editor <bundle>... [options]";
        return std::nullopt;
    }
    HostOptions o;
    o.command = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // rfind with position 0 tests for the prefix alone, so a bundle path may contain "--"
        // further in.
        if (a.rfind("--", 0) != 0) {
            o.bundles.push_back(a);
            continue;
        }
        if (a == "--realtime") {
            o.realtime = true;
            continue;
        }
        if (a == "--bench") {
            o.bench = true;
            continue;
        }
        // The two flags without a value are handled above; whatever reaches this point consumes
        // the next argument, even one that begins with "--".
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return std::nullopt;
        }
        const std::string& v = args[++i];
        std::int64_t n = 0;
        bool ok = true;
        BlockEvent event;
        if (a == "--rate") {
            ok = parseDouble(v, o.rate) && o.rate >= 1000.0 && o.rate <= 768000.0;
        } else if (a == "--block") {
            ok = parseInt(v, n) && n >= 1 && n <= 65536;
            // The cast may cut an out-of-range n, but ok is false then and the result is discarded
            // below.
            o.block = static_cast<int>(n);
        } else if (a == "--seconds") {
            ok = parseDouble(v, o.seconds) && o.seconds >= 0.0 && o.seconds <= 3600.0;
        } else if (a == "--layout") {
            o.layout = v;
        } else if (a == "--signal") {
            const auto spec = parseSignal(v);
            ok = spec.has_value();
            if (spec) o.signal = *spec;
        } else if (a == "--instances") {
            ok = parseInt(v, n) && n >= 1 && n <= 64;
            o.instances = static_cast<int>(n);
        } else if (a == "--cycles") {
            ok = parseInt(v, n) && n >= 1 && n <= 1000;
            o.cycles = static_cast<int>(n);
        } else if (a == "--resize-to") {
            std::int64_t w = 0, h = 0;
            const auto x = v.find('x');
            // "800x600" splits at index 3 into 800 and 600. A second "x" fails, because parseInt
            // must use up the whole remainder.
            ok = x != std::string::npos && parseInt(v.substr(0, x), w) && parseInt(v.substr(x + 1), h) && w >= 1 &&
                 w <= 16000 && h >= 1 && h <= 16000;
            o.resizeWidth = static_cast<int>(w);
            o.resizeHeight = static_cast<int>(h);
        } else if (a == "--play-head") {
            o.playHeadScript = v;
        } else if (a == "--load") {
            o.loadFiles.push_back(v);
        } else if (a == "--process-seconds") {
            ok = parseDouble(v, o.processSeconds) && o.processSeconds >= 0.0 && o.processSeconds <= 3600.0;
        } else if (a == "--save") {
            o.saveFiles.push_back(v);
        } else if (a == "--damage") {
            ok = v == "crc" || v == "trailing";
            o.damage = v;
        } else if (a == "--screenshot") {
            o.screenshot = v;
        } else if (a == "--release-at" || a == "--prepare-at" || a == "--layout-at" || a == "--rate-at") {
            const auto kind = a == "--release-at"   ? BlockEvent::Kind::release
                              : a == "--prepare-at" ? BlockEvent::Kind::prepare
                              : a == "--rate-at"    ? BlockEvent::Kind::rate
                                                    : BlockEvent::Kind::layout;
            ok = parseEvent(v, kind, event);
            // Events are kept in command-line order, not sorted by block.
            if (ok) o.events.push_back(event);
        } else {
            error = "unknown option " + a;
            return std::nullopt;
        }
        if (!ok) {
            error = "bad value for " + a + ": " + v;
            return std::nullopt;
        }
    }
    if (o.bundles.empty()) {
        error = "no bundle given";
        return std::nullopt;
    }
    // The n-th file belongs to the n-th bundle, so a surplus file would have no partner. The state
    // command takes at most one of each, however many bundles are given.
    if (o.loadFiles.size() > o.bundles.size() || o.saveFiles.size() > o.bundles.size() ||
        (o.command == "state" && (o.loadFiles.size() > 1 || o.saveFiles.size() > 1))) {
        error = "more --load or --save files than bundles";
        return std::nullopt;
    }
    return o;
}

} // namespace kirvo::host
