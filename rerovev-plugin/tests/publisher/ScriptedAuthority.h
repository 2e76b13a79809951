#pragma once
// A scripted room authority on "<dir>/authority.sock": it answers each command word from a table
// the test can change, records every line (and the bytes of B and I uploads) per connection, and
// closes a connection when a reply is `kClose`. Connections are served at once, each on a thread of
// its own (a master's state save asks on a second connection).

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "WardenClient.h"
#include "unix/UnixSocket.h"
#include "wire/AnalysisWire.h"

namespace kirvo::test {

struct Received {
    int connection = 0;
    std::string line;
    std::string payload; ///< the packet of a B upload, the image of an I upload

    std::vector<std::string> fields() const {
        std::vector<std::string> out;
        std::size_t from = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', from);
            out.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) return out;
            from = tab + 1;
        }
    }
    std::string word() const { return fields()[0]; }
    /// The frames and start of a B upload's packet.
    AnalysisWire::Header header() const {
        AnalysisWire::Header h;
        AnalysisWire::readHeader(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), h);
        return h;
    }
};

class ScriptedAuthority {
public:
    /// The reply that closes the connection instead.
    static constexpr const char* kClose = "<close>";
    /// A reply ending in this is sent without it (and without a newline), then the connection closes.
    static constexpr std::string_view kThenClose = "<then-close>";
    using Answer = std::function<std::string(const Received&)>;

    explicit ScriptedAuthority(const std::string& sourceId) {
        const std::string role = "ROLE\t" + sourceId + "\tM\t0";
        answers_ = {
            {"R", fixed("OK")},
            {"U", fixed("OK")},
            {"H", fixed("OK")},
            {"P", fixed(role)},
            {"FORMATSTATE", fixed("FORMAT\t0")},
            {"N", [](const Received& r) { return r.fields().size() == 3 ? "OK" : "SYNC\tpause"; }},
            {"C", fixed("CAP\ttransport,timecode,position,clock-runs")},
            {"B", fixed("OK")},
            {"M", fixed("{\"seconds\":1}")},
            {"X", fixed("OK")},
            {"I", fixed("OK")},
        };
        platform::listenUnix(dir_.file("authority.sock"), ::getuid(), listener_);
        thread_ = std::thread([this] { serve_(); });
    }
    ~ScriptedAuthority() {
        stop_ = true;
        thread_.join();
    }

    static Answer fixed(std::string reply) {
        return [reply](const Received&) { return reply; };
    }
    void answer(const std::string& word, Answer a) {
        const std::lock_guard lock(mutex_);
        answers_[word] = std::move(a);
    }
    std::string directory() const { return dir_.path(); }
    std::vector<Received> received() const {
        const std::lock_guard lock(mutex_);
        return received_;
    }
    /// Lines whose command word is `word`.
    std::vector<Received> received(const std::string& word) const {
        std::vector<Received> out;
        for (Received& r : received())
            if (r.word() == word) out.push_back(std::move(r));
        return out;
    }
    int connections() const { return connections_.load(); }

private:
    void serve_() {
        while (!stop_.load()) {
            if (!platform::waitReadable(listener_.get(), 10)) continue;
            platform::UniqueFd fd = platform::acceptConnection(listener_.get());
            if (!fd.valid()) continue;
            const int number = ++connections_;
            workers_.emplace_back([this, number, fd = std::move(fd)] { converse_(number, fd.get()); });
        }
        for (auto& worker : workers_) worker.join();
    }
    void converse_(int number, int fd) {
        std::string buffer;
        std::string line;
        while (readLine_(fd, buffer, line)) {
            Received r{number, line, {}};
            const auto f = r.fields();
            std::size_t bytes = 0;
            if (f[0] == "B" && f.size() >= 2) bytes = std::stoul(f[1]) + (f.size() == 7 ? std::stoul(f[6]) : 0);
            if (f[0] == "I" && f.size() == 3) bytes = std::stoul(f[2]);
            if (!readBytes_(fd, buffer, bytes, r.payload)) break;
            if (f[0] == "B") r.payload.resize(std::stoul(f[1]));
            Answer a;
            {
                const std::lock_guard lock(mutex_);
                received_.push_back(r);
                const auto it = answers_.find(f[0]);
                a = it != answers_.end() ? it->second : fixed("ERR unknown");
            }
            const std::string reply = a(r);
            if (reply.ends_with(kThenClose)) {
                platform::sendWhole(fd, std::string_view(reply).substr(0, reply.size() - kThenClose.size()));
                break;
            }
            if (reply == kClose || !platform::sendWhole(fd, reply + "\n")) break;
        }
    }
    bool fill_(int fd, std::string& buffer) {
        while (!stop_.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }
    bool readLine_(int fd, std::string& buffer, std::string& line) {
        for (;;) {
            const std::size_t nl = buffer.find('\n');
            if (nl != std::string::npos) {
                line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return true;
            }
            if (!fill_(fd, buffer)) return false;
        }
    }
    bool readBytes_(int fd, std::string& buffer, std::size_t count, std::string& out) {
        while (buffer.size() < count)
            if (!fill_(fd, buffer)) return false;
        out = buffer.substr(0, count);
        buffer.erase(0, count);
        return true;
    }

    TempDir dir_;
    platform::UniqueFd listener_;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<Received> received_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_; ///< one per connection, all served at once
    std::thread thread_;
};

} // namespace kirvo::test
