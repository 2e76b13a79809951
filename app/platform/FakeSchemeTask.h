#pragma once

// Test stand-ins of the scheme layer: a task that records its answer, a body of a given size and
// a file opener whose opens complete when the test says so.

#include "platform/SchemeTask.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kirvo::test {

struct FakeBody final : SchemeBody {
    explicit FakeBody(std::uint64_t bytes) : bytes_(bytes) {}
    std::uint64_t size() const noexcept override { return bytes_; }
    std::uint64_t bytes_;
};

struct FakeSchemeTask final : SchemeTask {
    FakeSchemeTask(std::string uri, WebViewRef view) : uri_(std::move(uri)), view_(view) {}
    std::string uri() const override { return uri_; }
    WebViewRef webView() const override { return view_; }
    void respond(int status, std::span<const HttpHeader> headers, std::unique_ptr<SchemeBody> body) override {
        ++answers;
        this->status = status;
        this->headers.assign(headers.begin(), headers.end());
        this->bodySize = body ? std::optional(body->size()) : std::nullopt;
    }
    void respondBytes(int status, std::span<const HttpHeader> headers, std::vector<std::uint8_t> body) override {
        ++answers;
        this->status = status;
        this->headers.assign(headers.begin(), headers.end());
        this->bodySize = body.size();
        bytes = std::move(body);
    }
    void fail(std::string_view domain, int code) override {
        ++answers;
        error = std::make_pair(std::string(domain), code);
    }
    std::string header(std::string_view name) const {
        for (const auto& h : headers)
            if (h.name == name) return h.value;
        return {};
    }

    std::string uri_;
    WebViewRef view_;
    int answers = 0;
    std::optional<int> status;
    std::vector<HttpHeader> headers;
    std::optional<std::uint64_t> bodySize;
    std::vector<std::uint8_t> bytes;
    std::optional<std::pair<std::string, int>> error;
};

/// Files by path with their sizes; a path not listed fails to open. Opens wait in `pending`
/// until complete() runs them, as a real open finishes on a later turn of the main loop.
struct FakeFileOpener final : FileOpener {
    void open(const std::string& path, std::function<void(std::unique_ptr<SchemeBody>)> done) override {
        opened.push_back(path);
        pending.emplace_back(path, std::move(done));
    }
    void complete() {
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& [path, done] : waiting) {
            const auto it = files.find(path);
            done(it == files.end() ? nullptr : std::make_unique<FakeBody>(it->second));
        }
    }
    std::map<std::string, std::uint64_t> files;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::function<void(std::unique_ptr<SchemeBody>)>>> pending;
};

} // namespace kirvo::test
