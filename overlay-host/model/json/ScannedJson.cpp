/*
 * Reads objects and arrays as views into the JSON text, delaying the check of a value until it is
 * asked for. Scanning an object records where its members lie and refuses repeated keys; each
 * value is then checked by its typed read or by `validateUnread`. An array is walked by a cursor
 * that finds one entry at a time. Each level passes its depth plus one down, which is how the
 * nesting limit holds without a tree. Member lists are recycled per thread, so an object takes one
 * when scanned and gives it back when destroyed.
 */
#include "model/json/ScannedJson.h"

#include <algorithm>
#include <new>
#include <utility>

namespace kirvo::overlay {

namespace {

using jsonscan::skipSpace;
using jsonscan::valueEnd;

// Room for a record's members at once: no regrowth while a typical object is scanned.
constexpr std::size_t kTypicalMembers = 16;
// Lists kept for reuse: one per open level covers any document's records; a larger list (an
// object with many members) is freed rather than kept.
constexpr std::size_t kKeptLists = 8;
constexpr std::size_t kKeptListMembers = 4 * kTypicalMembers;

// How many levels of containers a member or entry of a container at level depth may open.
std::size_t nestLimitInside(std::size_t depth) noexcept {
    return depth < kMaxJsonDepth ? kMaxJsonDepth - depth : 0;
}

} // namespace

std::optional<bool> ScannedValue::boolean() const noexcept {
    if (text_ == "true") return true;
    if (text_ == "false") return false;
    return std::nullopt;
}

std::optional<std::string> ScannedValue::string() const {
    std::optional<std::string> out(std::in_place);
    if (!string(*out)) return std::nullopt;
    return out;
}

bool ScannedValue::string(std::string& out) const {
    if (plainString_) {
        // Only the quotes need dropping: for "abc", 5 bytes with them, this copies 3 from offset
        // 1.
        out.assign(text_.data() + 1, text_.size() - 2);
        return true;
    }
    return jsonscan::readString(text_, &out);
}

std::optional<ScannedObject> ScannedValue::object() const {
    return ScannedObject::scan(text_, depth_);
}

std::optional<ScannedArray> ScannedValue::array() const {
    return ScannedArray::scan(text_, depth_, entries_);
}

auto ScannedObject::keptLists() noexcept -> std::vector<std::vector<Member>>& {
    thread_local std::vector<std::vector<Member>> lists;
    return lists;
}

auto ScannedObject::takeList() -> std::vector<Member> {
    auto& kept = keptLists();
    if (kept.empty()) {
        std::vector<Member> list;
        list.reserve(kTypicalMembers);
        return list;
    }
    std::vector<Member> list = std::move(kept.back());
    kept.pop_back();
    return list;
}

void ScannedObject::keepList(std::vector<Member>&& list) noexcept {
    // A moved-from object arrives here with capacity 0 and has nothing to keep. On each early
    // return the list is left unmoved, so its owner still frees it.
    if (list.capacity() == 0 || list.capacity() > kKeptListMembers) return;
    auto& kept = keptLists();
    if (kept.size() >= kKeptLists) return;
    // Reserving all the slots first means the push_back below cannot allocate, and so cannot throw
    // out of this noexcept function.
    if (kept.capacity() < kKeptLists) {
        try {
            kept.reserve(kKeptLists);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    list.clear();
    kept.push_back(std::move(list));
}

ScannedObject::~ScannedObject() {
    keepList(std::move(members_));
}

std::optional<ScannedObject> ScannedObject::scan(std::string_view text, std::size_t depth) {
    if (text.size() < 2 || text.back() != '}') return std::nullopt;
    std::size_t end = 0;
    auto object = scanFrom(text, 0, text.size(), depth, end);
    // The last byte being a brace is not enough: `{}{}` ends with one, but its first object closes
    // at offset 2 of 4.
    if (!object || end != text.size()) return std::nullopt;
    return object;
}

std::optional<ScannedObject> ScannedObject::scanFrom(std::string_view text, std::size_t open, std::size_t limit,
                                                     std::size_t depth, std::size_t& end) {
    if (depth > kMaxJsonDepth) return std::nullopt;
    ScannedObject object;
    object.depth_ = depth;
    object.members_ = takeList();
    // A key view may point into unescapedKeys_; list nodes stay where they are when the object is
    // moved, so such views remain valid.
    const auto close =
        jsonscan::readMembers(text, open, limit, nestLimitInside(depth), object.members_, object.unescapedKeys_);
    if (!close) return std::nullopt;
    if (jsonscan::repeatsKey(object.members_.size(), [&](std::size_t k) { return object.members_[k].key; }))
        return std::nullopt;
    end = *close;
    return object;
}

bool ScannedObject::validateUnread() const {
    // A member that `find` returned is skipped here, so its caller must check it by reading it.
    for (const Member& m : members_)
        if (!m.read && !m.plainString && !jsonscan::isValidValue(m.value, depth_ + 1)) return false;
    return true;
}

std::optional<ScannedArray> ScannedArray::scan(std::string_view text, std::size_t depth, std::size_t entries) {
    if (depth > kMaxJsonDepth || text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    if (entries == ScannedValue::kUncounted) {
        // The array itself takes one of the levels its entries may not use.
        const auto end = jsonscan::arrayEnd(text, 0, nestLimitInside(depth) + 1, entries);
        if (!end || *end != text.size()) return std::nullopt;
    }
    ScannedArray array;
    array.text_ = text;
    array.depth_ = depth;
    array.entries_ = entries;
    return array;
}

ScannedArray::Cursor::Cursor(const ScannedArray& array) noexcept
    : text_(array.text_)
    , depth_(array.depth_)
    , close_(array.text_.size() - 1)
    , pos_(skipSpace(text_, 1))
    , done_(pos_ == close_) {}

std::optional<ScannedValue> ScannedArray::Cursor::next() {
    if (done_ || failed_) return std::nullopt;
    const auto end = valueEnd(text_, pos_, nestLimitInside(depth_));
    // text_ includes the array's own closing bracket; an extent past close_ has swallowed it.
    if (!end || *end > close_) return fault();
    // The entry carries no count, so a nested array is counted when `array` is called on it.
    const ScannedValue value(text_.substr(pos_, *end - pos_), depth_ + 1);
    advance(*end);
    return value;
}

std::optional<ScannedObject> ScannedArray::Cursor::nextObject() {
    if (done_ || failed_) return std::nullopt;
    std::size_t end = 0;
    auto object = ScannedObject::scanFrom(text_, pos_, close_, depth_ + 1, end);
    if (!object) return fault();
    advance(end);
    return object;
}

void ScannedArray::Cursor::advance(std::size_t end) noexcept {
    pos_ = skipSpace(text_, end);
    if (pos_ == close_)
        done_ = true;
    else if (text_[pos_] == ',')
        pos_ = skipSpace(text_, pos_ + 1);
    else
        failed_ = true;
}

} // namespace kirvo::overlay
