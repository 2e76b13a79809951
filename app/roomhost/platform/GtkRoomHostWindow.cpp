/*
 * Builds the widget tree once in the constructor, then passes user actions to the host and applies
 * the looks the host sends back. The GTK signals reach the object through static handlers that get
 * `this` as their data pointer. window_ doubles as the "still open" mark: onDestroy() clears it,
 * and the setters and getters check it before they touch a child widget, because the children go
 * with the window. The window can end in two ways, by the user closing it or by the destructor,
 * and both report to the host.
 */
#include "roomhost/platform/GtkRoomHostWindow.h"

#include <utility>

namespace kirvo {
namespace {

/// A left-aligned label that wraps inside the window's width instead of widening it.
GtkWidget* wrappingLabel(const char* text) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    // The tiny natural width keeps a long text from widening the window; expand and fill below
    // then give the label the real width of the column to wrap in.
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    return label;
}

} // namespace

GtkRoomHostWindow::GtkRoomHostWindow(std::shared_ptr<RerovevRoomHost> host, std::function<void()> closed)
    : host_(std::move(host)), closed_(std::move(closed)) {
    interfaces_ = gtk_combo_box_text_new();
    // The combo box has no visible caption, so screen readers get its name from here.
    atk_object_set_name(gtk_widget_get_accessible(interfaces_), "Network interface");
    gtk_widget_set_hexpand(interfaces_, TRUE);
    toggle_ = gtk_button_new_with_label("Share Room");
    busFormat_ = gtk_check_button_new_with_label("Allow receivers to change source bus formats");
    status_ = wrappingLabel("");
    copy_ = gtk_button_new_with_label("Copy Pairing Key");
    gtk_widget_set_halign(busFormat_, GTK_ALIGN_START);
    gtk_widget_set_halign(copy_, GTK_ALIGN_START);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_pack_start(GTK_BOX(row), interfaces_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), toggle_, FALSE, FALSE, 0);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(column, 18);
    gtk_widget_set_margin_start(column, 20);
    gtk_widget_set_margin_bottom(column, 18);
    gtk_widget_set_margin_end(column, 20);
    gtk_box_pack_start(GTK_BOX(column), wrappingLabel("Share your local Zadudiv Master on a private network."), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), busFormat_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), status_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), copy_, FALSE, FALSE, 0);
    // The margins sit inside the request: the content is 490 by 216 at least.
    gtk_widget_set_size_request(column, kContentWidth - 40, kContentHeight - 36);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "KIRVO Meter Room Host");
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_container_add(GTK_CONTAINER(window_), column);
    // GTK owns a new toplevel itself, so this takes a reference of our own. It keeps window_ a
    // valid object until the matching unref in onDestroy() or the destructor.
    g_object_ref_sink(window_);

    g_signal_connect(toggle_, "clicked", G_CALLBACK(onToggle), this);
    g_signal_connect(copy_, "clicked", G_CALLBACK(onCopy), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
}

GtkRoomHostWindow::~GtkRoomHostWindow() {
    if (window_) {
        // Disconnecting comes before destroying: otherwise onDestroy() would run here, call
        // closed_ and drop the reference that is dropped again below.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }
    // Runs also after onDestroy() has already reported the closing, so the host has to accept a
    // second windowClosed().
    host_->windowClosed();
}

// Needs window_ to be set still. The position is chosen before the window is shown because GTK
// applies it to the initial placement.
void GtkRoomHostWindow::present() {
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

void GtkRoomHostWindow::setInterfaces(const std::vector<std::string>& titles, std::size_t selected) {
    if (!window_) return;
    auto* combo = GTK_COMBO_BOX_TEXT(interfaces_);
    gtk_combo_box_text_remove_all(combo);
    for (const auto& title : titles) gtk_combo_box_text_append_text(combo, title.c_str());
    // -1 leaves nothing chosen, which selectedInterface() reports as no value. With a non-empty
    // list, `selected` must be below titles.size().
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), titles.empty() ? -1 : static_cast<gint>(selected));
}

std::optional<std::size_t> GtkRoomHostWindow::selectedInterface() const {
    if (!window_) return std::nullopt;
    const gint active = gtk_combo_box_get_active(GTK_COMBO_BOX(interfaces_));
    if (active < 0) return std::nullopt;
    return static_cast<std::size_t>(active);
}

bool GtkRoomHostWindow::busFormatOn() const {
    return window_ && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(busFormat_));
}

void GtkRoomHostWindow::show(const RoomHostLook& look) {
    if (!window_) return;
    gtk_widget_set_sensitive(interfaces_, look.interfacesEnabled);
    gtk_widget_set_sensitive(busFormat_, look.busFormatEnabled);
    // Without a value the box keeps the user's tick, which busFormatOn() goes on reporting.
    if (look.busFormatOn) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(busFormat_), *look.busFormatOn);
    gtk_button_set_label(GTK_BUTTON(toggle_), look.toggleTitle.c_str());
    gtk_widget_set_sensitive(toggle_, look.toggleEnabled);
    gtk_widget_set_sensitive(copy_, look.copyEnabled);
    gtk_label_set_text(GTK_LABEL(status_), look.status.c_str());
}

void GtkRoomHostWindow::copyText(const std::string& text) {
    if (!window_) return;
    GtkClipboard* clipboard = gtk_widget_get_clipboard(window_, GDK_SELECTION_CLIPBOARD);
    // The length is in bytes, as GTK expects, not in characters.
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
}

void GtkRoomHostWindow::onToggle(GtkButton*, gpointer self) {
    static_cast<GtkRoomHostWindow*>(self)->host_->toggleShare();
}

void GtkRoomHostWindow::onCopy(GtkButton*, gpointer self) {
    static_cast<GtkRoomHostWindow*>(self)->host_->copyPairingKey();
}

void GtkRoomHostWindow::onActive(GObject* window, GParamSpec*, gpointer self) {
    // The property also changes when the window loses focus; just the gain is passed on.
    if (gtk_window_is_active(GTK_WINDOW(window))) static_cast<GtkRoomHostWindow*>(self)->host_->windowBecameActive();
}

void GtkRoomHostWindow::onDestroy(GtkWidget*, gpointer self) {
    auto* me = static_cast<GtkRoomHostWindow*>(self);
    // Closed by the user: the widgets go with it, and so does every later update.
    me->host_->windowClosed();
    // window_ is null before the reference goes, so later updates return early and the destructor
    // skips its widget branch. closed_ comes last, when the object is already in its closed state.
    g_object_unref(std::exchange(me->window_, nullptr));
    if (me->closed_) me->closed_();
}

} // namespace kirvo
