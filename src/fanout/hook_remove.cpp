#include "fanout/hook_remove.h"

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "fanout/hook_settings.h"

namespace fanout {

namespace {

using KeySet = std::unordered_set<HookKey, HookKeyHash>;

// Takes out of the groups of `event` every entry whose key is in `owned`,
// and the groups this leaves empty; groups that were empty already stay.
void prune_entries(json::Value& groups, std::string_view event, const KeySet& owned) {
    json::Value kept_groups = json::Value::array();
    for (json::Value& group : groups) {
        if (holds_hook_list(group) && !group.at("hooks").empty()) {
            const std::string_view matcher = group_matcher(group);
            json::Value& entries = group["hooks"];
            json::Value kept = json::Value::array();
            for (json::Value& entry : entries) {
                const auto key = entry_key(event, matcher, entry);
                if (!key || !owned.contains(*key)) kept.push_back(std::move(entry));
            }
            entries = std::move(kept);
            if (entries.empty()) continue;
        }
        kept_groups.push_back(std::move(group));
    }
    groups = std::move(kept_groups);
}

}  // namespace

std::vector<RemovedHook> remove_commons_hooks(json::Value& hooks, const std::vector<CommonsHook>& commons,
                                              std::string_view agent) {
    std::vector<RemovedHook> removed;
    if (!hooks.is_object()) return removed;
    // The key of every entry the lists hold: the first Commons hook of a key
    // takes out every entry of it.
    KeySet held;
    for_each_hook_entry(hooks, [&](const HookKey& key, const json::Value&) { held.insert(key); });
    // The keys to take out of each event, the events in the order the
    // Commons hooks first name them. The keys point into `commons`, which
    // the edit leaves alone.
    std::vector<std::pair<std::string_view, KeySet>> taken;
    std::unordered_map<std::string_view, std::size_t> taken_at;
    // A command taken out of an event under several matchers is named once.
    std::set<std::pair<std::string_view, std::string_view>> named;
    for (const CommonsHook& hook : commons) {
        const auto event = agent_event_name(agent, hook.event);
        if (!event) continue;
        const HookKey key = commons_hook_key(*event, hook.matcher, hook.command);
        if (held.erase(key) == 0) continue;
        const auto [at, added] = taken_at.try_emplace(*event, taken.size());
        if (added) taken.emplace_back(*event, KeySet{});
        taken[at->second].second.insert(key);
        if (named.emplace(hook.event, hook.command).second) removed.push_back({hook.event, hook.command});
    }
    for (const auto& [event, owned] : taken) {
        const std::string name(event);
        json::Value& groups = hooks[name];
        prune_entries(groups, event, owned);
        // Held an entry of a Commons hook, so emptied by this removal alone.
        if (groups.empty()) hooks.erase(name);
    }
    return removed;
}

}  // namespace fanout
