/*
 * Looks up an agent's server entries by name inside its file's read. A TOML table answers lookups
 * itself, while a JSON object gets an index of member positions built once here, so each find
 * returns a HeldEntry pointing into the read.
 */
#include "mcp/agent_table.h"

#include "core/config.h"

namespace mcp {

bool HeldEntry::equals(const json::Value& expected) const {
    return json_ ? json::equal(*json_, expected) : core::toml_item_equals(*toml_, expected);
}

const json::Value& HeldEntry::as_json(json::Value& storage) const {
    if (json_) return *json_;
    storage = core::toml_item_to_json(*toml_);
    return storage;
}

AgentTable::AgentTable(const core::ConfigTableView& view) : view_(view) {
    if (!view_.json) return;
    const auto& members = json_members();
    index_.reserve(members.size());
    // The keys are views into the read's own member names, so the index lasts only as long as the
    // read does.
    for (std::size_t i = 0; i < members.size(); ++i) index_.emplace(members[i].first, i);
}

HeldEntry AgentTable::find(const std::string& name) const {
    if (view_.toml) {
        const toml::Item* item = view_.toml->get(name);
        return item ? HeldEntry(item) : HeldEntry();
    }
    auto it = index_.find(name);
    return it == index_.end() ? HeldEntry() : HeldEntry(&json_members()[it->second].second);
}

}  // namespace mcp
