#pragma once

// A capture stream for tests: every step answers what the test set, calls are recorded in
// order, and no thread runs; the test plays the capture thread by calling captureBlock with
// the token it was given. read() fills each channel with its `levels` value.

#include "input/platform/CaptureStream.h"

#include <deque>
#include <string>
#include <vector>

namespace kirvo {

class FakeCaptureStream final : public CaptureStream {
public:
    // Answers; a queue gives one answer per call and then keeps answering 0.
    int openResult = 0;
    int selectResult = 0;
    std::optional<StreamFormat> deviceFormat = StreamFormat{2, 48000};
    int floatResult = 0;
    std::optional<std::int64_t> periodFrames = 1024;
    int prepareResult = 0;
    int threadResult = 0;
    int startResult = 0;
    std::deque<int> stopResults, uninitializeResults, disposeResults, aggregateResults, tapResults;
    std::uint32_t aggregate = 0;
    std::uint32_t tap = 0;

    // What the test plays as audio: one constant per channel (missing ones read 0), and
    // answers of read() (a negative errno) and its gap flag.
    std::vector<float> levels;
    int readError = 0;
    bool readGap = false;
    /// What progress() answers: the test plays the capture thread's counters too.
    CaptureProgress threadProgress;

    // What happened.
    std::vector<std::string> calls;
    std::uint64_t token = 0;
    int maxFrames = 0;
    int reads = 0;

    int open() override { return record("open", openResult); }
    int select(std::int64_t, double) override { return record("select", selectResult); }
    std::optional<StreamFormat> format() override {
        calls.emplace_back("format");
        return deviceFormat;
    }
    int setFloatNonInterleaved() override { return record("float", floatResult); }
    std::optional<std::int64_t> period(std::int64_t) override {
        calls.emplace_back("period");
        return periodFrames;
    }
    int prepare() override { return record("prepare", prepareResult); }
    int startThread(CaptureGate&, std::uint64_t t, int frames) override {
        token = t;
        maxFrames = frames;
        return record("thread", threadResult);
    }
    int start() override { return record("start", startResult); }
    int stop() override { return record("stop", next(stopResults)); }
    int uninitialize(int, int) override { return record("uninitialize", next(uninitializeResults)); }
    int dispose() override { return record("dispose", next(disposeResults)); }
    std::uint32_t aggregateID() const override { return aggregate; }
    std::uint32_t tapID() const override { return tap; }
    int destroyAggregate(std::uint32_t) override { return record("aggregate", next(aggregateResults)); }
    int destroyTap(std::uint32_t) override { return record("tap", next(tapResults)); }
    CaptureProgress progress() const override { return threadProgress; }

    int read(float* const* buffers, int channels, int frames, bool& gap) noexcept override {
        ++reads;
        gap = readGap;
        if (readError != 0) return readError;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffers[c][i] =
                    static_cast<std::size_t>(c) < levels.size() ? levels[static_cast<std::size_t>(c)] : 0.0f;
        return frames;
    }

private:
    int record(const char* name, int result) {
        calls.emplace_back(name);
        return result;
    }
    static int next(std::deque<int>& answers) {
        if (answers.empty()) return 0;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

} // namespace kirvo
