/*
 * Lists which top-level keys of an agent's server entry differ from what translation would write
 * there. translate_and_diff translates the Commons server without expanding environment references
 * and returns no keys when the whole entry matches. Otherwise diff_server_entries compares the two
 * as objects, key by key.
 */
#include "mcp/diff.h"

#include <algorithm>

#include "mcp/dialect.h"
#include "mcp/json_object.h"

namespace mcp {

namespace {

// A missing or non-object value compares as an empty object, so every expected key then counts as
// differing.
const json::Value& as_object(const json::Value* value) {
    static const json::Value empty = json::Value::object();
    return value && value->is_object() ? *value : empty;
}

}  // namespace

std::vector<std::string> diff_server_entries(const json::Value* actual, const json::Value& expected) {
    const json::Value& have = as_object(actual);
    const json::Value& want = as_object(&expected);
    MemberIndex have_index = index_members(have);
    MemberIndex want_index = index_members(want);
    const json::Value::object_t::Container& have_members = have.get_ref<const json::Value::object_t&>();

    std::vector<std::string> keys;
    for (const auto& [key, value] : want.items()) {
        auto found = have_index.find(key);
        // A key counts when the entry lacks it or holds a different value under it.
        if (found == have_index.end() || !json::equal(have_members[found->second].second, value)) {
            keys.push_back(key);
        }
    }
    for (const auto& [key, value] : have.items()) {
        // Keys that only the agent's entry holds count as well.
        if (!want_index.count(key)) keys.push_back(key);
    }
    // E.g. want {a:1, b:1} and have {b:2, c:1} give a (missing), b (differs) and c (extra), sorted
    // as [a, b, c].
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

util::Result<std::vector<std::string>> translate_and_diff(std::string_view server_name, const json::Value& server,
                                                          core::McpDialect dialect, const json::Value* agent_entry,
                                                          const core::EnvMap& env, const core::Tweak* tweak) {
    auto expected = translate_server(server_name, server, dialect, env, tweak, false);
    if (!expected) return expected.error();
    // An entry that comes back exactly differs in nothing.
    if (agent_entry && json::equal(*agent_entry, *expected)) return std::vector<std::string>();
    return diff_server_entries(agent_entry, *expected);
}

}  // namespace mcp
