#pragma once

// The script-message entry of the main page: each body is tried against the rules below in
// order, and the first that consumes it ends the handling.
//
//  "save" (a text name, base64 that decodes)
//                                  → MessageHost::save; otherwise it falls through to the log
//  "native" with a text cmd        → MessageHost::native (without cmd: ignored)
//  "selftest", "selftest-capture-selection", "selftest-script", "selftest-analysis"
//                                  → in the matching mode: the body as a KIRVO-SELFTEST line and
//                                    the end of the process (2 when it has "error", even null,
//                                    else 0); in another mode a warn log line
//  "selftest-script-file"          → bytes written (atomically) into the script's output folder;
//                                    a name that is empty, holds "/" or NUL, or starts with "."
//                                    is refused with the warn line "ignored selftest-script-file
//                                    message"
//  "selftest-script-snapshot"      → an image of the page written there as PNG; a refused name
//                                    (as above) or no output folder drops it silently
//  anything else                   → the body unchanged as a KIRVO-LOG line
//
// A body that is not an object is ignored. Main thread only.

#include "json/JsonValue.h"
#include "shell/LaunchConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kirvo {

/// Where the sender of a message sits.
struct MessageSender {
    bool fromMainView = false; ///< posted by the main web view
    bool isMainFrame = false;  ///< posted by that view's top frame
    std::string url;           ///< the posting document's URL
};

/// What the entry asks of the application.
class MessageHost {
public:
    virtual ~MessageHost() = default;
    /// A KIRVO-LOG line.
    virtual void log(const JsonValue& record) = 0;
    /// Prints line.object as a KIRVO-SELFTEST line and ends the process with line.status.
    virtual void finish(const ExitLine& line) = 0;
    /// Writes bytes to path atomically (a failure is ignored).
    virtual void writeScriptFile(const std::string& path, const std::vector<std::uint8_t>& bytes) = 0;
    /// Takes an image of the main web view, writes it to path as PNG and sends the event
    /// "scriptSnapshot" {token, ok}.
    virtual void writeScriptSnapshot(const std::string& path, const std::string& token) = 0;
    /// A file the page produced: ask where to save it, then write it.
    virtual void save(const std::string& name, const std::vector<std::uint8_t>& bytes) = 0;
    /// A native command (the whole body, its cmd is a text).
    virtual void native(const JsonValue& body, const MessageSender& sender) = 0;
};

/// Whether a file name may be written into the script's output folder.
bool isAcceptableScriptFileName(const std::string* name);

class BridgeMessages {
public:
    BridgeMessages(const LaunchConfig& config, MessageHost& host) : config_(config), host_(host) {}
    void receive(const JsonValue& body, const MessageSender& sender);

private:
    bool finishIf(bool modeActive, const JsonValue& body, std::string_view warning);
    void scriptFile(const JsonValue& body);
    void scriptSnapshot(const JsonValue& body);

    const LaunchConfig& config_;
    MessageHost& host_;
};

/// The path of name inside the script's output folder.
std::string scriptOutputPath(const std::string& folder, const std::string& name);

} // namespace kirvo
