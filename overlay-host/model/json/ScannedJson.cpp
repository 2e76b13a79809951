#include "model/json/ScannedJson.h"

#include <algorithm>
#include <limits>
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
    if (plainString_) return std::string(text_.substr(1, text_.size() - 2));
    std::optional<std::string> out(std::in_place);
    if (!jsonscan::readString(text_, &*out)) return std::nullopt;
    return out;
}

std::optional<ScannedObject> ScannedValue::object() const {
    return ScannedObject::scan(text_, depth_);
}

std::optional<ScannedArray> ScannedValue::array() const {
    return ScannedArray::scan(text_, depth_);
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
    if (list.capacity() == 0 || list.capacity() > kKeptListMembers) return;
    auto& kept = keptLists();
    if (kept.size() >= kKeptLists) return;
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
    if (depth > kMaxJsonDepth || text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
    ScannedObject object;
    object.depth_ = depth;
    object.members_ = takeList();
    const std::size_t close = text.size() - 1;
    std::size_t pos = skipSpace(text, 1);
    if (pos == close) return object;
    const std::size_t nestLimit = nestLimitInside(depth);
    while (true) {
        jsonscan::Member member;
        const auto end = jsonscan::readMember(text, pos, close, nestLimit, member, object.unescapedKeys_);
        if (!end) return std::nullopt;
        object.members_.push_back(Member{member});
        pos = skipSpace(text, *end);
        if (pos == close) break;
        if (text[pos] != ',') return std::nullopt;
        pos = skipSpace(text, pos + 1);
    }
    if (jsonscan::repeatsKey(object.members_.size(), [&](std::size_t k) { return object.members_[k].key; }))
        return std::nullopt;
    return object;
}

bool ScannedObject::validateUnread() const {
    for (const Member& m : members_)
        if (!m.read && !m.plainString && !jsonscan::isValidValue(m.value, depth_ + 1)) return false;
    return true;
}

std::optional<ScannedArray> ScannedArray::scan(std::string_view text, std::size_t depth) {
    if (depth > kMaxJsonDepth || text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ScannedArray array;
    array.text_ = text;
    array.depth_ = depth;
    const std::size_t close = text.size() - 1;
    std::size_t pos = skipSpace(text, 1);
    if (pos == close) return array;
    while (true) {
        const auto end = valueEnd(text, pos, nestLimitInside(depth));
        if (!end || *end > close) return std::nullopt;
        array.ends_.push_back(static_cast<std::uint32_t>(*end));
        pos = skipSpace(text, *end);
        if (pos == close) return array;
        if (text[pos] != ',') return std::nullopt;
        pos = skipSpace(text, pos + 1);
    }
}

ScannedValue ScannedArray::Iterator::operator*() const noexcept {
    const std::string_view text = array_->text_;
    // Past the opening bracket, or past the comma behind the entry before.
    const std::size_t start =
        index_ == 0 ? skipSpace(text, 1) : skipSpace(text, skipSpace(text, array_->ends_[index_ - 1]) + 1);
    return ScannedValue(text.substr(start, array_->ends_[index_] - start), array_->depth_ + 1);
}

} // namespace kirvo::overlay
