/*
 * Translates a server from the Commons' standard shape (type, command, args, env, url, headers)
 * into the entry each agent dialect expects. server_transport decides stdio or remote from an
 * explicit type, or else from which of url and command are present. build_entry then renames or
 * regroups the standard keys for the dialect and passes every other key through. translate_server
 * ties these together: optional environment expansion, dropping `disabled`, building the entry,
 * then laying a Tweak's keys over it. drop_null_entries strips null members, which Codex entries
 * may not keep.
 */
#include "mcp/dialect.h"

#include <array>
#include <string>
#include <utility>

#include "mcp/env_refs.h"

namespace mcp {

namespace {

// The keys build_entry handles per dialect; copy_other_keys passes every key outside this list
// through as it stands.
constexpr std::array<std::string_view, 6> standard_keys = {"type", "command", "args", "env", "url", "headers"};

bool is_standard_key(std::string_view key) {
    for (auto standard : standard_keys) {
        if (key == standard) return true;
    }
    return false;
}

// Null when `object` is not an object or lacks `key`, so callers need no type check first.
const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The server's `from` written under the dialect's own name `to`.
void copy_key_as(const json::Value& server, std::string_view from, json::Value& entry, std::string_view to) {
    if (const json::Value* value = member(server, from)) entry[std::string(to)] = *value;
}

void copy_stdio_keys(const json::Value& server, json::Value& entry) {
    copy_key_if_present(server, "command", entry);
    copy_key_if_present(server, "args", entry);
    copy_key_if_present(server, "env", entry);
}

// OpenCode starts a local server from one list: the program, then its arguments.
json::Value opencode_command(const json::Value& server) {
    json::Value command = json::Value::array();
    // A non-string command is left out and a non-array args adds nothing; e.g. command "npx" with
    // args ["-y","pkg"] gives ["npx","-y","pkg"].
    if (const json::Value* program = member(server, "command"); program && program->is_string()) {
        command.push_back(*program);
    }
    if (const json::Value* args = member(server, "args"); args && args->is_array()) {
        for (const auto& arg : *args) command.push_back(arg);
    }
    return command;
}

void fill_opencode(const json::Value& server, bool remote, json::Value& entry) {
    if (remote) {
        entry["type"] = "remote";
        copy_key_if_present(server, "url", entry);
        copy_key_if_present(server, "headers", entry);
        return;
    }
    entry["type"] = "local";
    json::Value command = opencode_command(server);
    // When neither command nor args is usable the list is empty, and no `command` key is written
    // at all.
    if (!command.empty()) entry["command"] = std::move(command);
    copy_key_as(server, "env", entry, "environment");
}

// The entry of every dialect but Standard, before the Tweak.
json::Value build_entry(const json::Value& server, McpDialect dialect) {
    json::Value entry = json::Value::object();
    McpTransport transport = server_transport(server);
    // Both http and sse count as remote here; only Gemini tells them apart below.
    bool remote = transport != McpTransport::stdio;
    switch (dialect) {
    case McpDialect::Standard:
        break;
    case McpDialect::Codex:
        if (remote) {
            copy_key_if_present(server, "url", entry);
            copy_key_as(server, "headers", entry, "http_headers");
        } else {
            copy_stdio_keys(server, entry);
        }
        break;
    case McpDialect::OpenCode:
        fill_opencode(server, remote, entry);
        break;
    case McpDialect::Gemini:
        if (remote) {
            // Gemini keeps `url` for sse and writes an http server's address as `httpUrl`.
            copy_key_as(server, "url", entry, transport == McpTransport::http ? "httpUrl" : "url");
            copy_key_if_present(server, "headers", entry);
        } else {
            copy_stdio_keys(server, entry);
        }
        break;
    case McpDialect::Windsurf:
        if (remote) {
            copy_key_as(server, "url", entry, "serverUrl");
            copy_key_if_present(server, "headers", entry);
        } else {
            copy_stdio_keys(server, entry);
        }
        break;
    }
    // Runs last, so a non-standard key that matches a renamed one, such as `environment`,
    // overwrites it.
    copy_other_keys(server, entry);
    return entry;
}

}  // namespace

McpTransport server_transport(const json::Value& server) {
    // An explicit type wins only when it is one of the three known strings; any other string falls
    // through to the guess below.
    if (const json::Value* type = member(server, "type"); type && type->is_string()) {
        const auto& text = type->get_ref<const std::string&>();
        if (text == "stdio") return McpTransport::stdio;
        if (text == "http") return McpTransport::http;
        if (text == "sse") return McpTransport::sse;
    }
    // Without a recognised type, a url with no command means http; a command, or no url at all,
    // means stdio. E.g. {url} gives http, {url, command} gives stdio.
    if (!member(server, "url") || member(server, "command")) return McpTransport::stdio;
    return McpTransport::http;
}

void copy_key_if_present(const json::Value& server, std::string_view key, json::Value& entry) {
    copy_key_as(server, key, entry, key);
}

void copy_other_keys(const json::Value& server, json::Value& entry) {
    if (!server.is_object()) return;
    for (const auto& [key, value] : server.items()) {
        if (!is_standard_key(key)) entry[key] = value;
    }
}

namespace {

// Whether an object, or one inside it, holds a member whose value is null.
bool holds_null_entry(const json::Value& value) {
    // Only objects are searched: arrays, and any nulls inside them, are not looked into.
    if (!value.is_object()) return false;
    for (const auto& [key, member] : value.items()) {
        if (member.is_null() || holds_null_entry(member)) return true;
    }
    return false;
}

}  // namespace

void drop_null_entries(json::Value& value) {
    // Checked first so that a value without nulls, or a non-object, is left untouched rather than
    // rebuilt.
    if (!holds_null_entry(value)) return;
    json::Value kept = json::Value::object();
    auto& members = kept.get_ref<json::Value::object_t&>();
    // Members move into a fresh object in their original order, skipping null ones and cleaning
    // nested objects on the way.
    for (auto& [key, member] : value.get_ref<json::Value::object_t&>()) {
        if (member.is_null()) continue;
        drop_null_entries(member);
        static_cast<json::Value::object_t::Container&>(members).emplace_back(key, std::move(member));
    }
    value = std::move(kept);
}

util::Result<json::Value> translate_server(std::string_view server_name, const json::Value& server,
                                           McpDialect dialect, const core::EnvMap& env,
                                           const core::Tweak* tweak, bool expand) {
    json::Value copy;
    // With `expand` false, references are kept as written; translate_and_diff translates this way.
    if (expand) {
        auto expanded = expand_env_references(server_name, server, env);
        if (!expanded) return expanded.error();
        copy = std::move(*expanded);
    } else {
        copy = server;
    }
    // A non-object server becomes an empty object, so every later step works on an object.
    if (!copy.is_object()) copy = json::Value::object();
    copy.erase("disabled");

    // Standard entries are the server itself; only the other dialects are rebuilt key by key.
    json::Value entry = dialect == McpDialect::Standard ? std::move(copy) : build_entry(copy, dialect);
    if (dialect == McpDialect::Codex) drop_null_entries(entry);

    // A Tweak that is not an object is ignored.
    if (tweak && tweak->is_object()) {
        json::Value merged;
        if (expand) {
            auto expanded = expand_env_references(server_name, *tweak, env);
            if (!expanded) return expanded.error();
            merged = std::move(*expanded);
        } else {
            merged = *tweak;
        }
        // Tweak keys replace the entry's at the top level only: a Tweak `env` replaces the whole
        // map rather than merging into it.
        for (auto& [key, value] : merged.items()) entry[key] = std::move(value);
        // Run again, since the Tweak may bring nulls back into a Codex entry.
        if (dialect == McpDialect::Codex) drop_null_entries(entry);
    }
    return entry;
}

}  // namespace mcp
