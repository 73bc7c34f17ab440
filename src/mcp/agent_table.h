// An agent's servers table where the read of its file holds it: each entry
// found by name without a key search, nothing copied or converted until an
// entry is asked for as JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/agent_files.h"
#include "json/json.h"
#include "toml/item.h"

namespace mcp {

// The entry an agent holds under a server's name, where it stands in the
// file's read: a JSON value, or a TOML item taken as its JSON conversion.
class HeldEntry {
public:
    HeldEntry() = default;
    explicit HeldEntry(const json::Value* json) : json_(json) {}
    explicit HeldEntry(const toml::Item* toml) : toml_(toml) {}

    explicit operator bool() const { return json_ || toml_; }
    bool equals(const json::Value& expected) const;
    // The entry as JSON: the read's own, or a TOML entry converted into `storage`.
    const json::Value& as_json(json::Value& storage) const;

private:
    const json::Value* json_ = nullptr;
    const toml::Item* toml_ = nullptr;
};

// Valid while the read the view points into is.
class AgentTable {
public:
    explicit AgentTable(const core::ConfigTableView& view);

    HeldEntry find(const std::string& name) const;
    // Calls `each` with the name of every entry, in file order.
    template <class Each>
    void for_each_name(Each each) const {
        if (view_.toml) {
            for (const toml::Entry& entry : *view_.toml) each(entry.key());
        } else if (view_.json) {
            for (const auto& member : json_members()) each(member.first);
        }
    }

private:
    const json::Value::object_t::Container& json_members() const {
        return view_.json->get_ref<const json::Value::object_t&>();
    }

    core::ConfigTableView view_;
    std::unordered_map<std::string_view, std::size_t> index_;  // a JSON table's members by key
};

}  // namespace mcp
