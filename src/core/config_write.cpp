#include "core/config_write.h"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/agent_files.h"
#include "core/config.h"
#include "core/fsutil.h"
#include "core/text_file.h"
#include "platform/platform.h"
#include "platform/tasks.h"
#include "toml/document.h"
#include "util/text.h"

namespace core {

namespace {

using util::byte_order_mark;

// mirthlode.toml read for an edit, with what its text must keep.
struct ConfigDocument {
    fs::path path;
    bool existed = false;
    std::string old_text;  // as read, byte-order mark and all
    bool bom = false;
    bool crlf = false;
    toml::Document document;
};

util::Result<ConfigDocument> read_config_document(const fs::path& path) {
    ConfigDocument config;
    config.path = path;
    // A link that leads nowhere holds no file: a write makes one where it leads.
    config.existed = static_cast<bool>(platform::metadata(config.path));
    auto text = read_toml_document(config.path);
    if (!text) return text.error();
    config.old_text = std::move(*text);

    std::string_view body = config.old_text;
    config.crlf = body.find("\r\n") != std::string_view::npos;
    config.bom = body.starts_with(byte_order_mark);
    if (config.bom) body.remove_prefix(byte_order_mark.size());
    if (!util::is_blank(body)) {
        auto parsed = toml::parse(body);
        if (!parsed) {
            return util::error(config.path.string() + " is not valid TOML (" +
                               invalid_toml_text(body, parsed.error().offset) + ") — left untouched");
        }
        config.document = std::move(*parsed);
    }
    return config;
}

util::Result<ConfigDocument> open_config(const fs::path& config_dir) {
    const fs::path path = config_dir / "mirthlode.toml";
    return reading(path, [&] { return read_config_document(path); });
}

// The document's text as the file is to hold it.
std::string text_of(const ConfigDocument& config) {
    std::string text = config.document.render();
    if (config.crlf) text = util::with_crlf_line_ends(text);
    if (config.bom && !text.starts_with(byte_order_mark)) text.insert(0, byte_order_mark);
    return text;
}

// Writes the text back when it differs from the text read. The file
// written (a link's target when the path is a link); nothing when the text
// did not change.
util::Result<std::optional<fs::path>> save_text(const fs::path& config_dir, const ConfigDocument& config,
                                                const std::string& text) {
    if (text == config.old_text) return std::optional<fs::path>();
    if (auto made = platform::create_directories(config_dir); !made) {
        return util::error("cannot create " + config_dir.string() + ": " + made.error().message());
    }
    auto written = write_atomic(config.path, text);
    if (!written) return util::error("cannot write " + config.path.string() + ": " + written.error().message());
    return std::optional<fs::path>(std::move(*written));
}

// Writes the document back when its text has changed.
util::Result<std::optional<fs::path>> save_config(const fs::path& config_dir, const ConfigDocument& config) {
    return save_text(config_dir, config, text_of(config));
}

toml::Value array_of_names(const std::vector<std::string>& names) {
    std::vector<toml::Value> items;
    items.reserve(names.size());
    for (const auto& name : names) items.push_back(toml::Value::string(name));
    return toml::Value::array(toml::Array(std::move(items)));
}

// The table under `key`, inserted empty and implicit when absent; nullptr
// when something else stands there.
toml::Table* table_under(toml::Table& parent, const std::string& key) {
    toml::Item* item = parent.get(key);
    if (!item) item = &parent.set(key, toml::Item(toml::Table::new_implicit()));
    return item->as_table();
}

// Why the server's part cannot take the edit; checked before any of it changes.
std::optional<std::string> refusal(const toml::Table& mcp, const McpSettingsEdit& edit) {
    const toml::Item* item = mcp.get(edit.server);
    if (!item) return std::nullopt;
    const toml::Table* table = item->as_table();
    if (!table) return "mcp." + edit.server + " in mirthlode.toml is not a table — left untouched";
    const toml::Item* tweaks = table->get("tweaks");
    if (!edit.tweaks.empty() && tweaks && !tweaks->as_table()) {
        return "mcp." + edit.server + ".tweaks in mirthlode.toml is not a table — left untouched";
    }
    return std::nullopt;
}

// Whether `key` of `table` (absent: nothing) already holds the value that
// `value` makes, made only when there is something to compare it with; a
// value already there is left as written.
template <class Make>
bool holds(const toml::Table* table, std::string_view key, Make value) {
    const toml::Item* item = table ? table->get(key) : nullptr;
    return item && json::equal(toml_item_to_json(*item), value());
}

json::Value names_json(const std::vector<std::string>& names) {
    json::Value array = json::Value::array();
    for (const auto& name : names) array.push_back(name);
    return array;
}

void store_tweak(toml::Table& server, toml::Table table, const std::string& agent) {
    toml::Item* item = server.get("tweaks");
    if (!item) item = &server.set("tweaks", toml::Item(toml::Table()));
    toml::Table& tweaks = *item->as_table();
    // Each Tweak stands under its own [mcp.<server>.tweaks.<agent>] header.
    tweaks.set_implicit(true);
    if (const toml::Item* old = tweaks.get(agent); old && old->as_table()) table.carry_decor_from(*old->as_table());
    tweaks.set(agent, toml::Item(std::move(table)));
}

// The table under `key` of `parent`, when both are there.
const toml::Table* table_at(const toml::Table* parent, std::string_view key) {
    const toml::Item* item = parent ? parent->get(key) : nullptr;
    return item ? item->as_table() : nullptr;
}

void apply(toml::Table& mcp, McpSettingsEdit& edit) {
    if (edit.agents &&
        !holds(table_at(&mcp, edit.server), "agents", [&] { return names_json(*edit.agents); })) {
        toml::Table& table = *table_under(mcp, edit.server);
        table.set("agents", toml::Item(array_of_names(*edit.agents)));
        // A table without a header line gets one to hold the list; dotted
        // keys the user wrote stay dotted keys, where they stand.
        if (table.is_implicit()) table.set_implicit(false);
    }
    for (auto& [agent, tweak] : edit.tweaks) {
        const toml::Table* tweaks = table_at(table_at(&mcp, edit.server), "tweaks");
        if (holds(tweaks, agent, [&] { return toml_item_to_json(toml::Item(tweak)); })) continue;
        store_tweak(*table_under(mcp, edit.server), std::move(tweak), agent);
    }
}

}  // namespace

util::Result<McpSettingsWrite> write_mcp_settings(const fs::path& config_dir, std::vector<McpSettingsEdit> edits) {
    McpSettingsWrite done;
    if (edits.empty()) return done;
    auto config = open_config(config_dir);
    if (!config) return config.error();
    toml::Table* mcp = table_under(config->document.root(), "mcp");
    if (!mcp) return util::error("`mcp` in mirthlode.toml is not a table — left untouched");
    // The part of a server the file does not hold yet is made on its own,
    // side by side with the others, and put in its place in order after.
    std::vector<std::optional<toml::Table>> made(edits.size());
    std::vector<std::size_t> fresh;
    std::unordered_set<std::string_view> named;
    for (std::size_t i = 0; i < edits.size(); ++i) {
        if (named.insert(edits[i].server).second && !mcp->get(edits[i].server)) fresh.push_back(i);
    }
    platform::for_each_parallel(fresh.size(), [&](std::size_t at) {
        McpSettingsEdit& edit = edits[fresh[at]];
        toml::Table alone;
        apply(alone, edit);
        if (toml::Item* part = alone.get(edit.server)) made[fresh[at]] = std::move(*part->as_table());
    });
    for (std::size_t i = 0; i < edits.size(); ++i) {
        McpSettingsEdit& edit = edits[i];
        if (made[i]) {
            mcp->set(edit.server, toml::Item(std::move(*made[i])));
            continue;
        }
        if (auto why = refusal(*mcp, edit)) {
            done.refused.push_back({edit.server, std::move(*why)});
            continue;
        }
        apply(*mcp, edit);
    }
    // The document is let go while its text is written.
    const std::string text = text_of(*config);
    std::optional<util::Result<std::optional<fs::path>>> written;
    platform::run_parallel(2, [&](std::size_t task) {
        if (task == 0) written = save_text(config_dir, *config, text);
        else toml::Document gone = std::move(config->document);
    });
    auto& saved = *written;
    if (!saved) return saved.error();
    // An undo goes where the write went.
    done.path = saved->value_or(config->path);
    done.written = saved->has_value();
    if (config->existed) done.previous = std::move(config->old_text);
    return done;
}

util::Status<> undo_mcp_settings(const McpSettingsWrite& write) {
    if (!write.written) return {};
    if (!write.previous) {
        if (auto removed = platform::remove_file(write.path); !removed) {
            return util::error("cannot remove " + write.path.string() + ": " + removed.error().message());
        }
        return {};
    }
    if (auto restored = write_atomic(write.path, *write.previous); !restored) {
        return util::error("cannot write " + write.path.string() + ": " + restored.error().message());
    }
    return {};
}

util::Result<bool> remove_mcp_settings(const fs::path& config_dir, const std::string& server) {
    auto config = open_config(config_dir);
    if (!config) return config.error();
    toml::Item* item = config->document.root().get("mcp");
    toml::Table* mcp = item ? item->as_table() : nullptr;
    if (!mcp || !mcp->remove_keeping_comments(server)) return false;
    if (auto saved = save_config(config_dir, *config); !saved) return saved.error();
    return true;
}

}  // namespace core
