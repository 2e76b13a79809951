#include "platform/webkit/WebViewSettings.h"

#include <string_view>

namespace kirvo {
namespace {

void disableFeature(WebKitSettings* settings, std::string_view identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (identifier == webkit_feature_get_identifier(feature)) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

} // namespace

WebKitSettings* newWebViewSettings(const WebViewSettingsOptions& options) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.developerExtras ? TRUE : FALSE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // The pages come from a scheme of ours: no document reads local files by file URL.
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // Standard output carries only the program's own lines.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    // 2D canvases draw on the CPU. The pages redraw several canvases every frame; with accelerated
    // drawing the web process's main thread waits on the GL driver each frame (tens of ms under
    // software GL), and every native reply and resource the page waits for queues behind it.
    disableFeature(settings, "CanvasUsesAcceleratedDrawing");
    if (options.mockCaptureDevices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    return settings;
}

} // namespace kirvo
