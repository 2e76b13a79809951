// The LAN development tool.
//   kirvo-lan echo --listen ADDR:PORT --key HEX
// serves TLS pre-shared-key connections on ADDR:PORT (port 0: the system picks; the bound
// address is printed as "LISTENING ADDR:PORT"): each connection is greeted with the frame "READY"
// and every request frame comes back unchanged. A connection that fails its handshake or sends a
// bad frame is dropped. Exit status 2 for a bad command line, 1 when the listener cannot start.

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lan/transport/LanFrames.h"
#include "lan/transport/PairingKeyText.h"
#include "lan/transport/TlsConnection.h"
#include "lan/transport/TlsPsk.h"
#include "lan/transport/platform/TcpSockets.h"

namespace {

using kirvo::TlsConnection;
namespace net = kirvo::lan::platform;

constexpr std::string_view kGreeting = "READY";
constexpr int kBacklog = 16;

int usage() {
    std::fputs("usage: kirvo-lan echo --listen ADDR:PORT --key HEX\n", stderr);
    return 2;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads a request, sends it back, and again, until the receiver leaves or breaks the protocol.
void echoNext(const std::shared_ptr<TlsConnection>& connection) {
    std::weak_ptr<TlsConnection> weak = connection;
    connection->receive(kirvo::lan::maxRequestBytes, [weak](std::optional<std::vector<std::uint8_t>> request) {
        auto self = weak.lock();
        if (!self) return;
        if (!request) {
            self->cancel();
            return;
        }
        self->send(*request, kirvo::lan::maxResponseBytes, [weak](bool sent) {
            if (auto again = weak.lock()) sent ? echoNext(again) : again->cancel();
        });
    });
}

void greet(const std::shared_ptr<TlsConnection>& connection) {
    std::weak_ptr<TlsConnection> weak = connection;
    connection->send(bytesOf(kGreeting), kirvo::lan::maxResponseBytes, [weak](bool sent) {
        if (auto self = weak.lock()) sent ? echoNext(self) : self->cancel();
    });
}

int runEcho(const net::Ipv4Endpoint& at, const kirvo::TlsPsk& parameters) {
    net::Ipv4Endpoint bound;
    const auto listener = net::listenTcp(at, kBacklog, bound);
    if (!listener.valid()) {
        std::fputs("kirvo-lan: cannot listen there\n", stderr);
        return 1;
    }
    std::printf("LISTENING %s:%u\n", net::addressText(bound.address).c_str(), bound.port);
    std::fflush(stdout);

    std::vector<std::shared_ptr<TlsConnection>> connections;
    std::vector<pollfd> waits;
    for (;;) {
        waits.assign(1, pollfd{listener.get(), POLLIN, 0});
        for (const auto& c : connections) {
            const auto interest = c->interest();
            const short events = static_cast<short>((interest.read ? POLLIN : 0) | (interest.write ? POLLOUT : 0));
            waits.push_back(pollfd{c->fd(), events, 0});
        }
        if (::poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (std::size_t i = 1; i < waits.size(); ++i) {
            if (waits[i].revents != 0) connections[i - 1]->pump();
        }
        if (waits[0].revents & POLLIN) {
            for (;;) {
                auto socket = net::acceptTcp(listener.get());
                if (!socket.valid()) break;
                auto connection = TlsConnection::host(parameters, std::move(socket));
                if (!connection) continue;
                std::weak_ptr<TlsConnection> weak = connection;
                connection->start([weak](TlsConnection::State state) {
                    if (state != TlsConnection::State::ready) return;
                    if (auto self = weak.lock()) greet(self);
                });
                connection->pump();
                connections.push_back(std::move(connection));
            }
        }
        std::erase_if(connections, [](const auto& c) {
            return c->state() == TlsConnection::State::failed || c->state() == TlsConnection::State::cancelled;
        });
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "echo") != 0) return usage();
    std::optional<net::Ipv4Endpoint> at;
    std::optional<kirvo::lan::PairingKey> key;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--listen") {
            at = net::parseEndpoint(argv[i + 1]);
        } else if (option == "--key") {
            key = kirvo::lan::decodePairingKey(argv[i + 1]);
        } else {
            return usage();
        }
    }
    if (argc % 2 != 0 || !at || !key) return usage();
    const auto parameters = kirvo::TlsPsk::parameters(*key);
    if (!parameters) return 1;
    return runEcho(*at, *parameters);
}
