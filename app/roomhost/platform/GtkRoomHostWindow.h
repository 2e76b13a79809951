#pragma once

// The room-host window on GTK 3: a fixed-size, closable window with the interface choice, the
// share toggle, the bus-format check box, the status line and the copy button. Its actions go to
// the host; closing it calls `closed` once.

#include "roomhost/RerovevRoomHost.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace kirvo {

class GtkRoomHostWindow final : public RoomHostWindow {
public:
    static constexpr int kContentWidth = 490;
    static constexpr int kContentHeight = 216;

    GtkRoomHostWindow(std::shared_ptr<RerovevRoomHost> host, std::function<void()> closed);
    ~GtkRoomHostWindow() override;
    GtkRoomHostWindow(const GtkRoomHostWindow&) = delete;
    GtkRoomHostWindow& operator=(const GtkRoomHostWindow&) = delete;

    /// Centres the window and brings it to the front.
    void present();

    void setInterfaces(const std::vector<std::string>& titles, std::size_t selected) override;
    std::optional<std::size_t> selectedInterface() const override;
    bool busFormatOn() const override;
    void show(const RoomHostLook& look) override;
    void copyText(const std::string& text) override;

private:
    static void onToggle(GtkButton*, gpointer self);
    static void onCopy(GtkButton*, gpointer self);
    static void onActive(GObject*, GParamSpec*, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);

    std::shared_ptr<RerovevRoomHost> host_;
    std::function<void()> closed_;
    GtkWidget* window_ = nullptr;
    GtkWidget* interfaces_ = nullptr;
    GtkWidget* toggle_ = nullptr;
    GtkWidget* busFormat_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* copy_ = nullptr;
};

} // namespace kirvo
