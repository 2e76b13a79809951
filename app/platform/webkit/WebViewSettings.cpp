#include "platform/webkit/WebViewSettings.h"

namespace kirvo {

WebKitSettings* newWebViewSettings(const WebViewSettingsOptions& options) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.developerExtras ? TRUE : FALSE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // The pages come from a scheme of ours: no document reads local files by file URL.
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // Standard output carries only the program's own lines.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    if (options.mockCaptureDevices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    return settings;
}

} // namespace kirvo
