/*
 * Keeps secret items as private files, one per account, in a service folder below a root folder.
 * Each operation opens both folders afresh, checks owner and mode on the open descriptors, and
 * then works relative to them, not by full path. New content is first written and flushed under a
 * hidden temporary name, then linked or renamed into place, so a reader never meets a half-written
 * item. The folder itself is flushed before a change counts as successful.
 */
#include "lan/transport/platform/SecretItems.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "unix/RandomHex.h"
#include "unix/UniqueFd.h"

namespace kirvo::lan::platform {
namespace {

using kirvo::platform::UniqueFd;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kItemMode = 0600;
constexpr std::size_t kTemporarySuffixChars = 16;

// Requires the effective user as owner and no permission bit for group or others: 0600 passes,
// while 0640 leaves 040 after the mask and is refused.
bool ownedAndPrivate(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

int openFolderAt(int parent, const char* name) {
    int fd = -1;
    do {
        // O_NOFOLLOW refuses a link as the last path component, and O_DIRECTORY refuses anything
        // that is not a folder.
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

struct Folder {
    ItemStatus status = ItemStatus::failed;
    UniqueFd fd;
};

// Opens (and, when asked, makes) one folder below `parent`, then checks what was opened, so a
// folder swapped in between cannot slip through.
Folder privateFolder(int parent, const std::string& name, bool make) {
    UniqueFd fd(openFolderAt(parent, name.c_str()));
    if (!fd.valid() && errno == ENOENT && make) {
        // EEXIST means another process made the folder in the meantime; it is opened and checked
        // like any other.
        if (::mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST) return {};
        fd.reset(openFolderAt(parent, name.c_str()));
    }
    // A missing folder is told apart from a failure, so that reading can report an absent item and
    // removing can count as done.
    if (!fd.valid()) return {errno == ENOENT ? ItemStatus::notFound : ItemStatus::failed, {}};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !ownedAndPrivate(st)) return {};
    return {ItemStatus::found, std::move(fd)};
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // An interrupted call wrote nothing and is repeated; a short write continues with the
        // remaining bytes.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Flushing a file does not secure its name; the folder entry made, replaced or removed needs this
// flush of its own.
bool syncFolder(int fd) {
    return ::fsync(fd) == 0;
}

// A fresh private file in the folder holding `bytes`, flushed to the disk; removed again unless
// the caller keeps it under its final name.
class TemporaryItem {
public:
    TemporaryItem(int folder, std::string_view account, std::span<const std::uint8_t> bytes) : folder_(folder) {
        const std::string suffix = kirvo::platform::randomHexToken(kTemporarySuffixChars);
        // Without a random suffix no file is made: ok() stays false and the destructor has nothing
        // to remove.
        if (suffix.empty()) return;
        name_ = "." + std::string(account) + "." + suffix + ".tmp";
        // O_EXCL makes the open fail if the name exists, so the bytes never land in a file someone
        // else created.
        UniqueFd fd(::openat(folder, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kItemMode));
        if (!fd.valid()) {
            // No file was made here, so the name is forgotten and the destructor cannot delete
            // another's file.
            name_.clear();
            return;
        }
        // If writing or flushing fails the name is kept, and the destructor removes the incomplete
        // file.
        ok_ = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    }
    ~TemporaryItem() {
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    TemporaryItem(const TemporaryItem&) = delete;
    TemporaryItem& operator=(const TemporaryItem&) = delete;

    bool ok() const { return ok_; }
    const char* name() const { return name_.c_str(); }
    /// The file now lives under another name only.
    void renamed() { name_.clear(); }

private:
    // Borrowed: the folder's descriptor must stay open until the destructor has run. The callers
    // declare their Folder first, so it is destroyed last.
    int folder_;
    std::string name_;
    bool ok_ = false;
};

class FileSecretItems final : public SecretItems {
public:
    FileSecretItems(std::string root, std::string service) : root_(std::move(root)), service_(std::move(service)) {
        // "keys/" would follow a link named keys; the bare name is opened without following.
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    }

    ItemRead read(std::string_view account, std::size_t maxBytes) override {
        Folder folder = serviceFolder(false);
        if (folder.status != ItemStatus::found) return {folder.status, {}};
        const std::string name(account);
        UniqueFd fd;
        do {
            // O_NONBLOCK keeps the open from hanging on a named pipe under this name, and O_NOCTTY
            // keeps a terminal from becoming the controlling one; the file type can be checked
            // only afterwards.
            fd.reset(
                ::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        } while (!fd.valid() && errno == EINTR);
        if (!fd.valid()) return {errno == ENOENT ? ItemStatus::notFound : ItemStatus::failed, {}};
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ownedAndPrivate(st)) return {};
        // One byte more than allowed is requested so the caller can detect an oversized item: with
        // a limit of 32, a 32-byte item returns 32 bytes and a 40-byte one returns 33.
        ItemRead result{ItemStatus::found, std::vector<std::uint8_t>(maxBytes + 1)};
        std::size_t got = 0;
        while (got < result.bytes.size()) {
            const ssize_t n = ::read(fd.get(), result.bytes.data() + got, result.bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return {};
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        result.bytes.resize(got);
        return result;
    }

    AddStatus addIfAbsent(std::string_view account, std::span<const std::uint8_t> bytes) override {
        Folder folder = serviceFolder(true);
        if (folder.status != ItemStatus::found) return AddStatus::failed;
        TemporaryItem temporary(folder.fd.get(), account, bytes);
        if (!temporary.ok()) return AddStatus::failed;
        // link() never replaces: of two racing processes exactly one gets its bytes in.
        const std::string name(account);
        // Afterwards the file has two names. The temporary one is not marked as renamed, so its
        // destructor removes it and leaves only the account's name.
        if (::linkat(folder.fd.get(), temporary.name(), folder.fd.get(), name.c_str(), 0) != 0) {
            return errno == EEXIST ? AddStatus::exists : AddStatus::failed;
        }
        return syncFolder(folder.fd.get()) ? AddStatus::added : AddStatus::failed;
    }

    bool replace(std::string_view account, std::span<const std::uint8_t> bytes) override {
        Folder folder = serviceFolder(true);
        if (folder.status != ItemStatus::found) return false;
        const std::string name(account);
        // An item that is not ours and private stays as it is.
        struct stat st {};
        if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode) || !ownedAndPrivate(st)) return false;
        } else if (errno != ENOENT) {
            return false;
        }
        TemporaryItem temporary(folder.fd.get(), account, bytes);
        if (!temporary.ok()) return false;
        // The rename swaps the item in one step, so a concurrent reader finds either the old
        // content or the new.
        if (::renameat(folder.fd.get(), temporary.name(), folder.fd.get(), name.c_str()) != 0) return false;
        temporary.renamed();
        return syncFolder(folder.fd.get());
    }

    bool remove(std::string_view account) override {
        Folder folder = serviceFolder(false);
        if (folder.status == ItemStatus::notFound) return true;
        if (folder.status != ItemStatus::found) return false;
        const std::string name(account);
        // An item that is already gone counts as removed.
        if (::unlinkat(folder.fd.get(), name.c_str(), 0) != 0) return errno == ENOENT;
        return syncFolder(folder.fd.get());
    }

    bool fillRandom(std::span<std::uint8_t> out) override {
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
            // A call may deliver fewer bytes than asked or be interrupted, so the loop goes on
            // until the span is full; another error gives false, and the span may then be partly
            // filled.
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                return false;
            }
        }
        return true;
    }

private:
    Folder serviceFolder(bool make) {
        if (make) {
            // The folders above the store's root are ordinary ones (the user's data folder).
            std::error_code ignored;
            // For a root of /a/b/keys this makes only /a/b, with ordinary permissions; keys itself
            // is left to privateFolder(), which makes it with mode 0700. An error needs no
            // handling here, because opening the root then fails.
            const std::filesystem::path parent = std::filesystem::path(root_).parent_path();
            if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
        }
        Folder root = privateFolder(AT_FDCWD, root_, make);
        if (root.status != ItemStatus::found) return root;
        // Opened relative to the root descriptor just checked, so exchanging the root's path
        // meanwhile changes nothing. The root's descriptor closes on return, and the service
        // folder's stays usable without it.
        return privateFolder(root.fd.get(), service_, make);
    }

    std::string root_;
    const std::string service_;
};

} // namespace

std::unique_ptr<SecretItems> fileSecretItems(std::string root, std::string service) {
    return std::make_unique<FileSecretItems>(std::move(root), std::move(service));
}

} // namespace kirvo::lan::platform
