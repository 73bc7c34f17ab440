// The hook lists in an agent's JSON settings: {"hooks": {event: [group]}},
// a group being {"matcher": text, "hooks": [entry]}. Everything else in the
// file belongs to the agent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace fanout {

// Where an entry stands in the hook lists: its event as the settings name
// it, its group's matcher and its command. The views point into the
// settings (or a Commons hook) and live as long as they do.
struct HookKey {
    std::string_view event;
    std::string_view matcher;
    std::string_view command;
    bool operator==(const HookKey&) const = default;
};

struct HookKeyHash {
    std::size_t operator()(const HookKey& key) const noexcept;
};

// An entry's command when the entry is an object with a text "command",
// else nullptr.
const std::string* entry_command(const json::Value& entry);

// A group's matcher: its "matcher" text, else the empty text.
std::string_view group_matcher(const json::Value& group);
// True for an object whose "hooks" is a list.
bool holds_hook_list(const json::Value& group);

// Which entries of the hook lists are mirthlode's. An entry belongs to a
// Commons hook when it stands under the hook's event as the agent names it,
// in a group of the hook's matcher, and runs the hook's command: when its
// entry_key equals the hook's commons_hook_key. Its other keys (the
// timeout, say) do not count: an entry that differs there is the hook's,
// drifted. The same command under another matcher or another event is the
// user's own. The plan, sync's write and revert find a hook's entries by
// this test and no other.

// The matcher a Commons hook's entries stand under: its own, else the empty
// one (the matcher of a group without a text "matcher").
inline std::string_view hook_matcher(const std::optional<std::string>& matcher) {
    return matcher ? std::string_view(*matcher) : std::string_view();
}
// The key of the entries of a Commons hook with this matcher and command;
// `agent_event` is the hook's event as the agent names it.
inline HookKey commons_hook_key(std::string_view agent_event, const std::optional<std::string>& matcher,
                                std::string_view command) {
    return HookKey{agent_event, hook_matcher(matcher), command};
}
// The key of an entry of the event `event`, in a group whose group_matcher
// is `matcher`; none when the entry has no text command, which no Commons
// hook owns.
inline std::optional<HookKey> entry_key(std::string_view event, std::string_view matcher,
                                        const json::Value& entry) {
    const std::string* command = entry_command(entry);
    if (!command) return std::nullopt;
    return HookKey{event, matcher, *command};
}

// Calls each(key, entry) for every entry with a text command in the hooks
// object `hooks` (an object), events in its order, then groups and entries
// in theirs. A value that is not a list holds no groups; a group that is
// not an object with a "hooks" list holds no entries.
template <class Each>
void for_each_hook_entry(const json::Value& hooks, Each each) {
    for (const auto& [event, groups] : hooks.get_ref<const json::Value::object_t&>()) {
        if (!groups.is_array()) continue;
        for (const json::Value& group : groups) {
            if (!holds_hook_list(group)) continue;
            const std::string_view matcher = group_matcher(group);
            for (const json::Value& entry : group.at("hooks")) {
                if (const auto key = entry_key(event, matcher, entry)) each(*key, entry);
            }
        }
    }
}

// The value under "hooks" when `root` is an object that has it, else nullptr.
const json::Value* get_hooks_key(const json::Value& root);
json::Value* get_hooks_key(json::Value& root);

}  // namespace fanout
