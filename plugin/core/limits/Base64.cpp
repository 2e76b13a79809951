#include "limits/Base64.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KIRVO_BASE64_AVX2 1
#endif

namespace kirvo::limits {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t kNotInAlphabet = 0x80000000u; // never set by a character of the alphabet

// One table per position in a group of four: the character's six bits already in place for that
// position, so a group is four loads and three ORs with no branch per character.
constexpr std::array<std::uint32_t, 256> makeDecodeTable(unsigned shift) {
    std::array<std::uint32_t, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint32_t>(i) << shift;
    return table;
}

constexpr auto kAt0 = makeDecodeTable(18);
constexpr auto kAt1 = makeDecodeTable(12);
constexpr auto kAt2 = makeDecodeTable(6);
constexpr auto kAt3 = makeDecodeTable(0);

// The 24 bits of one group of four characters; kNotInAlphabet set when any of them is not of the
// alphabet.
inline std::uint32_t groupBits(const unsigned char* in) noexcept {
    return kAt0[in[0]] | kAt1[in[1]] | kAt2[in[2]] | kAt3[in[3]];
}

#ifdef KIRVO_BASE64_AVX2
constexpr std::size_t kBlockChars = 32; // one AVX2 register of characters
constexpr std::size_t kBlockStore = 32; // bytes one block writes: its 24 and 8 the next one overwrites

// Decodes 32 characters to 24 bytes per block (the vector form of the tables above: the high
// nibble sorts a character into its class, a class mask against the low nibble finds characters
// outside the alphabet, and a per-class offset maps the rest to their six bits). Writes
// kBlockStore bytes per block. The number of blocks decoded before the first one that holds a
// character outside the alphabet.
__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const unsigned char* in, std::size_t blocks,
                                                             std::uint8_t* out) noexcept {
    const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                                0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highClasses = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F); // also the nibble mask: "/" is the one character
                                                  // whose class its high nibble alone cannot tell
    const __m256i packPairs = _mm256_set1_epi32(0x01400140);
    const __m256i packQuads = _mm256_set1_epi32(0x00011000);
    const __m256i laneBytes = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                               10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i joinLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);

    for (std::size_t b = 0; b < blocks; ++b, in += kBlockChars, out += 24) {
        __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), slash);
        const __m256i low = _mm256_and_si256(chars, slash);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowClasses, low), _mm256_shuffle_epi8(highClasses, high))) return b;
        const __m256i isSlash = _mm256_cmpeq_epi8(chars, slash);
        chars = _mm256_add_epi8(chars, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(isSlash, high)));
        // Six-bit values to 24-bit groups, then the groups' three bytes side by side.
        const __m256i pairs = _mm256_maddubs_epi16(chars, packPairs);
        const __m256i quads = _mm256_madd_epi16(pairs, packQuads);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, laneBytes), joinLanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    }
    return blocks;
}

bool hasAvx2() noexcept {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}
#endif

// Decodes `groups` groups without pad characters into out, which has room for `room` bytes (at
// least 3 per group); false when a character is outside the alphabet.
bool decodeBody(const unsigned char* in, std::size_t groups, std::uint8_t* out, std::size_t room) noexcept {
    std::size_t g = 0;
#ifdef KIRVO_BASE64_AVX2
    // Each block stores 8 bytes past its own 24, so it runs only where the space holds them.
    if (hasAvx2() && room >= kBlockStore) {
        const std::size_t blocks = std::min(groups / 8, (room - kBlockStore) / 24 + 1);
        if (decodeBlocksAvx2(in, blocks, out) != blocks) return false;
        g = blocks * 8;
    }
#endif
    std::uint32_t seen = 0;
    for (; g < groups; ++g) {
        const std::uint32_t bits = groupBits(in + 4 * g);
        seen |= bits;
        out[3 * g] = static_cast<std::uint8_t>(bits >> 16);
        out[3 * g + 1] = static_cast<std::uint8_t>(bits >> 8);
        out[3 * g + 2] = static_cast<std::uint8_t>(bits);
    }
    return (seen & kNotInAlphabet) == 0;
}

// Pad characters at the end (0 to 2), or -1 when the text's shape is wrong.
int padCount(std::string_view text) noexcept {
    if (text.size() % 4 != 0) return -1;
    int pads = 0;
    while (pads < 2 && pads < static_cast<int>(text.size()) && text[text.size() - 1 - pads] == '=') ++pads;
    return pads;
}

// Decodes the last group (pads 0 to 2) into out (room for 3 - pads bytes); false when a data
// character is outside the alphabet or, with Base64SpareBits::zero, a spare bit is set.
bool decodeLastGroup(const unsigned char* in, int pads, std::uint8_t* out, Base64SpareBits spare) noexcept {
    const std::size_t dataChars = 4 - static_cast<std::size_t>(pads);
    const unsigned char group[4] = {in[0], in[1], dataChars > 2 ? in[2] : static_cast<unsigned char>('A'),
                                    dataChars > 3 ? in[3] : static_cast<unsigned char>('A')};
    const std::uint32_t bits = groupBits(group);
    if (bits & kNotInAlphabet) return false;
    const std::size_t count = dataChars - 1; // 4 chars: 3 bytes, 3: 2, 2: 1
    for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<std::uint8_t>(bits >> (16 - 8 * k));
    const std::uint32_t spareBits = bits & ((1u << (8 * (3 - count))) - 1);
    return spare == Base64SpareBits::free || spareBits == 0;
}

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 3; ++k) bits = (bits << 8) | (k < count ? bytes[i + k] : 0u);
        for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= count ? kAlphabet[(bits >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return out;
}

std::optional<std::size_t> base64DecodedSize(std::string_view text) noexcept {
    const int pads = padCount(text);
    if (pads < 0) return std::nullopt;
    return text.size() / 4 * 3 - static_cast<std::size_t>(pads);
}

bool base64DecodeTo(std::string_view text, std::span<std::uint8_t> out, Base64SpareBits spare) noexcept {
    const int pads = padCount(text);
    if (pads < 0 || out.size() != text.size() / 4 * 3 - static_cast<std::size_t>(pads)) return false;
    if (text.empty()) return true;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t body = text.size() / 4 - 1; // every group but the last holds no pad
    return decodeBody(in, body, out.data(), out.size()) &&
           decodeLastGroup(in + 4 * body, pads, out.data() + 3 * body, spare);
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    const auto size = base64DecodedSize(text);
    if (!size) return std::nullopt;
    std::vector<std::uint8_t> out(*size);
    if (!base64DecodeTo(text, out)) return std::nullopt;
    return out;
}

bool base64DecodeInto(std::string_view text, std::string& out, Base64SpareBits spare) {
    const auto size = base64DecodedSize(text);
    if (!size) return false;
    out.resize(*size);
    return base64DecodeTo(text, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}, spare);
}

bool isCanonicalBase64(std::string_view text) noexcept {
    // Decoded a piece at a time into a small buffer: the whole text is judged, nothing is kept.
    constexpr std::size_t kPieceGroups = 256;
    std::array<std::uint8_t, 3 * kPieceGroups> scratch;
    const int pads = padCount(text);
    if (pads < 0) return false;
    if (text.empty()) return true;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t left = text.size() / 4 - 1; left > 0;) {
        const std::size_t groups = std::min(left, kPieceGroups);
        if (!decodeBody(in, groups, scratch.data(), scratch.size())) return false;
        in += 4 * groups;
        left -= groups;
    }
    return decodeLastGroup(in, pads, scratch.data(), Base64SpareBits::zero);
}

} // namespace kirvo::limits
