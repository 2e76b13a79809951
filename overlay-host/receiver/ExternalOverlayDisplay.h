#pragma once

// The documents of the connection the host shows, handed from the receiver's thread to the host
// as one value. Each document is shared and immutable: a display (and every copy of it) points
// at the documents its connection stored, so handing on a 32 MiB archive copies nothing.

#include "model/analysis/ExternalOverlayBridge.h"
#include "model/analysis/ExternalOverlayCorrelation.h"
#include "model/analysis/ExternalOverlayDownmix.h"
#include "model/analysis/ExternalOverlayFrequency.h"
#include "model/analysis/ExternalOverlayGoniometer.h"
#include "model/analysis/ExternalOverlayMeterView.h"
#include "model/analysis/ExternalOverlaySonogram.h"
#include "model/analysis/ExternalOverlaySpatial.h"
#include "model/analysis/ExternalOverlayVectorscope.h"
#include "model/analysis/ExternalOverlayVu.h"
#include "model/archive/ExternalOverlayArchive.h"
#include "model/frame/ExternalOverlayFrame.h"
#include "model/history/ExternalOverlayHistory.h"
#include "model/scene/ExternalOverlayScene.h"
#include "model/seconds/ExternalOverlaySeconds.h"
#include "model/transport/ExternalOverlayTransport.h"
#include "receiver/ExternalOverlayViewCommand.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kirvo::overlay {

// A stored document, or null when absent.
template <class T>
using DocumentSlot = std::shared_ptr<const T>;

struct ExternalOverlayDisplay {
    std::uint64_t source = 0; // the connection's ordinal
    std::uint64_t epoch = 0;
    std::optional<std::int32_t> peerPID;
    DocumentSlot<ExternalOverlayFrame> frame;
    DocumentSlot<ExternalOverlayScene> scene;
    DocumentSlot<ExternalOverlayArchive> archive;
    DocumentSlot<ExternalOverlayTransport> transport;
    DocumentSlot<ExternalOverlayTransport> transportBackfill;
    DocumentSlot<ExternalOverlayHistory> history;
    DocumentSlot<ExternalOverlayHistory> historyBackfill;
    DocumentSlot<ExternalOverlaySeconds> seconds;
    DocumentSlot<ExternalOverlaySeconds> secondsBackfill;
    DocumentSlot<ExternalOverlaySpectrum> spectrum;
    DocumentSlot<ExternalOverlaySpectrogram> spectrogram;
    DocumentSlot<ExternalOverlayVu> vu;
    DocumentSlot<ExternalOverlayGoniometer> goniometer;
    DocumentSlot<ExternalOverlayDownmix> downmix;
    DocumentSlot<ExternalOverlayMeterView> meterView;
    DocumentSlot<ExternalOverlaySpatial> spatial;
    DocumentSlot<ExternalOverlayVectorscope> vectorscope;
    DocumentSlot<ExternalOverlayBridge> bridge;
    DocumentSlot<ExternalOverlayCorrelation> correlation;
    ExternalOverlayViewActions viewActions;
};

} // namespace kirvo::overlay
