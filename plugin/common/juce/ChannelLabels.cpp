/*
 * Turns a channel set into short speaker names by looking up each channel's type in turn. The
 * result has one entry per channel at the same index, so a 5.1 set gives L, R, C, LFE, Ls, Rs and
 * a 7.1 set with side and rear pairs gives L, R, C, LFE, Lss, Rss, Lrs, Rrs.
 */
#include "common/juce/ChannelLabels.h"

namespace kirvo::plugin {

std::vector<std::string> channelLabels(const juce::AudioChannelSet& set) {
    using S = juce::AudioChannelSet;
    const int count = set.size();
    // With both side and rear surrounds, the plain surround pair is the side pair.
    const bool sideAndRear =
        set.getChannelIndexForType(S::leftSurroundSide) >= 0 && set.getChannelIndexForType(S::leftSurroundRear) >= 0;
    std::vector<std::string> labels;
    labels.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Stays null for a type without a case below, which selects the numbered name at the end
        // of the loop.
        const char* label = nullptr;
        switch (set.getTypeOfChannel(i)) {
        case S::left:
            label = "L";
            break;
        case S::right:
            label = "R";
            break;
        case S::centre:
            // A mono set consists of a single centre channel, so only the channel count tells mono
            // from a real centre speaker.
            label = count == 1 ? "M" : "C";
            break;
        case S::LFE:
            label = "LFE";
            break;
        case S::LFE2:
            label = "LFE2";
            break;
        case S::leftSurround:
            // Only the left side and left rear channels are tested for this flag, and the right
            // surround follows the same answer, so both labels of the pair change together.
            label = sideAndRear ? "Lss" : "Ls";
            break;
        case S::rightSurround:
            label = sideAndRear ? "Rss" : "Rs";
            break;
        case S::centreSurround:
            label = "Cs";
            break;
        case S::leftSurroundSide:
            label = "Lss";
            break;
        case S::rightSurroundSide:
            label = "Rss";
            break;
        case S::leftSurroundRear:
            label = "Lrs";
            break;
        case S::rightSurroundRear:
            label = "Rrs";
            break;
        case S::topFrontLeft:
            label = "Ltf";
            break;
        case S::topFrontRight:
            label = "Rtf";
            break;
        case S::topRearLeft:
            label = "Ltr";
            break;
        case S::topRearRight:
            label = "Rtr";
            break;
        case S::topSideLeft:
            label = "Ltm";
            break;
        case S::topSideRight:
            label = "Rtm";
            break;
        case S::wideLeft:
            label = "Lw";
            break;
        case S::wideRight:
            label = "Rw";
            break;
        default:
            break;
        }
        // The number is the channel's position in the whole set, not a count of unnamed channels:
        // an unnamed channel at index 9 becomes Ch10 even if it is the only one.
        labels.push_back(label != nullptr ? std::string(label) : "Ch" + std::to_string(i + 1));
    }
    return labels;
}

} // namespace kirvo::plugin
