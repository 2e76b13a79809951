/*
 * Opens and closes a plug-in's editor for a number of cycles while audio runs through it, then
 * prints one JSON result line. The calling thread runs the message loop, and each AudioFeeder
 * calls processBlock on a thread of its own and compares output with input. The first bundle
 * supplies the editor; the others only process audio, from before the first cycle until after the
 * last. A plug-in must be prepared before its feeder starts, and the feeder must be joined before
 * releaseResources, an order that runEditor keeps through scopes and explicit clearing.
 */
#include "HostCommands.h"
#include "HostMessageLoop.h"
#include "HostPlayHead.h"
#include "HostPlugin.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <thread>

namespace kirvo::host {
namespace {

// What is on the X screen inside the window: the plug-in paints into its own child window, which
// a component snapshot would not see.
juce::Image grabWindow(juce::Component& window) {
    // The peer exists only while the component is on the desktop. Without one, the caller gets an
    // invalid image.
    auto* peer = window.getPeer();
    if (peer == nullptr) return {};
    // This is a separate connection from JUCE's own. Window ids belong to the X server, so the
    // handle works here too.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return {};
    const auto handle = reinterpret_cast<::Window>(peer->getNativeHandle());
    XSync(display, False);
    XWindowAttributes attributes{};
    juce::Image image;
    // XGetImage on a window that is not viewable raises an X error, which by default ends the
    // process.
    if (XGetWindowAttributes(display, handle, &attributes) != 0 && attributes.map_state == IsViewable) {
        if (XImage* x = XGetImage(display, handle, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            image = juce::Image(juce::Image::RGB, attributes.width, attributes.height, false);
            for (int y = 0; y < attributes.height; ++y)
                for (int px = 0; px < attributes.width; ++px) {
                    // The shifts fit pixels with red in bits 16 to 23, green in 8 to 15 and blue
                    // in 0 to 7: 0xFF8000 becomes 255, 128, 0.
                    const unsigned long p = XGetPixel(x, px, y);
                    image.setPixelAt(px, y,
                                     juce::Colour(static_cast<juce::uint8>((p & x->red_mask) >> 16),
                                                  static_cast<juce::uint8>((p & x->green_mask) >> 8),
                                                  static_cast<juce::uint8>(p & x->blue_mask)));
                }
            XDestroyImage(x);
        }
    }
    XCloseDisplay(display);
    return image;
}

// The directory iterator's own descriptor is counted too, which cancels out when two results are
// compared.
int openDescriptors() {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec))
        ++n;
    return n;
}

// Processes whose parent is this one (a helper an editor left behind).
int childProcesses() {
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        // Skips entries with no readable stat line, such as /proc/meminfo or a process that has
        // just ended.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid …: the name may hold spaces, so read after its last ")".
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        // Adds 1 on a match. A child that has ended but has not been waited for still has its
        // entry and counts.
        n += ppid == self;
    }
    return n;
}

// Feeds the plug-in real-time blocks of the test signal on its own thread while the editor is open,
// under a play head of its own when the run has a script.
class AudioFeeder {
public:
    AudioFeeder(juce::AudioPluginInstance& plugin, const HostOptions& options, int channels)
        : plugin_(plugin), signal_(options.signal), rate_(options.rate), block_(options.block), channels_(channels) {
        // The message is not reported here, because runEditor has already loaded the same script
        // and stopped if that failed.
        std::string error;
        if (!options.playHeadScript.empty() &&
            playHead_.load(juce::File::getCurrentWorkingDirectory().getChildFile(options.playHeadScript), rate_,
                           error)) {
            plugin_.setPlayHead(&playHead_);
            usePlayHead_ = true;
        }
        // Started last, because run() reads the play head flag and the other plain members without
        // a lock.
        thread_ = std::thread([this] { run(); });
    }
    ~AudioFeeder() {
        // The thread looks at the flag once per block, so the join may wait for a block and its
        // sleep. Only then can the play head be detached, since processBlock may be using it.
        stop_.store(true);
        thread_.join();
        if (usePlayHead_) plugin_.setPlayHead(nullptr);
    }
    bool identical() const { return identical_.load(); }

private:
    void run() {
        // processBlock overwrites its buffer, so input keeps the untouched signal for the
        // comparison.
        juce::AudioBuffer<float> input(channels_, block_), buffer(channels_, block_);
        SignalSource source(signal_, rate_);
        juce::MidiBuffer midi;
        // rate_ is a double, so the division keeps fractions: 480 frames at 48000 give 0.01 s.
        const auto period = std::chrono::duration<double>(block_ / rate_);
        auto due = std::chrono::steady_clock::now();
        for (std::int64_t block = 0; !stop_.load(); ++block) {
            source.fill(input, block_);
            buffer.makeCopyOf(input, true);
            if (usePlayHead_) playHead_.beginBlock(block);
            plugin_.processBlock(buffer, midi);
            if (usePlayHead_) playHead_.endBlock(block_);
            // Compares bits, not values: 0.0 and -0.0 count as different. One mismatch keeps the
            // result false for this feeder's lifetime.
            for (int c = 0; c < channels_; ++c)
                if (std::memcmp(buffer.getReadPointer(c), input.getReadPointer(c), sizeof(float) * block_) != 0)
                    identical_.store(false);
            // Advancing the planned time rather than the current one stops drift: after a late
            // block the next sleeps are shorter until the schedule is met.
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(due);
        }
    }
    juce::AudioPluginInstance& plugin_;
    SignalSpec signal_;
    double rate_;
    int block_;
    int channels_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> identical_{true};
    ScriptedPlayHead playHead_;
    bool usePlayHead_ = false;
    std::thread thread_;
};

} // namespace

int runEditor(const HostOptions& options) {
    std::string error;
    // A trial load that rejects a bad script before any plug-in is loaded. The feeders load their
    // own copies later.
    if (ScriptedPlayHead check;
        !options.playHeadScript.empty() &&
        !check.load(juce::File::getCurrentWorkingDirectory().getChildFile(options.playHeadScript), options.rate,
                    error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    auto plugin = loadPlugin(options.bundles.front(), options.rate, options.block, error);
    if (plugin == nullptr) return notLoaded(options, error);
    const auto set = layoutNamed(options.layout);
    if (!set || !applyLayout(*plugin, *set)) {
        std::fprintf(stderr, "layout %s refused\n", options.layout.c_str());
        return kExitUsage;
    }
    plugin->prepareToPlay(options.rate, options.block);
    // The other bundles run beside the editor's plug-in for the whole run, as in a session with
    // several plug-ins on its tracks.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> companions;
    for (std::size_t b = 1; b < options.bundles.size(); ++b) {
        auto companion = loadPlugin(options.bundles[b], options.rate, options.block, error);
        if (companion == nullptr) return notLoaded(options, error);
        if (!applyLayout(*companion, *set)) {
            std::fprintf(stderr, "%s refuses layout %s\n", options.bundles[b].c_str(), options.layout.c_str());
            return kExitUsage;
        }
        companion->prepareToPlay(options.rate, options.block);
        companions.push_back(std::move(companion));
    }
    // Feeders hold references to the companions, so they are declared after them and cleared
    // before the companions are released.
    std::vector<std::unique_ptr<AudioFeeder>> companionFeeders;
    for (auto& companion : companions)
        companionFeeders.push_back(std::make_unique<AudioFeeder>(*companion, options, set->size()));
    bool ok = plugin->hasEditor();
    int width = 0, height = 0, resizedWidth = 0, resizedHeight = 0;
    juce::String background;
    bool identical = true;
    int fdsFirst = 0;
    // The open time is shared among the cycles: 2 seconds over 4 cycles gives 500 ms each. Shorter
    // shares are raised to 50 ms below.
    const int openMs = static_cast<int>(options.seconds * 1000.0 / options.cycles);
    for (int cycle = 0; ok && cycle < options.cycles; ++cycle) {
        // Declared before the editor, so audio already runs while the editor is created and goes
        // on until it has been deleted.
        AudioFeeder feeder(*plugin, options, set->size());
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        if (editor == nullptr) {
            ok = false;
            break;
        }
        editor->setOpaque(true);
        editor->addToDesktop(0);
        editor->setVisible(true);
        runMessagesFor(std::max(openMs, 50));
        // Read after the message loop has run, so a size the editor settles on while opening is
        // the one reported and restored.
        width = editor->getWidth();
        height = editor->getHeight();
        if (cycle == 0 && !options.screenshot.empty()) {
            const auto image = grabWindow(*editor);
            juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(options.screenshot));
            // JUCE's FileOutputStream appends to an existing file, so an old screenshot has to go
            // first.
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat png;
            // A failed capture does not leave the loop here: this cycle still closes its editor,
            // and the loop condition then stops further ones.
            ok = image.isValid() && out.openedOk() && png.writeImageToStream(image, out);
            if (image.isValid())
                background = image.getPixelAt(width / 2, height / 2).toDisplayString(true).toLowerCase();
        }
        // A resize the host asks for, then back (or left there when asked).
        const bool keep = options.resizeWidth > 0;
        // Without a requested size, an 800 by 500 editor goes to 900 by 560 and is set back after
        // the measurement.
        editor->setSize(keep ? options.resizeWidth : width + 100, keep ? options.resizeHeight : height + 60);
        runMessagesFor(50);
        resizedWidth = editor->getWidth();
        resizedHeight = editor->getHeight();
        if (!keep) editor->setSize(width, height);
        editor->setVisible(false);
        // JUCE's plug-in window answers its client's resize with a queued message holding a bare
        // pointer to its embed: let the resizes settle, then delete the window behind the messages
        // they queued.
        runMessagesFor(100);
        // Shared with the queued message, which may still run after the wait below has given up.
        auto gone = std::make_shared<bool>(false);
        juce::MessageManager::callAsync([retired = editor.release(), gone] {
            delete retired;
            *gone = true;
        });
        // Waits about a second at most, in 10 ms steps, and leaves early once the deletion has
        // run.
        for (int wait = 0; !*gone && wait < 100; ++wait) runMessagesFor(10);
        runMessagesFor(20);
        // Read while the feeder still runs but after the wait for deletion, so blocks processed
        // during closing count too.
        identical = identical && feeder.identical();
        // Taken after a full cycle, so descriptors opened once and then kept do not look like
        // growth.
        if (cycle == 0) fdsFirst = openDescriptors();
    }
    plugin->releaseResources();
    // The results must be read before clear() destroys the feeders.
    for (const auto& feeder : companionFeeders) identical = identical && feeder->identical();
    companionFeeders.clear();
    for (auto& companion : companions) companion->releaseResources();
    // A plug-in without an editor skips the loop and still gets a result line, with ok false and
    // sizes of 0.
    ok = ok && identical;
    const int fdsLast = openDescriptors();
    const int children = childProcesses();
    juce::DynamicObject::Ptr result = newResult("editor", ok);
    result->setProperty("cycles", options.cycles);
    result->setProperty("width", width);
    result->setProperty("height", height);
    result->setProperty("resizedWidth", resizedWidth);
    result->setProperty("resizedHeight", resizedHeight);
    result->setProperty("background", background);
    result->setProperty("identical", identical);
    // After the first cycle and after the last: editors that leak show as growth.
    result->setProperty("descriptorsAfterFirst", fdsFirst);
    result->setProperty("descriptorsAfterLast", fdsLast);
    // Child and descriptor counts are only reported; they change neither ok nor the exit status.
    result->setProperty("childProcesses", children);
    result->setProperty("companions", static_cast<int>(companions.size()));
    printJson(juce::var(result.get()));
    return ok ? kExitOk : kExitCheckFailed;
}

} // namespace kirvo::host
