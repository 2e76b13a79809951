/*
 * Sorts each message body by its "type" text and passes it to the MessageHost, which does the
 * actual work. The launch configuration decides whether a self-test message may end the process or
 * write into the script's folder. Branches that consume a message return; the rest run on to the
 * log call at the end of receive. No state is kept between messages.
 */
#include "shell/BridgeMessages.h"

#include "shell/LineWriter.h"

#include "limits/Base64.h"

namespace kirvo {

namespace {

// Nothing comes back both when the member is missing or not a text and when the decoder refuses
// it, so callers need a single test.
std::optional<std::vector<std::uint8_t>> decodeBase64(const JsonValue& body) {
    const std::string* text = body.findString("base64");
    if (!text) return std::nullopt;
    return limits::base64Decode(*text);
}

} // namespace

bool isAcceptableScriptFileName(const std::string* name) {
    // The null and empty tests come first because front() needs at least one character. With "/"
    // and a leading "." refused, neither "../x" nor ".." can lead out of the folder.
    return name && !name->empty() && name->front() != '.' && name->find('/') == std::string::npos &&
           name->find('\0') == std::string::npos;
}

std::string scriptOutputPath(const std::string& folder, const std::string& name) {
    // Both "/out" and "/out/" with "a.png" give "/out/a.png".
    if (folder.ends_with('/')) return folder + name;
    return folder + "/" + name;
}

void BridgeMessages::receive(const JsonValue& body, const MessageSender& sender) {
    if (!body.object()) return;
    const std::string* type = body.findString("type");
    // A missing type becomes an empty text, which matches no branch, so the body ends up in the
    // log.
    const std::string_view kind = type ? std::string_view(*type) : std::string_view();

    if (kind == "save") {
        const std::string* name = body.findString("name");
        // When the name or the bytes are missing, control leaves the chain and reaches the log
        // call below.
        if (auto bytes = decodeBase64(body); name && bytes) return host_.save(*name, *bytes);
    } else if (kind == "native") {
        if (body.findString("cmd")) host_.native(body, sender);
        return;
    } else if (kind == "selftest") {
        if (finishIf(config_.selfTest.has_value(), body, "ignored selftest message: host is in a different mode"))
            return;
    } else if (kind == "selftest-capture-selection") {
        if (finishIf(config_.captureSelectionSelfTest, body,
                     "ignored selftest-capture-selection message: host is not in --selftest-capture-selection mode"))
            return;
    } else if (kind == "selftest-script-file") {
        return scriptFile(body);
    } else if (kind == "selftest-script-snapshot") {
        return scriptSnapshot(body);
    } else if (kind == "selftest-script") {
        if (finishIf(config_.scriptSelfTest.has_value(), body,
                     "ignored selftest-script message: host is not in --selftest-script mode"))
            return;
    } else if (kind == "selftest-analysis") {
        if (finishIf(config_.analysisSelfTest, body,
                     "ignored selftest-analysis message: host is not in --selftest-analysis mode"))
            return;
    }
    host_.log(body);
}

// Returns true in both modes, so the caller stops and the body is not logged as well. The mode
// flag comes from the caller, which lets the four self-test kinds share one rule for the exit
// status.
bool BridgeMessages::finishIf(bool modeActive, const JsonValue& body, std::string_view warning) {
    if (modeActive)
        host_.finish({body, body.find("error") ? kExitFailed : kExitPassed});
    else
        host_.log(logRecord("warn", warning));
    return true;
}

void BridgeMessages::scriptFile(const JsonValue& body) {
    const std::string* name = body.findString("name");
    const auto bytes = decodeBase64(body);
    // The name is tested here before it is dereferenced for the path below.
    if (!config_.scriptOut || !isAcceptableScriptFileName(name) || !bytes) {
        host_.log(logRecord("warn", "ignored selftest-script-file message"));
        return;
    }
    host_.writeScriptFile(scriptOutputPath(*config_.scriptOut, *name), *bytes);
}

void BridgeMessages::scriptSnapshot(const JsonValue& body) {
    const std::string* name = body.findString("name");
    if (!config_.scriptOut || !isAcceptableScriptFileName(name)) return;
    const std::string* token = body.findString("token");
    // A missing token does not stop the snapshot; it is passed on as an empty text.
    host_.writeScriptSnapshot(scriptOutputPath(*config_.scriptOut, *name), token ? *token : std::string());
}

} // namespace kirvo
