#pragma once

// JSON values read straight from the text, with no parse tree: the same values and the same rules
// as StrictJson.h, the reference (which says why both engines exist), for documents too large to
// hold a parsed copy of (a parse tree costs several times the text). An object is scanned once for
// its members' places; each member is then checked when the field list reads it, and
// `validateUnread` checks the rest, so every byte is judged before a document is accepted. An
// array's entries are counted where its parent skips it and read in one walk, each object entry
// scanned in place, so a record inside an array is passed over twice in all: once skipped, once
// read. While a record keeps its writer's compact shape it is read in that one pass alone
// (`CompactObject`), with no member list. Memory: the member lists of the objects being read (and
// a few small ones each thread keeps for reuse), besides the record itself.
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
    static constexpr std::size_t kUncounted = static_cast<std::size_t>(-1);

    // plainString: the text is a string already checked that holds no escape; entries: an array's
    // entry count when the scan that found it counted them.
    ScannedValue(std::string_view text, std::size_t depth, bool plainString = false,
                 std::size_t entries = kUncounted) noexcept
        : text_(text), depth_(depth), plainString_(plainString), entries_(entries) {}

    bool isNull() const noexcept { return text_ == "null"; }
    template <JsonInteger T>
    std::optional<T> integer() const noexcept {
        return jsonscan::integerValue<T>(text_);
    }
    std::optional<double> number() const noexcept { return jsonscan::numberValue(text_); }
    std::optional<bool> boolean() const noexcept;
    // The unescaped content of a string.
    std::optional<std::string> string() const;
    // The same into out (content replaced, unspecified when false is returned).
    bool string(std::string& out) const;
    std::optional<ScannedObject> object() const;
    std::optional<ScannedArray> array() const;

private:
    std::string_view text_;
    std::size_t depth_;
    bool plainString_;
    std::size_t entries_;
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
        if (k >= members_.size() || !sameKey(members_[k].key, key)) {
            k = 0;
            while (k < members_.size() && !sameKey(members_[k].key, key)) ++k;
            if (k == members_.size()) return std::nullopt;
        }
        members_[k].read = true;
        next_ = k + 1;
        const Member& m = members_[k];
        const bool counted = m.value.front() == '[' && m.entries != jsonscan::kManyEntries;
        return ScannedValue(m.value, depth_ + 1, m.plainString, counted ? m.entries : ScannedValue::kUncounted);
    }
    // Whether every member not found so far is a strict JSON value.
    bool validateUnread() const;

    ScannedObject() = default;
    ScannedObject(ScannedObject&&) noexcept = default;
    ScannedObject& operator=(ScannedObject&&) noexcept = default;
    ~ScannedObject();

private:
    friend class ScannedArray;

    using Member = jsonscan::Member;
    static_assert(sizeof(Member) <= 40, "a member list costs 40 bytes a member at most");

    static bool sameKey(std::string_view a, std::string_view b) noexcept {
        return a.size() == b.size() && jsonscan::sameBytes(a.data(), b.data(), a.size());
    }

    // The object that opens at text[open] and closes before limit, at level depth; end is set just
    // past its closing bracket.
    static std::optional<ScannedObject> scanFrom(std::string_view text, std::size_t open, std::size_t limit,
                                                 std::size_t depth, std::size_t& end);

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

// An object read in one forward pass while it keeps the compact shape its writer gives it: each
// member `"key":value` in the order the field list asks for them, no white space, no other member,
// values that are strings without escapes or bare tokens. Any other shape stops the pass (nothing
// found from then on, `validateUnread` false), and the caller reads the object again with
// `ScannedObject`; where the pass holds to the end, it finds what `ScannedObject` would, with no
// member list, no key search and nothing left to check. A field list asks for each key once, so a
// key cannot repeat unseen.
class CompactObject {
public:
    // The object that opens at text[open], inside a container that closes at limit, at level depth
    // (a pass that holds nothing when no object opens there).
    CompactObject(std::string_view text, std::size_t open, std::size_t limit, std::size_t depth) noexcept
        : text_(text)
        , limit_(limit)
        , depth_(depth)
        , pos_(open + 1)
        , holds_(depth <= kMaxJsonDepth && open < limit && text[open] == '{') {}

    // The next member's value when its key is key; nothing when the object closed before it (key
    // absent) or the shape does not hold.
    std::optional<ScannedValue> find(std::string_view key) noexcept {
        if (!holds_ || closed_) return std::nullopt;
        bool plainString = false;
        const auto value = jsonscan::compactMember(text_, pos_, limit_, key, plainString);
        if (!value) return stop();
        if (text_[pos_] == '}')
            closed_ = true;
        else if (text_[pos_] != ',')
            return stop();
        ++pos_;
        return ScannedValue(*value, depth_ + 1, plainString);
    }
    // Whether the pass held and the object closed after the last member found.
    bool validateUnread() const noexcept { return holds_ && closed_; }
    // Just past the closing bracket, once `validateUnread` holds.
    std::size_t end() const noexcept { return pos_; }

private:
    std::nullopt_t stop() noexcept {
        holds_ = false;
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t limit_;
    std::size_t depth_;
    std::size_t pos_;
    bool holds_;
    bool closed_ = false;
};

class ScannedArray {
public:
    // The entries in order, each found as it is read. Reading stops at the end or at the first fault
    // of an entry or of the frame; `ok` then says which.
    class Cursor {
    public:
        explicit Cursor(const ScannedArray& array) noexcept;
        // The next entry (its extent found, its content checked when it is read).
        std::optional<ScannedValue> next();
        // The next entry as an object, its members scanned where it lies.
        std::optional<ScannedObject> nextObject();
        // Whether every entry was read and the frame is well formed.
        bool ok() const noexcept { return done_ && !failed_; }
        // Whether entries are left to read.
        bool more() const noexcept { return !done_ && !failed_; }
        // The next entry read in one pass as a compact object (when `more`); nothing moves until
        // `skip` takes one that held to its end.
        CompactObject compactObject() const noexcept { return CompactObject(text_, pos_, close_, depth_ + 1); }
        void skip(const CompactObject& object) noexcept { advance(object.end()); }

    private:
        // Past an entry that ends at end: to the next one, or to the closing bracket.
        void advance(std::size_t end) noexcept;
        std::nullopt_t fault() noexcept {
            failed_ = true;
            return std::nullopt;
        }

        std::string_view text_;
        std::size_t depth_;
        std::size_t close_;
        std::size_t pos_;
        bool done_;
        bool failed_ = false;
    };

    // An array's text ("[" to "]", nothing around it) at level depth, or nothing when it does not
    // close at its end or its containers nest past kMaxJsonDepth. Entries and the commas between
    // them are checked when read. entries: the count when the caller's scan found it already.
    static std::optional<ScannedArray> scan(std::string_view text, std::size_t depth,
                                            std::size_t entries = ScannedValue::kUncounted);

    // How many entries the array holds when it is well formed (the cursor finds out).
    std::size_t size() const noexcept { return entries_; }
    Cursor cursor() const noexcept { return Cursor(*this); }

private:
    std::string_view text_;
    std::size_t depth_ = 0;
    std::size_t entries_ = 0;
};

} // namespace kirvo::overlay
