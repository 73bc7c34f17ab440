/*
 * Reads mirthlode.toml from a config directory into a Config, and converts TOML items to JSON or
 * compares them with JSON values. read_config treats a missing file as an empty Config and rejects
 * text that is not TOML. It then fills the config from the targets, custom and mcp tables in that
 * order, stopping at the first bad value. toml_value_to_json maps each TOML kind to JSON, turning
 * non-finite floats into null and datetimes into their text. toml_item_equals tells whether an
 * item equals a JSON value, comparing small tables key by key and falling back to conversion plus
 * json::equal for large tables or inline tables with repeated keys.
 */
#include "core/config.h"

#include <cmath>
#include <system_error>

#include "core/agent_files.h"
#include "core/text_file.h"
#include "toml/document.h"

namespace core {

namespace {

using util::error;

// Every load error starts with the file, as "<path>: <problem>".
std::string table_path_error(const std::filesystem::path& path, const std::string& problem) {
    return path.string() + ": " + problem;
}

// Only false values are recorded: targets a = false, b = true leaves disabled as ["a"]. Any
// non-boolean value stops the load with an error.
util::Status<> load_targets(const std::filesystem::path& path, const toml::Table& targets, Config& config) {
    for (const toml::Entry& entry : targets) {
        const toml::Value* value = entry.item().as_value();
        if (!value || !value->is_bool())
            return error(table_path_error(path, "targets." + entry.key() + " must be true or false"));
        if (!value->as_bool()) config.disabled.push_back(entry.key());
    }
    return {};
}

// Gives nullptr when the key is absent, holds a table, or holds a non-string value, so callers
// treat a mistyped key as absent.
const std::string* string_at(const toml::Table& table, std::string_view key) {
    const toml::Item* item = table.get(key);
    const toml::Value* value = item ? item->as_value() : nullptr;
    return value && value->is_string() ? &value->as_string() : nullptr;
}

// Each custom entry must be a table with a string root. A surface key of the wrong type is
// silently skipped rather than rejected.
util::Status<> load_custom(const std::filesystem::path& path, const toml::Table& custom, Config& config) {
    for (const toml::Entry& entry : custom) {
        const toml::Table* table = entry.item().as_table();
        if (!table) return error(table_path_error(path, "custom." + entry.key() + " must be a table"));
        const std::string* root = string_at(*table, "root");
        if (!root) return error(table_path_error(path, "custom." + entry.key() + " needs a `root`"));
        CustomAgent agent{entry.key(), *root, {}};
        for (Family family : all_families) {
            if (const std::string* dir = string_at(*table, family_name(family))) agent.surfaces[family] = *dir;
        }
        // Read after the family loop, so "subagents" overwrites whatever that loop stored for
        // Family::agents.
        if (const std::string* dir = string_at(*table, "subagents")) agent.surfaces[Family::agents] = *dir;
        config.custom.push_back(std::move(agent));
    }
    return {};
}

util::Status<> load_server(const std::filesystem::path& path, const std::string& server, const toml::Table& table,
                           McpServerSettings& settings) {
    // Only agents and tweaks are accepted; any other key fails the whole load.
    for (const toml::Entry& entry : table) {
        const std::string& key = entry.key();
        if (key == "agents") {
            const toml::Value* value = entry.item().as_value();
            if (!value || !value->is_array())
                return error(table_path_error(path, "mcp." + server + ".agents must be a list of agent names"));
            std::vector<std::string> agents;
            for (const toml::Value& name : value->as_array()) {
                if (!name.is_string())
                    return error(table_path_error(path, "mcp." + server + ".agents must hold agent names"));
                agents.push_back(name.as_string());
            }
            // The list is assigned only after every element proved to be a string, so a bad list
            // leaves settings untouched.
            settings.agents = std::move(agents);
        } else if (key == "tweaks") {
            const toml::Table* tweaks = entry.item().as_table();
            if (!tweaks)
                return error(table_path_error(path, "mcp." + server + ".tweaks must be a table of agents"));
            for (const toml::Entry& tweak : *tweaks) {
                if (!tweak.item().is_table())
                    return error(table_path_error(path, "mcp." + server + ".tweaks." + tweak.key() + " must be a table"));
                // Each agent's tweak is kept as JSON, converted with toml_item_to_json.
                settings.tweaks[tweak.key()] = toml_item_to_json(tweak.item());
            }
        } else {
            return error(table_path_error(
                path, "mcp." + server + "." + key + " is not a setting — expected `agents` or `tweaks`"));
        }
    }
    return {};
}

// Unlike targets and custom, a present mcp that is not a table is an error, because read_config
// passes any mcp item here.
util::Status<> load_mcp(const std::filesystem::path& path, const toml::Item& item, Config& config) {
    const toml::Table* servers = item.as_table();
    if (!servers) return error(table_path_error(path, "`mcp` must be a table of servers written as [mcp.<name>]"));
    for (const toml::Entry& entry : *servers) {
        const toml::Table* table = entry.item().as_table();
        if (!table) return error(table_path_error(path, "mcp." + entry.key() + " must be a table"));
        McpServerSettings settings;
        if (auto status = load_server(path, entry.key(), *table, settings); !status) return status;
        // A server is stored only after all its keys have loaded.
        config.mcp[entry.key()] = std::move(settings);
    }
    return {};
}

json::Value table_to_json(const toml::Table& table) {
    json::ObjectBuilder object;
    for (const toml::Entry& entry : table) object.set(entry.key(), toml_item_to_json(entry.item()));
    return std::move(object).finish();
}

util::Result<Config> read_config(const std::filesystem::path& path) {
    auto read = read_utf8_file(path);
    if (!read) {
        // A missing file is an empty Config, not an error; other read failures go through
        // cannot_read.
        if (read.error() == std::errc::no_such_file_or_directory) return Config{};
        return cannot_read(path, read.error());
    }
    const std::string& text = *read;
    auto document = toml::parse(text);
    if (!document)
        return error(path.string() + " is not valid TOML (" + invalid_toml_text(text, document.error().offset) + ")");

    Config config;
    const toml::Table& root = document->root();
    // targets and custom that are not tables are skipped without an error.
    if (const toml::Item* targets = root.get("targets"); targets && targets->is_table()) {
        if (auto status = load_targets(path, *targets->as_table(), config); !status) return status.error();
    }
    if (const toml::Item* custom = root.get("custom"); custom && custom->is_table()) {
        if (auto status = load_custom(path, *custom->as_table(), config); !status) return status.error();
    }
    if (const toml::Item* mcp = root.get("mcp")) {
        if (auto status = load_mcp(path, *mcp, config); !status) return status.error();
    }
    return config;
}

}  // namespace

util::Result<Config> load_config(const std::filesystem::path& config_dir) {
    const std::filesystem::path path = config_dir / "mirthlode.toml";
    return reading(path, [&] { return read_config(path); });
}

json::Value toml_item_to_json(const toml::Item& item) {
    if (const toml::Value* value = item.as_value()) return toml_value_to_json(*value);
    if (const toml::Table* table = item.as_table()) return table_to_json(*table);
    json::Value array = json::Value::array();
    // An item that is neither a value nor a table is taken as an array of tables, each becoming a
    // JSON object in order.
    for (const toml::Table& table : *item.as_array_of_tables()) array.push_back(table_to_json(table));
    return array;
}

json::Value toml_value_to_json(const toml::Value& value) {
    switch (value.kind()) {
    case toml::Value::Kind::string: return value.as_string();
    case toml::Value::Kind::integer: return value.as_integer();
    case toml::Value::Kind::floating: {
        double number = value.as_float();
        // JSON has no NaN or infinity, so they become null; value_equals expects null for them in
        // turn.
        return std::isfinite(number) ? json::Value(number) : json::Value(nullptr);
    }
    case toml::Value::Kind::boolean: return value.as_bool();
    case toml::Value::Kind::datetime: return value.as_datetime().text;
    case toml::Value::Kind::array: {
        json::Value array = json::Value::array();
        for (const toml::Value& element : value.as_array()) array.push_back(toml_value_to_json(element));
        return array;
    }
    case toml::Value::Kind::inline_table: {
        json::ObjectBuilder object;
        for (const auto& [key, member] : value.as_inline_table()) object.set(key, toml_value_to_json(member));
        return std::move(object).finish();
    }
    }
    // Reached only for a kind outside the enumerators.
    return nullptr;
}

namespace {

// Objects up to this size are compared key by key with a search for each;
// bigger ones are converted and compared as JSON.
constexpr std::size_t searched_members = 16;

// The member `key` of a JSON object; the first when it is there twice, as
// json::equal finds it.
const json::Value* member(const json::Value::object_t& object, std::string_view key) {
    // A linear search: with at most 16 members per table, one table costs at most 256 key
    // comparisons.
    for (const auto& [name, value] : object) {
        if (name == key) return &value;
    }
    return nullptr;
}

bool table_equals(const toml::Table& table, const json::Value& json) {
    // Past 16 keys, one conversion replaces the per-key searches.
    if (table.size() > searched_members) return json::equal(table_to_json(table), json);
    if (!json.is_object()) return false;
    const auto& object = json.get_ref<const json::Value::object_t&>();
    // A table holds each key once.
    if (object.size() != table.size()) return false;
    for (const toml::Entry& entry : table) {
        const json::Value* found = member(object, entry.key());
        if (!found || !toml_item_equals(entry.item(), *found)) return false;
    }
    return true;
}

// True when no key of the inline table is there twice.
bool distinct_keys(const toml::InlineTable& table) {
    // Quadratic, but reached only for at most 16 keys, so at most 120 pairs are compared.
    for (auto a = table.begin(); a != table.end(); ++a) {
        for (auto b = table.begin(); b != a; ++b) {
            if (a->first == b->first) return false;
        }
    }
    return true;
}

bool value_equals(const toml::Value& value, const json::Value& json) {
    switch (value.kind()) {
    case toml::Value::Kind::integer: {
        // As JSON a signed integer: equal to an integer of the same value,
        // unsigned or kept as the text "-0" included.
        const std::int64_t number = value.as_integer();
        // The sign is checked before the cast, so -1 never turns into 18446744073709551615 and
        // matches a huge unsigned value.
        if (json.is_number_unsigned()) {
            return number >= 0 && static_cast<std::uint64_t>(number) == json.get<std::uint64_t>();
        }
        if (json.is_number_integer()) return number == json.get<std::int64_t>();
        // A JSON float such as 1.0 never equals TOML 1; only the "-0" text matches, and only for
        // zero.
        return number == 0 && json::number_text_of(json) == "-0";
    }
    case toml::Value::Kind::string: return json.is_string() && json.get_ref<const std::string&>() == value.as_string();
    case toml::Value::Kind::floating: {
        const double number = value.as_float();
        // Mirrors the conversion: a non-finite TOML float is equal only to JSON null.
        if (!std::isfinite(number)) return json.is_null();
        const auto json_number = json::float_value(json);
        return json_number && *json_number == number;
    }
    case toml::Value::Kind::boolean: return json.is_boolean() && json.get<bool>() == value.as_bool();
    case toml::Value::Kind::datetime:
        return json.is_string() && json.get_ref<const std::string&>() == value.as_datetime().text;
    case toml::Value::Kind::array: {
        const toml::Array& array = value.as_array();
        // Sizes are checked before indexing, so elements[i] stays in range.
        if (!json.is_array() || json.size() != array.size()) return false;
        const auto& elements = json.get_ref<const json::Value::array_t&>();
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (!value_equals(array[i], elements[i])) return false;
        }
        return true;
    }
    case toml::Value::Kind::inline_table: {
        const toml::InlineTable& table = value.as_inline_table();
        // A key given twice keeps its last value: that is left to the conversion.
        if (table.size() > searched_members || !distinct_keys(table)) {
            return json::equal(toml_value_to_json(value), json);
        }
        if (!json.is_object()) return false;
        const auto& object = json.get_ref<const json::Value::object_t&>();
        // With distinct TOML keys, equal sizes plus every key found means the object holds no
        // extra key.
        if (object.size() != table.size()) return false;
        for (const auto& [key, member_value] : table) {
            const json::Value* found = member(object, key);
            if (!found || !value_equals(member_value, *found)) return false;
        }
        return true;
    }
    }
    // Reached only for a kind outside the enumerators.
    return false;
}

}  // namespace

bool toml_item_equals(const toml::Item& item, const json::Value& value) {
    if (const toml::Value* scalar = item.as_value()) return value_equals(*scalar, value);
    if (const toml::Table* table = item.as_table()) return table_equals(*table, value);
    // Takes the same branches as toml_item_to_json. Each table in the array is compared in order,
    // and each one separately takes either the search or the conversion path by its own size.
    const toml::ArrayOfTables& tables = *item.as_array_of_tables();
    if (!value.is_array() || value.size() != tables.size()) return false;
    const auto& elements = value.get_ref<const json::Value::array_t&>();
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (!table_equals(tables[i], elements[i])) return false;
    }
    return true;
}

}  // namespace core
