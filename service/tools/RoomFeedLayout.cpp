/*
 * Keeps a publisher's bus layout in step with the room's requests. report() writes the current
 * state as one line and take() reads the reply to it, updating the format, the labels and the
 * acknowledgement that the next report() carries back. On relabelled, the caller must register the
 * new labels and raise the generation itself.
 */
#include "tools/RoomFeedLayout.h"

#include "limits/InputBusFormats.h"
#include "room/RerovevAuthorityPublisher.h"

namespace kirvo::tools {
namespace {

std::string rowLabels(const InputBusFormatRow& row) {
    std::string out;
    for (std::size_t i = 0; i < row.channels; ++i) {
        if (i != 0) out += ',';
        out += row.labels[i];
    }
    return out;
}

} // namespace

FeedLayout::FeedLayout(std::string sourceId, int channels, std::string hostLabels)
    : sourceId_(std::move(sourceId)), channels_(channels), hostLabels_(std::move(hostLabels)), labels_(hostLabels_) {}

bool FeedLayout::offered(int channels) {
    return channels == 8 || channels == 10 || channels == 14;
}

std::string FeedLayout::report(std::uint32_t generation) const {
    return "FORMATSTATE\t" + sourceId_ + "\t" + std::to_string(channels_) + "\t" + std::to_string(format_) + "\t" +
           std::to_string(generation) + "\t" + std::to_string(appliedRequest_) + "\t" + std::to_string(result_) + "\t" +
           epoch_ + "\n";
}

FeedLayout::Step FeedLayout::take(std::string_view reply, std::uint32_t generation) {
    if (reply == "FORMAT\t0" || reply.starts_with("ERR ")) return Step::unchanged;
    const auto request = layoutReply(reply);
    if (!request) return Step::broken;
    // The room repeats a request until it is acknowledged; each is handled once.
    if (request->requestId == lastRequest_) return Step::unchanged;
    lastRequest_ = request->requestId;
    // Acknowledged before the checks below, so a refused request is also reported as handled, with
    // result 2, while format and labels stay as they were.
    appliedRequest_ = request->requestId;
    epoch_ = request->epoch;

    auto format = static_cast<int>(request->busFormat);
    // Null when the format has no row: the channel check is then skipped and the labels fall back
    // to the host's.
    const auto* row = inputBusFormatRow(format);
    // A stale generation, or a row of another channel count, is refused.
    if (request->generation != generation || (row && row->channels != static_cast<std::uint64_t>(channels_))) {
        result_ = 2;
        return Step::unchanged;
    }
    result_ = 1;
    // Host labels that already form the row are the host layout.
    if (row && rowLabels(*row) == hostLabels_) format = 0;
    // A request for the layout already in use still settles with result 1, but causes no new
    // registration.
    if (format == format_) return Step::unchanged;
    format_ = format;
    labels_ = row && format != 0 ? rowLabels(*row) : hostLabels_;
    return Step::relabelled;
}

} // namespace kirvo::tools
