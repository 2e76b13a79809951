// The application's own pages: which URLs name them, and the scheme that serves them from the
// resources folder and nothing else.

#include "platform/FakeSchemeTask.h"
#include "shell/ApplicationUrl.h"
#include "shell/ResourceSchemeHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kirvo {
namespace {

namespace fs = std::filesystem;
using test::FakeFileOpener;
using test::FakeSchemeTask;

// Checks first the pure URL test, isApplicationDocument, and then the ResourceSchemeHandler that
// serves such URLs from disk. The fixture builds a real folder tree with links, since the handler
// must judge a file by where its links lead and not by the spelling of its URL. A request goes
// through start(), the fake opener completes it, and the recorded answer is read from the task.
// Handler tests must emplace a handler for their folder before calling request().
TEST(ApplicationUrl, OnlyTheSchemeAndHostOfThePagesNameAFileOfTheResources) {
    const std::string res = "/opt/kirvo res";
    EXPECT_EQ(applicationUrl("/opt/kirvo res/web/index.html"), "kirvo-app://local/opt/kirvo%20res/web/index.html");
    // The scheme matches in any letter case, but the host must be exactly "local", without port or
    // user. Dot segments are resolved before the folder is compared, encoded ones too: from
    // res/web, two "%2e%2e" lead to /opt and the third ".." to the root, so the path becomes
    // /etc/passwd and is refused. "kirvo resx" shows that the folder must match as a whole name,
    // not as a prefix of the text.
    const struct {
        const char* url;
        bool ours;
    } cases[] = {
        {"kirvo-app://local/opt/kirvo%20res/web/index.html", true},
        {"KIRVO-APP://local/opt/kirvo%20res/web/ppm.html?a#b", true},
        {"kirvo-app://local/opt/kirvo%20res/web/../web/manual.html", true},
        {"kirvo-app://local/opt/kirvo%20res/web/%2e%2e/%2e%2e/../etc/passwd", false},
        {"kirvo-app://local/opt/kirvo%20res/web/..%2f..%2f..%2fetc/passwd", false},
        {"kirvo-app://local/opt/kirvo%20resx/web/index.html", false},
        {"kirvo-app://LOCAL/opt/kirvo%20res/web/index.html", false},
        {"kirvo-app://evil.example/opt/kirvo%20res/web/index.html", false},
        {"kirvo-app://local:80/opt/kirvo%20res/web/index.html", false},
        {"kirvo-app://user@local/opt/kirvo%20res/web/index.html", false},
        {"kirvo-app://local", false},
        {"kirvo-app:/opt/kirvo%20res/web/index.html", false},
        {"file:///opt/kirvo%20res/web/index.html", false},
        {"file://evil.example/opt/kirvo%20res/web/index.html", false},
        {"https://evil.example/opt/kirvo%20res/web/index.html", false},
        {"kirvo-file://local/opt/kirvo%20res/web/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isApplicationDocument(c.url, res), c.ours) << c.url;
    EXPECT_FALSE(isApplicationDocument("kirvo-app://local/opt/kirvo%20res/web/index.html", ""));
}

// A resources folder whose web/ is a link (as in the build tree) to a real folder holding the
// page, a link inside it, and links that lead out of it.
struct ResourceFixture : testing::Test {
    ResourceFixture() {
        // The process id keeps test runs in parallel apart; the folder is cleared first in case an
        // earlier process with the same id left one behind.
        base = fs::temp_directory_path() / ("kirvo-resources-" + std::to_string(::getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "source/web/ui");
        fs::create_directories(base / "res");
        fs::create_directories(base / "outside");
        for (const char* name : {"index.html", "ui/app.js", "ui/style.CSS", "font.otf", "data.bin"})
            write(base / "source/web" / name);
        // The two secrets are also registered with the opener, so it could open them. A 404 for
        // them therefore comes from the handler's own check.
        write(base / "res/secret.txt");
        write(base / "outside/secret.txt");
        fs::create_directory_symlink(base / "source/web", base / "res/web");
        fs::create_symlink(base / "source/web/ui/app.js", base / "source/web/alias.js");
        fs::create_symlink(base / "outside/secret.txt", base / "source/web/escape.txt");
        fs::create_directory_symlink(base / "outside", base / "source/web/out");
    }
    ~ResourceFixture() override { fs::remove_all(base); }
    // The stream is a temporary and closes at the end of its statement, so the file exists when
    // canonical() resolves it. The opener knows files by real path alone, and the single byte is
    // where the Content-Length of 1 comes from.
    void write(const fs::path& path) {
        std::ofstream(path) << "x";
        opener.files[fs::canonical(path).string()] = 1;
    }
    // complete() finishes the opening that start() asked for, so the task holds its answer on
    // return.
    std::shared_ptr<FakeSchemeTask> request(const std::string& uri) {
        auto task = std::make_shared<FakeSchemeTask>(uri, nullptr);
        handler->start(task);
        opener.complete();
        return task;
    }
    // The tail is appended as it stands, so "..", "%2e" and "%00" reach the handler without being
    // encoded again.
    std::string url(const std::string& tail) const { return applicationUrl((base / "res").string()) + tail; }

    fs::path base;
    FakeFileOpener opener;
    // Optional so that a test can replace the handler through emplace. It is given the opener and
    // is declared after it, so it is destroyed before it.
    std::optional<ResourceSchemeHandler> handler{std::in_place, "", opener};
};

TEST_F(ResourceFixture, ServesTheWebFolderWithItsTypesAndRefusesEverythingElse) {
    handler.emplace((base / "res").string(), opener);
    const struct {
        std::string uri;
        const char* type; ///< nullptr: refused with 404
    } cases[] = {
        {url("/web/index.html"), "text/html; charset=utf-8"},
        {url("/web/ui/app.js?v=1#x"), "text/javascript; charset=utf-8"},
        {url("/web/ui/style.CSS"), "text/css; charset=utf-8"},
        {url("/web/font.otf"), "font/otf"},
        {url("/web/data.bin"), "application/octet-stream"},
        {url("/web/alias.js"), "text/javascript; charset=utf-8"}, // a link that stays inside
        {url("/web/escape.txt"), nullptr},                        // a link that leads out
        {url("/web/out/secret.txt"), nullptr},
        {url("/secret.txt"), nullptr}, // in the resources folder, not in web/
        {url("/web/../secret.txt"), nullptr},
        {url("/web/%2e%2e/secret.txt"), nullptr},
        {url("/web/..%2fsecret.txt"), nullptr},
        {url("/web/missing.html"), nullptr},
        {url("/web/ui"), nullptr}, // a folder
        {url("/web/index.html%00.png"), nullptr},
        {"kirvo-app://elsewhere" + url("/web/index.html").substr(17), nullptr},
        {"file://" + (base / "res/web/index.html").string(), nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto task = request(c.uri);
        // A request must be answered exactly once, refused or not.
        EXPECT_EQ(task->answers, 1) << c.uri;
        if (c.type) {
            EXPECT_EQ(task->status, 200) << c.uri;
            EXPECT_EQ(task->header("Content-Type"), c.type) << c.uri;
            EXPECT_EQ(task->header("Content-Length"), "1") << c.uri;
            EXPECT_EQ(task->header("Access-Control-Allow-Origin"), "") << c.uri;
        } else {
            // An escaping link, a folder and a missing file all give the same error, so the page
            // cannot tell a forbidden file from an absent one.
            EXPECT_EQ(task->error, std::make_pair(std::string("kirvo-app"), 404)) << c.uri;
        }
    }
    // Only the files inside were ever opened, each by its real path.
    for (const auto& path : opener.opened) EXPECT_TRUE(path.starts_with((base / "source/web/").string())) << path;
}

TEST_F(ResourceFixture, NoResourcesFolderServesNothing) {
    // The requested page does exist under base/res, so the refusal is due to the handler's folder.
    // The opener must not even be asked.
    for (const std::string& dir : {std::string(), (base / "none").string()}) {
        handler.emplace(dir, opener);
        EXPECT_EQ(request(url("/web/index.html"))->error, std::make_pair(std::string("kirvo-app"), 404)) << dir;
    }
    EXPECT_TRUE(opener.opened.empty());
}

} // namespace
} // namespace kirvo
