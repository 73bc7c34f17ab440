/*
 * Keeps a key-to-position map beside an ordered JSON object so members can be set by key without a
 * linear search: index_members builds the map once, and set_member keeps it in step with every
 * write.
 */
#include "mcp/json_object.h"

#include <utility>

namespace mcp {

namespace {

// The vector under an ordered object: appending to it skips the key search.
using Members = json::Value::object_t::Container;

}  // namespace

MemberIndex index_members(const json::Value& object) {
    MemberIndex index;
    if (!object.is_object()) return index;
    const Members& members = object.get_ref<const json::Value::object_t&>();
    index.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
    return index;
}

void set_member(json::Value& object, MemberIndex& index, const std::string& key, json::Value value) {
    Members& members = object.get_ref<json::Value::object_t&>();
    auto found = index.find(key);
    if (found != index.end()) {
        members[found->second].second = std::move(value);
        return;
    }
    // The size before the append is the new member's position: with 3 members, the new key maps to
    // 3.
    index.emplace(key, members.size());
    members.emplace_back(key, std::move(value));
}

}  // namespace mcp
