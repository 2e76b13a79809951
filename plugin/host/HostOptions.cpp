#include "HostOptions.h"

#include <charconv>
#include <cmath>
#include <set>

namespace kirvo::host {
namespace {

bool parseDouble(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc{} && p == end && std::isfinite(out);
}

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
        if (eq == std::string::npos || eq + 1 == text.size()) return false;
        out.layout = text.substr(eq + 1);
        if (kind == BlockEvent::Kind::rate) {
            std::int64_t hz = 0;
            if (!parseInt(out.layout, hz) || hz < 8000 || hz > 192000) return false;
            out.rate = static_cast<double>(hz);
        }
    } else if (eq != std::string::npos) {
        return false;
    }
    return parseInt(text.substr(0, eq), out.block) && out.block >= 0;
}

// "sine:<hz>:<dBFS>": a finite frequency above 0 and a level of at most 0 dBFS.
bool parseSine(const std::string& text, HostOptions& o) {
    const auto first = text.find(':');
    const auto second = text.find(':', first == std::string::npos ? first : first + 1);
    if (text.substr(0, first) != "sine" || second == std::string::npos) return false;
    double hz = 0.0, db = 0.0;
    if (!parseDouble(text.substr(first + 1, second - first - 1), hz) || !parseDouble(text.substr(second + 1), db) ||
        hz <= 0.0 || db > 0.0)
        return false;
    o.sineHz = hz;
    o.sineAmplitude = std::pow(10.0, db / 20.0);
    return true;
}

} // namespace

std::optional<HostOptions> parseHostOptions(const std::vector<std::string>& args, std::string& error) {
    static const std::set<std::string> commands{"info", "process", "state", "editor"};
    static const std::set<std::string> signals{"sine", "noise", "silence"};
    if (args.empty() || commands.count(args[0]) == 0) {
        error = "usage: kirvo-vst3-host info|process|state|editor <bundle>... [options]";
        return std::nullopt;
    }
    HostOptions o;
    o.command = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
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
            o.block = static_cast<int>(n);
        } else if (a == "--seconds") {
            ok = parseDouble(v, o.seconds) && o.seconds >= 0.0 && o.seconds <= 3600.0;
        } else if (a == "--layout") {
            o.layout = v;
        } else if (a == "--signal") {
            ok = signals.count(v) != 0 || parseSine(v, o);
            o.signal = v.substr(0, v.find(':'));
        } else if (a == "--instances") {
            ok = parseInt(v, n) && n >= 1 && n <= 64;
            o.instances = static_cast<int>(n);
        } else if (a == "--cycles") {
            ok = parseInt(v, n) && n >= 1 && n <= 1000;
            o.cycles = static_cast<int>(n);
        } else if (a == "--play-head") {
            o.playHeadScript = v;
        } else if (a == "--load") {
            o.loadFile = v;
        } else if (a == "--process-seconds") {
            ok = parseDouble(v, o.processSeconds) && o.processSeconds >= 0.0 && o.processSeconds <= 3600.0;
        } else if (a == "--save") {
            o.saveFile = v;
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
    return o;
}

} // namespace kirvo::host
