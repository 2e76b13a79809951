// Prints what a master checkpoint image holds (a recovery file or a "Q" export), or why it does
// not decode.
//   kirvo-checkpoint-info FILE
// Exit 0 when the image decodes, 1 when it does not, 2 on a bad command line or an unreadable file.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "master/RerovevMasterSessionCodec.h"

namespace {

// Turns a decode result into words for the error line. Results without a case of their own share
// the default text, so the number printed beside it is what tells them apart.
const char* decodeError(int result) {
    switch (result) {
    case kirvo::RerovevMasterSessionCodec::kDecodeMissing:
        return "too short or not a checkpoint image";
    case kirvo::RerovevMasterSessionCodec::kDecodeTooLarge:
        return "too large";
    case kirvo::RerovevMasterSessionCodec::kDecodeAllocation:
        return "out of memory";
    case kirvo::RerovevMasterSessionCodec::kDecodeVersion:
        return "unknown version";
    default:
        return "bad length, checksum or content";
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kirvo-checkpoint-info FILE\n", stderr);
        return 2;
    }
    // Binary mode keeps the bytes exactly as stored, with no newline translation on platforms that
    // do it.
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kirvo-checkpoint-info: cannot read %s\n", argv[1]);
        return 2;
    }
    // Reads the whole file into memory. An empty file gives an empty vector, which still goes to
    // the decoder and is judged there.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Held on the heap so that the checkpoint object takes no stack space, whatever its size.
    auto checkpoint = std::make_unique<kirvo::RerovevMasterSessionCodec::Checkpoint>();
    const int result = kirvo::RerovevMasterSessionCodec::decode(bytes.data(), bytes.size(), *checkpoint);
    if (result != kirvo::RerovevMasterSessionCodec::kDecodeOk) {
        // A failed decode is a result of this tool, so it goes to standard output with exit 1,
        // while usage and open errors go to standard error with exit 2.
        std::printf("decode error %d: %s\n", result, decodeError(result));
        return 1;
    }
    // Totals over all archive segments: two segments with 100 and 50 hops print as 150.
    std::uint64_t hops = 0, mappings = 0, losses = 0, boundaries = 0;
    for (const auto& s : checkpoint->archive) {
        hops += s.hops.size();
        mappings += s.mappings.size();
        losses += s.losses.size();
        boundaries += s.boundaries.size();
    }
    std::printf("source\t%s\nroom\t%s\nserial\t%llu\nsegments\t%zu\n", checkpoint->sourceId.c_str(),
                checkpoint->roomId.c_str(), static_cast<unsigned long long>(checkpoint->sessionSerial),
                checkpoint->archive.size());
    // The casts match %llu on platforms where std::uint64_t is another type. Without a saved
    // timeline its row count prints as 0.
    std::printf("rows\thops %llu, mappings %llu, losses %llu, boundaries %llu, timeline %zu\n",
                static_cast<unsigned long long>(hops), static_cast<unsigned long long>(mappings),
                static_cast<unsigned long long>(losses), static_cast<unsigned long long>(boundaries),
                checkpoint->hasTimeline ? checkpoint->savedTimeline.rows.size() : std::size_t{0});
    std::printf("seconds\t%.3f\ntail\t%zu bytes\n", checkpoint->seconds, checkpoint->tail.size());
    return 0;
}
