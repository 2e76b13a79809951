#include "model/json/JsonScan.h"

#include "simd/SimdPath.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <forward_list>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KIRVO_JSONSCAN_AVX2 1
#endif

namespace kirvo::overlay::jsonscan {

namespace {

#if defined(__SSE2__)
// Sixteen bytes per step: a bit per byte that is a quote or a backslash (or, with controls, below
// 0x20).
template <bool controls>
unsigned stopMask(const char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    if constexpr (controls) {
        const __m128i below = _mm_set1_epi8(0x1F);
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(v, below), below)); // unsigned v <= 0x1F
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
constexpr std::size_t kStep = 16;
constexpr std::size_t kMaskBitsPerByte = 1;
#else
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Eight bytes at a time: whether any byte equals b (exact as a yes/no answer).
constexpr std::uint64_t hasByte(std::uint64_t word, unsigned char b) noexcept {
    const std::uint64_t x = word ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
}

// Whether any byte is below n (n <= 128).
constexpr std::uint64_t hasBelow(std::uint64_t word, unsigned char n) noexcept {
    return (word - kOnes * n) & ~word & kHighs;
}

std::uint64_t load(const char* p) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Eight bytes per step: a flag bit per such byte; the lowest flag of a word is exact.
template <bool controls>
std::uint64_t stopMask(const char* p) noexcept {
    const std::uint64_t word = load(p);
    std::uint64_t hit = hasByte(word, '"') | hasByte(word, '\\');
    if constexpr (controls) hit |= hasBelow(word, 0x20);
    return hit;
}
constexpr std::size_t kStep = 8;
constexpr std::size_t kMaskBitsPerByte = 8;
#endif

// The first offset in [pos, end) whose byte is a quote or a backslash (or, with controls, below
// 0x20); end when there is none. Long base64 texts pass many bytes per step.
template <bool controls>
std::size_t findStringStop(std::string_view text, std::size_t pos, std::size_t end) noexcept {
    const char* data = text.data();
    while (pos + kStep <= end) {
        const auto hit = stopMask<controls>(data + pos);
        if (hit) return pos + static_cast<std::size_t>(std::countr_zero(hit)) / kMaskBitsPerByte;
        pos += kStep;
    }
    for (; pos < end; ++pos) {
        const auto c = static_cast<unsigned char>(data[pos]);
        if (c == '"' || c == '\\' || (controls && c < 0x20)) return pos;
    }
    return end;
}

#ifdef KIRVO_JSONSCAN_AVX2
// Thirty-two bytes: a bit per quote, backslash or byte below 0x20.
__attribute__((target("avx2"))) inline std::uint64_t stopFlags32(const char* p) noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i below = _mm256_set1_epi8(0x1F);
    const __m256i hit = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
        _mm256_cmpeq_epi8(_mm256_max_epu8(v, below), below)); // unsigned v <= 0x1F
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}

// The same for sixty-four bytes.
__attribute__((target("avx2"))) std::uint64_t stopFlags64Avx2(const char* p) noexcept {
    return stopFlags32(p) | stopFlags32(p + 32) << 32;
}

// Read once at start-up; a scan that runs before then takes the SSE2 steps.
const bool kHasAvx2 = simd::pathSupported(simd::Path::avx2);
#endif

#if defined(__SSE2__)
// The first quote, backslash or byte below 0x20 from an offset on, for a scan that moves forward
// through one object: the flags of 64 bytes are found at once and serve every short key and
// string inside them, where a search per string would set up a step of its own each time.
class StopFinder {
public:
    explicit StopFinder(std::string_view text) noexcept : text_(text) {}

    // As findStringStop<true>(text, pos, limit).
    std::size_t next(std::size_t pos, std::size_t limit) noexcept {
        while (pos < limit) {
            if (pos < base_ || pos - base_ >= kSpan) {
                if (text_.size() - pos < kSpan) return findStringStop<true>(text_, pos, limit);
                load(pos);
            }
            const std::uint64_t rest = flags_ >> (pos - base_);
            if (rest != 0) return std::min(pos + static_cast<std::size_t>(std::countr_zero(rest)), limit);
            pos = base_ + kSpan;
        }
        return limit;
    }

private:
    static constexpr std::size_t kSpan = 64;

    void load(std::size_t at) noexcept {
        base_ = at;
#ifdef KIRVO_JSONSCAN_AVX2
        if (kHasAvx2) {
            flags_ = stopFlags64Avx2(text_.data() + at);
            return;
        }
#endif
        flags_ = 0;
        for (std::size_t k = 0; k < kSpan; k += kStep)
            flags_ |= std::uint64_t{stopMask<true>(text_.data() + at + k)} << k;
    }

    std::string_view text_;
    std::size_t base_ = static_cast<std::size_t>(-1); // nothing loaded
    std::uint64_t flags_ = 0;
};
#else
class StopFinder {
public:
    explicit StopFinder(std::string_view text) noexcept : text_(text) {}
    std::size_t next(std::size_t pos, std::size_t limit) noexcept { return findStringStop<true>(text_, pos, limit); }

private:
    std::string_view text_;
};
#endif

// The offset just past the closing quote of the string that opens at pos.
inline std::optional<std::size_t> stringEnd(std::string_view text, std::size_t pos) noexcept {
    std::size_t i = pos + 1;
    while (true) {
        i = findStringStop<false>(text, i, text.size());
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '"') return i + 1;
        i += 2; // the escaped byte can be neither the end nor a quote that closes
    }
}

// Where a container's skip stands between two bytes.
struct ContainerSkip {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;       // inside a string, the next byte is escaped
    std::size_t separators = 0; // commas between the container's own members or entries
};

// The bytes [from, to) one at a time: the offset just past the bracket that closes the container,
// kNoEnd to go on, or kTooDeep.
constexpr std::size_t kNoEnd = static_cast<std::size_t>(-1);
constexpr std::size_t kTooDeep = static_cast<std::size_t>(-2);

std::size_t skipContainerBytes(const char* data, std::size_t from, std::size_t to, std::size_t nestLimit,
                               ContainerSkip& s) noexcept {
    for (std::size_t i = from; i < to; ++i) {
        const char c = data[i];
        if (s.inString) {
            if (s.escaped)
                s.escaped = false;
            else if (c == '\\')
                s.escaped = true;
            else if (c == '"')
                s.inString = false;
        } else if (c == '"') {
            s.inString = true;
        } else if (c == '{' || c == '[') {
            if (++s.depth > nestLimit) return kTooDeep;
        } else if ((c == '}' || c == ']') && --s.depth == 0) {
            return i + 1;
        } else if (c == ',' && s.depth == 1) {
            ++s.separators;
        }
    }
    return kNoEnd;
}

// A block of a container (16 or 32 bytes): a bit per byte (lowest first) for quotes, backslashes,
// opening and closing brackets and commas.
struct ContainerBlock {
    unsigned quotes = 0;
    unsigned backslashes = 0;
    unsigned opens = 0;
    unsigned closes = 0;
    unsigned commas = 0;
};

#if defined(__SSE2__)
ContainerBlock containerBlock16(const char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // '[' and '{', ']' and '}' differ only in 0x20.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const auto bits = [](__m128i hit) { return static_cast<unsigned>(_mm_movemask_epi8(hit)); };
    return ContainerBlock{bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))), bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                          bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{'))),
                          bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))),
                          bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')))};
}
#else
ContainerBlock containerBlock16(const char* p) noexcept {
    ContainerBlock b;
    for (unsigned k = 0; k < 16; ++k) {
        const char c = p[k];
        b.quotes |= unsigned{c == '"'} << k;
        b.backslashes |= unsigned{c == '\\'} << k;
        b.opens |= unsigned{c == '{' || c == '['} << k;
        b.closes |= unsigned{c == '}' || c == ']'} << k;
        b.commas |= unsigned{c == ','} << k;
    }
    return b;
}
#endif

#ifdef KIRVO_JSONSCAN_AVX2
__attribute__((target("avx2"))) inline unsigned bits32(__m256i hit) noexcept {
    return static_cast<unsigned>(_mm256_movemask_epi8(hit));
}

__attribute__((target("avx2"))) inline ContainerBlock containerBlock32(const char* p) noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    return ContainerBlock{
        bits32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))), bits32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
        bits32(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{'))),
        bits32(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}'))), bits32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')))};
}
#endif

// The set bits of a 32-bit mask; std::popcount becomes a library call without a popcnt instruction.
constexpr std::size_t countBits(unsigned m) noexcept {
    m = m - ((m >> 1) & 0x55555555u);
    m = (m & 0x33333333u) + ((m >> 2) & 0x33333333u);
    m = (m + (m >> 4)) & 0x0F0F0F0Fu;
    return (m * 0x01010101u) >> 24;
}

// Bit k set when an odd number of bits 0 to k are set.
constexpr unsigned prefixXor(unsigned m) noexcept {
    m ^= m << 1;
    m ^= m << 2;
    m ^= m << 4;
    m ^= m << 8;
    m ^= m << 16;
    return m;
}

// The offset just past the bracket that closes the container opening at pos, and the number of
// commas at its own level (its separators), taking blocks of kBytes from block. Blocks without a
// backslash find their strings from the quotes alone and take their brackets (and commas) in one
// step when the depth can neither leave the inside of the container's entries nor pass the limit
// inside them; others go byte by byte. A string that fills a whole block is skipped to its next
// quote or backslash.
template <std::size_t kBytes, ContainerBlock (*block)(const char*) noexcept,
          std::size_t (*skipString)(std::string_view, std::size_t, std::size_t) noexcept>
[[gnu::always_inline]] inline std::optional<std::size_t>
containerEndBy(std::string_view text, std::size_t pos, std::size_t nestLimit, std::size_t& separators) noexcept {
    constexpr unsigned kAll = kBytes == 32 ? 0xFFFFFFFFu : (1u << kBytes) - 1;
    const char* data = text.data();
    const std::size_t size = text.size();
    ContainerSkip s;
    std::size_t i = pos;
    while (i + kBytes <= size) {
        const std::size_t at = i;
        const ContainerBlock b = block(data + at);
        i += kBytes;
        if (b.backslashes != 0 || s.escaped) {
            const std::size_t end = skipContainerBytes(data, at, i, nestLimit, s);
            if (end == kTooDeep) return std::nullopt;
            if (end != kNoEnd) {
                separators = s.separators;
                return end;
            }
            continue;
        }
        if (s.inString && b.quotes == 0) {
            // A whole block inside a string: the rest of a long one passes at the string search's pace.
            i = skipString(text, i, size);
            continue;
        }
        // A quote opens or closes a string; brackets and commas are never quotes, so where exactly a
        // string's bits start and stop does not matter.
        const unsigned inside = (prefixXor(b.quotes) & kAll) ^ (s.inString ? kAll : 0u);
        s.inString = (inside >> (kBytes - 1)) & 1u;
        const unsigned opens = b.opens & ~inside;
        const unsigned closes = b.closes & ~inside;
        const unsigned commas = b.commas & ~inside;
        if ((opens | closes) == 0) {
            if (s.depth == 1) s.separators += countBits(commas);
            continue;
        }
        const std::size_t numOpens = countBits(opens);
        const std::size_t numCloses = countBits(closes);
        if (numCloses + 1 < s.depth && s.depth + numOpens <= nestLimit) {
            s.depth = s.depth + numOpens - numCloses;
            continue;
        }
        for (unsigned stops = opens | closes | commas; stops != 0; stops &= stops - 1) {
            const unsigned bit = static_cast<unsigned>(std::countr_zero(stops));
            if ((opens >> bit) & 1u) {
                if (++s.depth > nestLimit) return std::nullopt;
            } else if ((closes >> bit) & 1u) {
                if (--s.depth == 0) {
                    separators = s.separators;
                    return at + bit + 1;
                }
            } else if (s.depth == 1) {
                ++s.separators;
            }
        }
    }
    const std::size_t end = skipContainerBytes(data, i, size, nestLimit, s);
    if (end == kTooDeep || end == kNoEnd) return std::nullopt;
    separators = s.separators;
    return end;
}

#ifdef KIRVO_JSONSCAN_AVX2
// As findStringStop<false>, 32 bytes a step: the rest of a string a container skip stands in.
__attribute__((target("avx2"))) inline std::size_t findQuoteOrBackslash32(std::string_view text, std::size_t pos,
                                                                          std::size_t end) noexcept {
    const char* data = text.data();
    for (; pos + 32 <= end; pos += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
        const unsigned hit = bits32(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
        if (hit != 0) return pos + static_cast<std::size_t>(std::countr_zero(hit));
    }
    return findStringStop<false>(text, pos, end);
}

__attribute__((target("avx2"))) std::optional<std::size_t>
containerEndAvx2(std::string_view text, std::size_t pos, std::size_t nestLimit, std::size_t& separators) noexcept {
    return containerEndBy<32, containerBlock32, findQuoteOrBackslash32>(text, pos, nestLimit, separators);
}
#endif

std::optional<std::size_t> containerEnd(std::string_view text, std::size_t pos, std::size_t nestLimit,
                                        std::size_t& separators) noexcept {
#ifdef KIRVO_JSONSCAN_AVX2
    if (kHasAvx2) return containerEndAvx2(text, pos, nestLimit, separators);
#endif
    return containerEndBy<16, containerBlock16, findStringStop<false>>(text, pos, nestLimit, separators);
}

// Four hex digits at pos (from_chars would also take a sign).
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t pos) noexcept {
    if (pos + 4 > text.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t k = pos; k < pos + 4; ++k) {
        const char c = text[k];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        v = v * 16 + digit;
    }
    return v;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The \u escape at pos (a surrogate pair takes two): its code point and the offset after it.
std::optional<std::pair<std::uint32_t, std::size_t>> unicodeEscape(std::string_view body, std::size_t pos) noexcept {
    const auto highHalf = hex4(body, pos + 2);
    if (!highHalf) return std::nullopt;
    const std::uint32_t high = *highHalf;
    if (high >= 0xDC00 && high <= 0xDFFF) return std::nullopt; // a low half alone
    if (high < 0xD800 || high > 0xDBFF) return std::pair{high, pos + 6};
    if (pos + 7 >= body.size() || body[pos + 6] != '\\' || body[pos + 7] != 'u') return std::nullopt;
    const auto low = hex4(body, pos + 8);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
    return std::pair{0x10000 + ((high - 0xD800) << 10) + (*low - 0xDC00), pos + 12};
}

char simpleEscape(char e) noexcept {
    switch (e) {
    case '"':
    case '\\':
    case '/':
        return e;
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return 0;
    }
}

// Whether a token that from_chars found out of range lies above the double range (rather than
// below it): its decimal exponent in scientific notation is positive.
bool overflows(std::string_view token) noexcept {
    std::size_t i = token.front() == '-' ? 1 : 0;
    const std::size_t intStart = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    std::int64_t scientific = 0;
    if (token[intStart] != '0') {
        scientific = static_cast<std::int64_t>(i - intStart) - 1;
    } else if (i < token.size() && token[i] == '.') {
        std::size_t k = i + 1;
        while (k < token.size() && token[k] == '0') ++k;
        scientific = -static_cast<std::int64_t>(k - i);
    }
    const std::size_t e = token.find_first_of("eE");
    if (e == std::string_view::npos) return scientific > 0;
    std::size_t k = e + 1;
    const bool negative = token[k] == '-';
    if (token[k] == '-' || token[k] == '+') ++k;
    std::int64_t exponent = 0;
    for (; k < token.size(); ++k) exponent = std::min<std::int64_t>(exponent * 10 + (token[k] - '0'), 1'000'000'000);
    return scientific + (negative ? -exponent : exponent) > 0;
}

// A checked string, its content unescaped into out when output is wanted; the loop is compiled
// apart for the two cases, as most strings are only checked.
template <bool output>
std::optional<std::size_t> scanString(std::string_view text, std::size_t pos, std::string* out,
                                      bool* escaped = nullptr) {
    if constexpr (output) out->clear();
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    std::size_t i = pos + 1;
    while (true) {
        const std::size_t stop = findStringStop<true>(text, i, text.size());
        if constexpr (output) out->append(text.data() + i, stop - i);
        if (stop == text.size()) return std::nullopt;
        if (text[stop] == '"') return stop + 1;
        if (escaped) *escaped = true;
        if (text[stop] != '\\' || stop + 1 >= text.size()) return std::nullopt; // a raw control byte
        const char e = text[stop + 1];
        if (e == 'u') {
            // Hex digits are never quotes: an escape cannot run past the closing quote.
            const auto escape = unicodeEscape(text, stop);
            if (!escape) return std::nullopt;
            if constexpr (output) appendUtf8(*out, escape->first);
            i = escape->second;
            continue;
        }
        const char c = simpleEscape(e);
        if (c == 0) return std::nullopt;
        if constexpr (output) out->push_back(c);
        i = stop + 2;
    }
}

// A recursive-descent check of one value; recursion is bounded by kMaxJsonDepth.
class Validator {
public:
    explicit Validator(std::string_view text) noexcept : text_(text) {}

    bool whole(std::size_t depth) { return value(depth) && pos_ == text_.size(); }

private:
    bool value(std::size_t depth) {
        if (pos_ >= text_.size()) return false;
        switch (text_[pos_]) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"':
            return string(nullptr);
        default:
            return scalar();
        }
    }

    // A string; with key, its unescaped content.
    bool string(std::string_view* key) {
        const auto end = key ? readKey(text_, pos_, *key, unescapedKeys_) : scanString<false>(text_, pos_, nullptr);
        if (!end) return false;
        pos_ = *end;
        return true;
    }

    bool scalar() {
        const std::size_t end = tokenEnd(text_, pos_);
        const std::string_view token = text_.substr(pos_, end - pos_);
        pos_ = end;
        return token == "true" || token == "false" || token == "null" || numberValue(token).has_value();
    }

    bool object(std::size_t depth) {
        if (depth > kMaxJsonDepth) return false;
        const std::size_t from = keys_.size();
        pos_ = skipSpace(text_, pos_ + 1);
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            std::string_view key;
            if (pos_ >= text_.size() || text_[pos_] != '"' || !string(&key)) return false;
            keys_.push_back(key);
            pos_ = skipSpace(text_, pos_);
            if (pos_ >= text_.size() || text_[pos_] != ':') return false;
            pos_ = skipSpace(text_, pos_ + 1);
            if (!value(depth + 1)) return false;
            const Next next = separator('}');
            if (next == Next::bad) return false;
            if (next == Next::closed) break;
        }
        const bool repeated = repeatsKey(keys_.size() - from, [&](std::size_t k) { return keys_[from + k]; });
        keys_.resize(from);
        return !repeated;
    }

    bool array(std::size_t depth) {
        if (depth > kMaxJsonDepth) return false;
        pos_ = skipSpace(text_, pos_ + 1);
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            if (!value(depth + 1)) return false;
            const Next next = separator(']');
            if (next != Next::more) return next == Next::closed;
        }
    }

    enum class Next { bad, more, closed };

    // After a member or element: a comma (then the next one's start) or the closing bracket.
    Next separator(char close) {
        pos_ = skipSpace(text_, pos_);
        if (pos_ >= text_.size()) return Next::bad;
        if (text_[pos_] == close) {
            ++pos_;
            return Next::closed;
        }
        if (text_[pos_] != ',') return Next::bad;
        pos_ = skipSpace(text_, pos_ + 1);
        return Next::more;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> keys_;           // keys of the open objects, innermost last
    std::forward_list<std::string> unescapedKeys_; // stable homes of keys spelt with escapes
};

// valueEnd, inlined into the member scan; a container's separators counted on the way.
inline std::optional<std::size_t> anyValueEnd(std::string_view text, std::size_t pos, std::size_t nestLimit,
                                              std::size_t& separators) noexcept {
    if (pos >= text.size()) return std::nullopt;
    const char first = text[pos];
    if (first == '"') return stringEnd(text, pos);
    if (first != '{' && first != '[') {
        const std::size_t end = tokenEnd(text, pos);
        if (end == pos) return std::nullopt;
        return end;
    }
    return containerEnd(text, pos, nestLimit, separators);
}

// The entries of the array that opens at pos and ends at end, given its separators.
std::size_t arrayEntries(std::string_view text, std::size_t pos, std::size_t end, std::size_t separators) noexcept {
    return skipSpace(text, pos + 1) == end - 1 ? 0 : separators + 1;
}

} // namespace

std::optional<std::size_t> valueEnd(std::string_view text, std::size_t pos, std::size_t nestLimit) noexcept {
    std::size_t separators = 0;
    return anyValueEnd(text, pos, nestLimit, separators);
}

std::optional<std::size_t> arrayEnd(std::string_view text, std::size_t pos, std::size_t nestLimit,
                                    std::size_t& entries) noexcept {
    if (pos >= text.size() || text[pos] != '[') return std::nullopt;
    std::size_t separators = 0;
    const auto end = containerEnd(text, pos, nestLimit, separators);
    if (end) entries = arrayEntries(text, pos, *end, separators);
    return end;
}

std::optional<std::size_t> checkedStringEnd(std::string_view text, std::size_t pos, std::string* out) {
    return out ? scanString<true>(text, pos, out) : scanString<false>(text, pos, nullptr);
}

std::optional<std::size_t> readKey(std::string_view text, std::size_t pos, std::string_view& key,
                                   std::forward_list<std::string>& store) {
    bool escaped = false;
    const auto end = scanString<false>(text, pos, nullptr, &escaped);
    if (!end) return std::nullopt;
    key = text.substr(pos + 1, *end - pos - 2);
    if (escaped) {
        std::string& unescaped = store.emplace_front();
        checkedStringEnd(text, pos, &unescaped);
        key = unescaped;
    }
    return end;
}

std::optional<std::size_t> readMember(std::string_view text, std::size_t pos, std::size_t close, std::size_t nestLimit,
                                      Member& member, std::forward_list<std::string>& store) {
    if (pos >= close || text[pos] != '"') return std::nullopt;
    // Most keys are plain: the first stop is their closing quote.
    std::size_t keyEnd = findStringStop<true>(text, pos + 1, close);
    if (keyEnd < close && text[keyEnd] == '"') {
        member.key = text.substr(pos + 1, keyEnd - pos - 1);
        ++keyEnd;
    } else {
        const auto end = readKey(text, pos, member.key, store);
        if (!end || *end > close) return std::nullopt;
        keyEnd = *end;
    }
    pos = skipSpace(text, keyEnd);
    if (pos >= close || text[pos] != ':') return std::nullopt;
    pos = skipSpace(text, pos + 1);
    // Most values are plain strings: found and checked by one search, never searched again. The
    // end stays a plain offset: copying an optional through memory here stalled every member.
    std::size_t end = close + 1;
    member.plainString = false;
    member.entries = 0;
    if (pos < close && text[pos] == '"') {
        const std::size_t stop = findStringStop<true>(text, pos + 1, close);
        if (stop < close && text[stop] == '"') {
            end = stop + 1;
            member.plainString = true;
        }
    }
    if (!member.plainString) {
        std::size_t separators = 0;
        if (const auto any = anyValueEnd(text, pos, nestLimit, separators)) {
            end = *any;
            // An array's entries are counted where it is skipped, so reading it needs no second pass.
            if (text[pos] == '[')
                member.entries = static_cast<std::uint32_t>(
                    std::min<std::size_t>(arrayEntries(text, pos, end, separators), kManyEntries));
        }
    }
    if (end > close) return std::nullopt;
    member.value = text.substr(pos, end - pos);
    return end;
}

std::optional<std::size_t> readMembers(std::string_view text, std::size_t open, std::size_t limit,
                                       std::size_t nestLimit, std::vector<Member>& members,
                                       std::forward_list<std::string>& store) {
    if (open >= limit || text[open] != '{') return std::nullopt;
    std::size_t pos = skipSpace(text, open + 1);
    if (pos < limit && text[pos] == '}') return pos + 1;
    StopFinder stops(text);
    while (true) {
        // Read in place: a member copied in after the read stalls on loads wider than its stores.
        Member& member = members.emplace_back();
        // Most members are a plain key, a colon and a plain string or a bare token, with no white
        // space: read here at once; anything else from the start by readMember.
        std::size_t end = limit + 1;
        if (pos < limit && text[pos] == '"') {
            const std::size_t keyEnd = stops.next(pos + 1, limit);
            const std::size_t value = keyEnd + 2;
            if (value < limit && text[keyEnd] == '"' && text[keyEnd + 1] == ':') {
                const char first = text[value];
                if (first == '"') {
                    const std::size_t stop = stops.next(value + 1, limit);
                    if (stop < limit && text[stop] == '"') {
                        end = stop + 1;
                        member.plainString = true;
                    }
                } else if (first != '{' && first != '[' && !endsToken(first)) {
                    end = tokenEnd(text, value); // stops at the closing bracket at limit at the latest
                }
                if (end <= limit) {
                    member.key = text.substr(pos + 1, keyEnd - pos - 1);
                    member.value = text.substr(value, end - value);
                }
            }
        }
        if (end > limit) {
            const auto read = readMember(text, pos, limit, nestLimit, member, store);
            if (!read) return std::nullopt;
            end = *read;
        }
        pos = skipSpace(text, end);
        if (pos >= limit) return std::nullopt;
        if (text[pos] == '}') return pos + 1;
        if (text[pos] != ',') return std::nullopt;
        pos = skipSpace(text, pos + 1);
    }
}

std::size_t stringStop(std::string_view text, std::size_t pos, std::size_t limit) noexcept {
    return findStringStop<true>(text, pos, limit);
}

bool readString(std::string_view quoted, std::string* out) {
    // Most strings hold no escape: checked by one search and copied at once.
    if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"' &&
        findStringStop<true>(quoted, 1, quoted.size() - 1) == quoted.size() - 1) {
        if (out) out->assign(quoted.data() + 1, quoted.size() - 2);
        return true;
    }
    if (out) out->reserve(quoted.size());
    const auto end = checkedStringEnd(quoted, 0, out);
    return end && *end == quoted.size();
}

bool isNumberToken(std::string_view token, bool& integral) noexcept {
    const auto digits = [&](std::size_t& i) {
        const std::size_t start = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
        return i > start;
    };
    std::size_t i = 0;
    if (i < token.size() && token[i] == '-') ++i;
    if (i >= token.size()) return false;
    if (token[i] == '0') {
        ++i;
    } else if (!digits(i)) {
        return false;
    }
    integral = true;
    if (i < token.size() && token[i] == '.') {
        integral = false;
        ++i;
        if (!digits(i)) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        integral = false;
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digits(i)) return false;
    }
    return i == token.size();
}

std::optional<double> numberValue(std::string_view token) noexcept {
    bool integral = false;
    if (!isNumberToken(token, integral)) return std::nullopt;
    // A whole number of up to 15 digits is below 2^53, so the double holds it exactly: no library
    // parse (a sample rate a segment).
    constexpr std::size_t kExactDigits = 15;
    const bool negative = token.front() == '-';
    if (integral && token.size() - negative <= kExactDigits) {
        std::uint64_t v = 0;
        for (std::size_t i = negative; i < token.size(); ++i) v = v * 10 + static_cast<unsigned>(token[i] - '0');
        const double magnitude = static_cast<double>(v);
        return negative ? -magnitude : magnitude; // "-0" is -0.0, as parsed
    }
    double v = 0.0;
    const auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    if (r.ec == std::errc()) return v;
    if (r.ec != std::errc::result_out_of_range || overflows(token)) return std::nullopt;
    return token.front() == '-' ? -0.0 : 0.0;
}

bool isValidValue(std::string_view value, std::size_t depth) {
    Validator validator(value);
    return validator.whole(depth);
}

} // namespace kirvo::overlay::jsonscan
