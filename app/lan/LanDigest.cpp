#include "lan/RerovevLanReceiver.h"

#include <openssl/evp.h>

#include <array>

namespace kirvo {

std::string RerovevLanReceiver::digest(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, 32> sum{};
    unsigned int length = 0;
    // SHA-256 of a memory buffer fails only when the library cannot allocate its context; the
    // fingerprint is then empty, which no parser accepts as a fingerprint.
    if (EVP_Digest(bytes.data(), bytes.size(), sum.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 12; ++i) {
        out += hex[sum[i] >> 4];
        out += hex[sum[i] & 15];
    }
    return out;
}

} // namespace kirvo
