#pragma once

// Builders for the analysis documents in tests, the fixture tool and the fuzzers' seeds: valid
// documents (epoch "3", scene "1", sampleEnd 96000, 48 kHz) and the packed fields they carry.

#include "model/analysis/ExternalOverlayBridge.h"
#include "model/analysis/ExternalOverlayCorrelation.h"
#include "model/analysis/ExternalOverlayDownmix.h"
#include "model/analysis/ExternalOverlayMeterView.h"
#include "model/analysis/ExternalOverlaySpatial.h"
#include "model/analysis/ExternalOverlayGoniometer.h"
#include "model/analysis/ExternalOverlaySonogram.h"
#include "model/analysis/ExternalOverlayFrequency.h"
#include "model/analysis/ExternalOverlayVectorscope.h"
#include "model/analysis/ExternalOverlayVu.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay::fixtures {

// Base64 of little-endian doubles, floats or u32 values.
std::string packDoubles(const std::vector<double>& values);
std::string packFloats(const std::vector<float>& values);
std::string packAges(const std::vector<std::uint32_t>& values);
std::string packSegments(const std::vector<std::uint16_t>& values);

// The envelope every analysis fixture carries, with the given serial.
void fillEnvelope(AnalysisEnvelope& e, std::string serial = "1");

// FFT 2048, "hann", "fullMix", fraction 3 and powers 1, 2, ... (powers values; 0 leaves "power" absent).
ExternalOverlaySpectrum spectrumDocument(std::size_t powers = 31, std::string serial = "1");
// "hann" at fftSize, the given source, "channels" absent, and bins strings (0, 1 or 2) of
// fftSize / 2 + 1 powers each.
ExternalOverlaySpectrogram spectrogramDocument(std::int64_t fftSize = 2048, std::string source = "left",
                                               std::size_t bins = 1, std::string serial = "1");
// Mode "all" with readings labelled "C1", "C2", ..., all available at -20 dBFS (0: absent).
ExternalOverlayVu vuDocument(std::size_t readings = 2, std::string serial = "1");
// Input "front" with points points (ages points down to 1), or a reason when points is 0.
ExternalOverlayGoniometer goniometerDocument(std::size_t points = 64, std::string serial = "1");
// A measured snapshot (peak, rms, correlation 0.5 and meterText(2)), or the "Waiting for input" one.
ExternalOverlayDownmix downmixDocument(bool measured = true, std::string serial = "1");
// The JSON text of a meter reading valid for channels channels, with labels, availability,
// weighted RMS and a "settings" object.
std::string meterText(std::size_t channels = 2);
// Source "front", axis "ms", visual gain 2: points points (persistence 0.15 up to 8192 points,
// else 0.5) in runs of 100, or the "Waiting for signal" reason when points is 0.
ExternalOverlayVectorscope vectorscopeDocument(std::size_t points = 256, std::string serial = "1");
// The six groups at 48 kHz: "front" read (correlation 0.5, 2400 samples, powers), "heights"
// unavailable ("role-missing"), the others available without a reading.
ExternalOverlayCorrelation correlationDocument(std::string serial = "1");
// clearSerial "0", a short configuration and meterText(labels).
ExternalOverlayMeterView meterViewDocument(std::size_t labels = 2, std::string serial = "1");
// fftSize 4096, "hann" and a field of labels labels "C1", ... over bands bands (centres 100,
// 200, ... Hz), contributors the first label with its "fullMix", a "coherent" curve and
// phase {"front": 0.5}; no field when labels is 0.
ExternalOverlaySpatial spatialDocument(std::size_t labels = 2, std::size_t bands = 10, std::string serial = "1");
// rows rows with uids "source-1", ...: every third "waiting", the others "available" on
// "kirvo:connect:shared|s|stem-K" with meterText(2).
ExternalOverlayBridge bridgeDocument(std::size_t rows = 4, std::string serial = "1");

} // namespace kirvo::overlay::fixtures
