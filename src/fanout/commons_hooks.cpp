/*
 * Loads the Commons hooks from a directory of TOML files, each named after a hook event and
 * holding `[[hook]]` tables, into CommonsHook records. load_commons_hooks reads the files in
 * file-name order. It records one error text for each file that cannot be used and skips that
 * file, while the other files still load. drop_repeated_hooks then keeps only the first hook for
 * each event, command and matcher. agent_event_name translates a Commons event name into the name
 * an agent uses.
 */
#include "fanout/commons_hooks.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "core/agent_files.h"
#include "core/text_file.h"
#include "fanout/hook_settings.h"
#include "platform/platform.h"
#include "toml/toml.h"

namespace fanout {

namespace {

// Joins the names of hook_events in table order with ", ", for the error about an unknown file
// name.
std::string event_names() {
    std::string names;
    for (const HookEvent& event : hook_events) {
        if (!names.empty()) names += ", ";
        names += event.name;
    }
    return names;
}

// The value under `key` when it is a plain value, else nullptr.
const toml::Value* value_at(const toml::Table& table, std::string_view key) {
    const toml::Item* item = table.get(key);
    return item ? item->as_value() : nullptr;
}

util::Result<CommonsHook> read_hook(const toml::Table& table, const std::string& event,
                                    const std::string& path) {
    // A missing or non-text `type` counts as a command hook; only a text other than "command" is
    // refused.
    const toml::Value* type = value_at(table, "type");
    if (type && type->is_string() && type->as_string() != "command") {
        return util::error(path + ": `type = \"" + type->as_string() +
                           "\"` — mirthlode syncs command hooks only");
    }
    const toml::Value* command = value_at(table, "command");
    if (!command || !command->is_string()) {
        return util::error(path + ": every [[hook]] needs a `command`");
    }
    // The matcher and timeout stay unset unless they are a text and an integer; other kinds of
    // values are ignored without an error.
    CommonsHook hook{event, command->as_string(), std::nullopt, std::nullopt};
    if (const toml::Value* matcher = value_at(table, "matcher"); matcher && matcher->is_string()) {
        hook.matcher = matcher->as_string();
    }
    if (const toml::Value* timeout = value_at(table, "timeout"); timeout && timeout->is_integer()) {
        hook.timeout = timeout->as_integer();
    }
    return hook;
}

// The file's hooks in table order, or the one text that explains why the
// file gives none.
util::Result<std::vector<CommonsHook>> load_hook_file(const fs::path& path) {
    const std::string shown = path.string();
    // The event is the file name without its extension, so a file "x.toml" gives hooks of the
    // event "x".
    const std::string event = platform::lossy_text(path.stem());
    const bool known = std::any_of(hook_events.begin(), hook_events.end(),
                                   [&](const HookEvent& e) { return e.name == event; });
    if (!known) {
        return util::error(shown + ": `" + event + "` is not a hook event — expected one of " +
                           event_names());
    }
    auto text = core::read_text_file(path);
    if (!text) return text.error();
    auto document = toml::parse(*text);
    if (!document) {
        return util::error(shown + " is not valid TOML (" +
                           core::invalid_toml_text(*text, document.error().offset) + ")");
    }
    const toml::Item* item = document->root().get("hook");
    const toml::ArrayOfTables* tables = item ? item->as_array_of_tables() : nullptr;
    // This fails when "hook" is missing or is not an array of tables, for example a single
    // `[hook]` table.
    if (!tables) return util::error(shown + ": expected one or more [[hook]] entries with a `command`");

    std::vector<CommonsHook> hooks;
    for (const toml::Table& table : *tables) {
        auto hook = read_hook(table, event, shown);
        // The first bad table fails the whole file, and any hooks it already read are dropped.
        if (!hook) return hook.error();
        hooks.push_back(std::move(hook).value());
    }
    return hooks;
}

}  // namespace

std::optional<std::string_view> agent_event_name(std::string_view agent, std::string_view event) {
    for (const HookEvent& known : hook_events) {
        // Only "gemini" gets the event's separate name; every other agent uses the Commons name.
        // An unknown event gives none.
        if (known.name == event) return agent == "gemini" ? known.gemini : known.name;
    }
    return std::nullopt;
}

util::IoResult<std::vector<fs::path>> list_hook_files(const fs::path& dir) {
    auto names = platform::list_directory(dir);
    if (!names) return names.error();
    std::vector<fs::path> paths;
    for (const std::string& name : *names) {
        // The extension must be exactly ".toml"; other files in the directory are ignored.
        if (fs::path(name).extension() == ".toml") paths.push_back(dir / name);
    }
    return paths;
}

std::vector<CommonsHook> load_commons_hooks(const fs::path& dir, std::vector<std::string>& errors) {
    auto paths = list_hook_files(dir);
    if (!paths) {
        errors.push_back("cannot read " + dir.string() + ": " + paths.error().message());
        return {};
    }
    // Sorting by file name makes the hook order and the error order the same on every run,
    // whatever order the directory listing gives.
    std::sort(paths->begin(), paths->end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    std::vector<CommonsHook> hooks;
    for (const fs::path& path : *paths) {
        // reading turns a std::bad_alloc into this file's out-of-memory error, so the loop goes on
        // to the next file.
        auto loaded = core::reading(path, [&] { return load_hook_file(path); });
        if (!loaded) {
            errors.push_back(loaded.error().message);
            continue;
        }
        for (CommonsHook& hook : *loaded) hooks.push_back(std::move(hook));
    }
    return hooks;
}

void drop_repeated_hooks(std::vector<CommonsHook>& hooks, const fs::path& dir,
                         std::vector<std::string>& warnings) {
    using Key = std::tuple<std::string_view, std::string_view, std::string_view>;
    // The keys are views into `hooks`, which stays unchanged until the loop ends.
    std::set<Key> seen;
    std::set<Key> warned;
    std::vector<bool> keep;
    keep.reserve(hooks.size());
    for (const CommonsHook& hook : hooks) {
        const std::string_view matcher = hook_matcher(hook.matcher);
        const Key key{hook.event, hook.command, matcher};
        keep.push_back(seen.insert(key).second);
        // `warned` limits warnings to one per key: three copies give keep = true, false, false and
        // one warning.
        if (keep.back() || !warned.insert(key).second) continue;
        const std::string under =
            matcher.empty() ? "without a matcher" : "with the matcher `" + std::string(matcher) + "`";
        warnings.push_back((dir / (hook.event + ".toml")).string() + ": more than one [[hook]] runs `" +
                           hook.command + "` " + under + " — only the first is synced");
    }
    // With no repeats, `hooks` is left as it is and nothing is copied.
    if (warned.empty()) return;
    std::vector<CommonsHook> kept;
    for (std::size_t i = 0; i < hooks.size(); ++i) {
        if (keep[i]) kept.push_back(std::move(hooks[i]));
    }
    hooks = std::move(kept);
}

}  // namespace fanout
