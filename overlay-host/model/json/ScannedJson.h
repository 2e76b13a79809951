#pragma once

// JSON values read straight from the text, with no parse tree: the same values and the same rules
// as StrictJson.h, the reference (which says why both engines exist), for documents too large to
// hold a parsed copy of (a parse tree costs several times the text). An object is scanned once for
// its members' places; each member is then checked when the field list reads it, and
// `validateUnread` checks the rest, so every byte is judged before a document is accepted. Memory:
// the member lists of the objects being read (and a few small ones each thread keeps for reuse) and
// the entry ends of the arrays being read (4 bytes an entry), besides the record itself.
//
// Values are views into the text: they stay valid only while it lives. UTF-8 is the caller's to
// check, once for the whole text (`scanRecord` does).

#include "model/json/JsonScan.h"

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

class ScannedObject;
class ScannedArray;

// One value's text; depth is the level it has when it is a container.
class ScannedValue {
public:
    // plainString: the text is a string already checked that holds no escape.
    ScannedValue(std::string_view text, std::size_t depth, bool plainString = false) noexcept
        : text_(text), depth_(depth), plainString_(plainString) {}

    bool isNull() const noexcept { return text_ == "null"; }
    template <JsonInteger T>
    std::optional<T> integer() const noexcept {
        return jsonscan::integerValue<T>(text_);
    }
    std::optional<double> number() const noexcept { return jsonscan::numberValue(text_); }
    std::optional<bool> boolean() const noexcept;
    // The unescaped content of a string.
    std::optional<std::string> string() const;
    std::optional<ScannedObject> object() const;
    std::optional<ScannedArray> array() const;

private:
    std::string_view text_;
    std::size_t depth_;
    bool plainString_;
};

class ScannedObject {
public:
    // The members of an object's text ("{" to "}", nothing around it) at level depth, or nothing
    // when its frame is malformed, a key is not a valid string or repeats, or a member's containers
    // nest past kMaxJsonDepth. Member values are checked later, not here.
    static std::optional<ScannedObject> scan(std::string_view text, std::size_t depth);

    // The value of key (matched after unescaping), or nothing when absent; the member counts as read.
    std::optional<ScannedValue> find(std::string_view key) noexcept {
        // Writers put the fields in the order readers ask for them: try the member after the last
        // one found first, then all of them.
        std::size_t k = next_;
        if (k >= members_.size() || members_[k].key != key) {
            k = 0;
            while (k < members_.size() && members_[k].key != key) ++k;
            if (k == members_.size()) return std::nullopt;
        }
        members_[k].read = true;
        next_ = k + 1;
        return ScannedValue(members_[k].value, depth_ + 1, members_[k].plainString);
    }
    // Whether every member not found so far is a strict JSON value.
    bool validateUnread() const;

    ScannedObject() = default;
    ScannedObject(ScannedObject&&) noexcept = default;
    ScannedObject& operator=(ScannedObject&&) noexcept = default;
    ~ScannedObject();

private:
    struct Member : jsonscan::Member {
        bool read = false;
    };

    // Member lists of objects already read, kept by the thread for the next ones: an array of
    // thousands of records allocates a list only for the few objects open at once.
    static std::vector<std::vector<Member>>& keptLists() noexcept;
    static std::vector<Member> takeList();
    static void keepList(std::vector<Member>&& list) noexcept;

    std::size_t depth_ = 0;
    std::vector<Member> members_;
    std::size_t next_ = 0;                         // the member after the one found last
    std::forward_list<std::string> unescapedKeys_; // where keys spelt with escapes live
};

class ScannedArray {
public:
    class Iterator {
    public:
        Iterator(const ScannedArray& array, std::size_t index) noexcept : array_(&array), index_(index) {}
        ScannedValue operator*() const noexcept;
        Iterator& operator++() noexcept {
            ++index_;
            return *this;
        }
        bool operator!=(const Iterator& other) const noexcept { return index_ != other.index_; }

    private:
        const ScannedArray* array_;
        std::size_t index_;
    };

    // An array's text ("[" to "]", nothing around it) at level depth, or nothing when its frame is
    // malformed or an entry's containers nest past kMaxJsonDepth. Entries are checked when read.
    static std::optional<ScannedArray> scan(std::string_view text, std::size_t depth);

    std::size_t size() const noexcept { return ends_.size(); }
    Iterator begin() const noexcept { return Iterator(*this, 0); }
    Iterator end() const noexcept { return Iterator(*this, ends_.size()); }

private:
    std::string_view text_;
    std::size_t depth_ = 0;
    // Where each entry ends (an entry starts after the comma and white space behind the one before):
    // 4 bytes per entry, and every entry takes at least 2 bytes of text.
    std::vector<std::uint32_t> ends_;
};

} // namespace kirvo::overlay
