/*
 * Replaces windows, page view and application loop with plain members that a test reads
 * afterwards. Calls that would answer later, such as a script's error, a page snapshot or a save
 * dialog, only store their callback; nothing happens until the test invokes it, so the test
 * decides the order and the result of the answers. Work for the main thread goes through a manual
 * executor for the same reason.
 */
#pragma once

// The windowing layer as the delegate's tests see it: records what the delegate asks for.

#include "platform/AppPlatform.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kirvo::test {

struct FakePageView final : PageView {
    // The fake's own address serves as the view's identity, so a test can compare it with a
    // reference the delegate passed on.
    WebViewRef ref() const noexcept override { return this; }
    void load(const std::string& uri) override { loaded.push_back(uri); }
    // Script and error callback are stored in the same call, so errors[i] belongs to scripts[i].
    void evaluate(const std::string& script, std::function<void(const std::string&)> onError) override {
        scripts.push_back(script);
        errors.push_back(std::move(onError));
    }
    void snapshotPng(std::function<void(std::optional<std::vector<std::uint8_t>>)> done) override {
        snapshots.push_back(std::move(done));
    }
    std::vector<std::string> loaded;
    std::vector<std::string> scripts;
    std::vector<std::function<void(const std::string&)>> errors;
    std::vector<std::function<void(std::optional<std::vector<std::uint8_t>>)>> snapshots;
};

struct FakeAppPlatform final : AppPlatform {
    void registerScheme(std::shared_ptr<SchemeHandler> handler) override { schemes.push_back(std::move(handler)); }
    void registerResourceScheme(std::shared_ptr<SchemeHandler> handler) override { resources = std::move(handler); }
    // Hands out the same member view on each call, so the reference is valid as long as the
    // platform is; a second call overwrites the recorded setup.
    PageView& createMainWindow(const PageSetup& s) override {
        setup = s;
        return view;
    }
    void setContentSize(double w, double h) override { contentSize = std::make_pair(w, h); }
    void showMainWindow(bool a) override { activated = a; }
    void reopenMainWindow() override {}
    void chooseSaveLocation(const std::string& name, std::function<void(std::optional<std::string>)> done) override {
        saveNames.push_back(name);
        saves.push_back(std::move(done));
    }
    MainExecutor& mainExecutor() override { return executor; }
    // Only notes the status and returns, so unlike a real quit the caller's remaining code still
    // runs.
    void quit(int s) override { status = s; }
    OverlayPanelHost* overlayHost() override { return panels; }
    WindowLayers windowLayers() override { return layers; }

    // Borrowed, not owned: a test that sets it must keep the panel host alive while it is in use.
    OverlayPanelHost* panels = nullptr; ///< none: no overlay panels
    WindowLayers layers;                ///< none by default
    FakePageView view;
    ManualMainExecutor executor;
    std::vector<std::shared_ptr<SchemeHandler>> schemes;
    std::shared_ptr<SchemeHandler> resources;
    // Empty until the matching call arrives, which separates "never asked" from a real value such
    // as status 0 or activated false.
    std::optional<PageSetup> setup;
    std::optional<std::pair<double, double>> contentSize;
    std::optional<bool> activated;
    std::optional<int> status;
    std::vector<std::string> saveNames;
    std::vector<std::function<void(std::optional<std::string>)>> saves;
};

} // namespace kirvo::test
