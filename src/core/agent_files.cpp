/*
 * Reads the coding agents' configuration files (JSON, or TOML) and takes entries out of the table
 * under one top-level key, turning every failure into a finished message. Private helpers read the
 * text, parse it and pull out or strip the table; a missing file becomes an empty object or empty
 * text rather than an error. The public entry points wrap each helper in `reading`. Removal is
 * split in two: config_without_entries works out the new text without writing, and
 * remove_config_entries writes it once. AgentFileReads lets concurrent callers share one
 * read_agent_file result per path and format through shared futures.
 */
#include "core/agent_files.h"

#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/config.h"
#include "core/fsutil.h"
#include "core/text_file.h"
#include "toml/document.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/text_position.h"

namespace core {

namespace {


// The file's UTF-8 text, or nothing when the file does not exist; `stamp`
// is the read file's.
util::Result<std::optional<std::string>> read_text(const fs::path& path, platform::FileStamp& stamp) {
    auto text = read_utf8_file(path, stamp);
    if (!text) {
        // A missing file is not a failure: the empty optional lets callers tell "no file" from an
        // empty file.
        if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
        // Any other error code fails the read.
        return cannot_read(path, text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

// For callers that have no use for the stamp; it is discarded.
util::Result<std::optional<std::string>> read_text(const fs::path& path) {
    platform::FileStamp stamp;
    return read_text(path, stamp);
}

// `removed` is always true here because this is only called once there is text to write;
// remove_config_entries keeps only `written`.
util::Result<RemoveOutcome> write_back(const fs::path& path, const std::string& text) {
    auto written = write_atomic(path, text);
    if (!written) return util::error("cannot write " + path.string() + ": " + written.error().message());
    return RemoveOutcome{true, std::move(*written)};
}

// The table under `key` of a JSON document, moved out of it.
util::Result<json::Value> json_table(const fs::path& path, json::Value&& document, std::string_view key) {
    json::Value table = json::Value::object();
    // A top-level value that is not an object, or a missing key, is simply an empty table.
    if (!document.is_object()) return table;
    auto member = document.find(key);
    if (member == document.end()) return table;
    if (!member->is_object()) return left_untouched(path, "`" + std::string(key) + "` is not an object");
    // Moves the member out, so the document passed in is consumed.
    return std::move(*member);
}

util::Result<json::Value> read_json_table(const fs::path& path, std::string_view key) {
    auto document = read_json_file(path);
    if (!document) return document.error();
    return json_table(path, std::move(*document), key);
}

// The document a JSON agent file's text holds; a blank one is an empty object.
util::Result<json::Value> parse_json_string(const fs::path& path, std::string_view text) {
    // A whitespace-only file parses as an empty object instead of failing.
    if (util::is_blank(text)) return json::Value::object();
    auto value = json::parse(text);
    if (!value)
        return util::error(path.string() + " is not valid JSON (line " + std::to_string(value.error().line) +
                           ", column " + std::to_string(value.error().column) + ") — left untouched");
    return std::move(*value);
}

// The same; no text (no file) is an empty object too.
util::Result<json::Value> parse_json_text(const fs::path& path, const std::optional<std::string>& text) {
    if (!text) return json::Value::object();
    return parse_json_string(path, *text);
}

// Takes the entries `goes` says yes to out of the table under `key`; gives
// their names in the order asked.
std::vector<std::string> take_out_entries(json::Value& document, std::string_view key,
                                          const std::vector<std::string>& names, const EntryTest& goes) {
    std::vector<std::string> taken;
    if (names.empty() || !document.is_object()) return taken;
    auto member = document.find(key);
    if (member == document.end() || !member->is_object()) return taken;
    // The object is reached as its container of (name, value) pairs, so members can be addressed
    // by index and the object rebuilt in its order.
    auto& members = static_cast<json::Value::object_t::Container&>(member->get_ref<json::Value::object_t&>());
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(members.size());
    // Keys are views into the members' names and stay valid until the rebuild below; with a
    // repeated name, emplace keeps the first index.
    for (std::size_t i = 0; i < members.size(); ++i) position.emplace(members[i].first, i);

    std::vector<bool> going(members.size(), false);
    for (const std::string& name : names) {
        auto found = position.find(name);
        // Unknown names and names asked twice are skipped. With members {a,b,c} and names
        // {c,x,a,c}, taken is {c,a} and kept is {b}.
        if (found == position.end() || going[found->second]) continue;
        // An empty test lets every entry go.
        if (goes && !goes(name, members[found->second].second)) continue;
        going[found->second] = true;
        taken.push_back(name);
    }
    // Nothing taken: the object is left as it was, not rebuilt.
    if (taken.empty()) return taken;
    // The members that stay, moved once into a table of their own, in order.
    json::Value kept = json::Value::object();
    auto& kept_members = static_cast<json::Value::object_t::Container&>(kept.get_ref<json::Value::object_t&>());
    kept_members.reserve(members.size() - taken.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Kept members go in their original order.
        if (!going[i]) kept_members.emplace_back(members[i].first, std::move(members[i].second));
    }
    *member = std::move(kept);
    return taken;
}

util::Result<RemovalText> json_without_entries(const fs::path& path, std::string_view key,
                                               const std::vector<std::string>& names, const EntryTest& goes,
                                               const DocumentEdit& also) {
    auto document = read_json_file(path);
    if (!document) return document.error();
    RemovalText removal;
    removal.names = take_out_entries(*document, key, names, goes);
    // `also` runs on the document after the entries are gone; when `also` is empty, `changed` is
    // false.
    const bool changed = also && also(*document);
    // `text` stays absent, which tells the caller to write nothing.
    if (removal.names.empty() && !changed) return removal;
    // The new text is the whole document printed anew.
    auto text = json::print_pretty(*document);
    if (!text) return util::error(serialise_error(path, text.error().message));
    removal.text = std::move(*text);
    return removal;
}

util::Result<toml::Document> parse_toml(const fs::path& path, std::string_view text) {
    auto document = toml::parse(text);
    // The parser's byte offset is turned into a line and column for the message.
    if (!document) return left_untouched(path, invalid_toml_text(text, document.error().offset));
    return std::move(*document);
}

util::Result<json::Value> toml_table_of(const fs::path& path, const toml::Document& document, std::string_view key) {
    const toml::Item* item = document.root().get(key);
    // A missing key is an empty table; a key holding anything but a table is refused.
    if (!item) return json::Value::object();
    if (!item->is_table()) {
        std::string problem = "`";
        problem.append(key).append("` is not a table");
        return left_untouched(path, problem);
    }
    return toml_item_to_json(*item);
}

util::Result<json::Value> toml_table(const fs::path& path, std::string_view text, std::string_view key) {
    auto document = parse_toml(path, text);
    if (!document) return document.error();
    return toml_table_of(path, *document, key);
}

util::Result<json::Value> read_toml_table(const fs::path& path, std::string_view key) {
    auto text = read_toml_document(path);
    if (!text) return text.error();
    return toml_table(path, *text, key);
}

util::Result<RemovalText> toml_without_entries(const fs::path& path, std::string_view key,
                                               const std::vector<std::string>& names, const EntryTest& goes) {
    auto text = read_toml_document(path);
    if (!text) return text.error();
    // A blank file has nothing to remove and is not parsed.
    if (util::is_blank(*text)) return RemovalText{};
    auto document = parse_toml(path, *text);
    if (!document) return document.error();
    toml::Table* table = nullptr;
    // Unlike toml_table_of, a key that is missing or not a table is not an error: nothing is
    // removed.
    if (toml::Item* item = document->root().get(key)) table = item->as_table();
    if (!table) return RemovalText{};

    RemovalText removal;
    std::unordered_set<std::string_view> going;
    for (const std::string& name : names) {
        const toml::Item* entry = table->get(name);
        // The test sees each entry converted to JSON, as read_config_table gives it. `going` holds
        // views into `names`, which outlives this call.
        if (!entry || going.count(name) != 0 || (goes && !goes(name, toml_item_to_json(*entry)))) continue;
        going.insert(name);
        removal.names.push_back(name);
    }
    if (removal.names.empty()) return removal;
    // Every chosen entry is removed in one pass over the table.
    table->remove_keeping_comments([&](std::string_view name) { return going.count(name) != 0; });
    // Rendered as read: a byte-order mark the file began with stays, as it
    // does on every other write of the file.
    removal.text = document->render();
    return removal;
}

// The file read and parsed as read_agent_file gives it.
util::Result<AgentFileRead> read_and_parse(const fs::path& path, bool toml) {
    AgentFileRead read;
    read.toml = toml;
    platform::FileStamp stamp;
    auto text = read_text(path, stamp);
    if (!text) return text.error();
    // The stamp is kept only when the file existed; an absent stamp is what unchanged_since takes
    // to mean "no file".
    if (*text) read.stamp = stamp;
    if (toml) {
        // A missing file is the empty text.
        read.text = text->value_or(std::string());
        // Parsed once, for the plan and for a merge; a text that does not
        // parse is refused by config_table_view, which says where.
        if (auto parsed = toml::parse(read.text)) read.parsed = std::move(*parsed);
        return read;
    }
    // Unlike TOML, JSON that does not parse fails the whole read.
    auto document = parse_json_text(path, *text);
    if (!document) return document.error();
    read.document = std::move(*document);
    return read;
}

}  // namespace

util::Error left_untouched(const fs::path& path, const std::string& problem) {
    return util::error(path.string() + ": " + problem + " — left untouched");
}

// Each reads or parses a file as a whole: memory running short on the way
// is said of the file (see reading), never taken for a fault in it.

util::Result<std::string> read_toml_document(const fs::path& path) {
    return reading(path, [&]() -> util::Result<std::string> {
        auto text = read_text(path);
        if (!text) return text.error();
        // A missing file reads as the empty text.
        return text->value_or(std::string());
    });
}

util::Result<json::Value> read_json_file(const fs::path& path) {
    return reading(path, [&]() -> util::Result<json::Value> {
        auto text = read_text(path);
        if (!text) return text.error();
        return parse_json_text(path, *text);
    });
}

util::Result<json::Value> parse_json_document(const fs::path& path, const std::string& text) {
    return reading(path, [&] { return parse_json_string(path, text); });
}

util::Result<toml::Document> parse_toml_document(const fs::path& path, std::string_view text) {
    return reading(path, [&] { return parse_toml(path, text); });
}

util::Result<AgentFileRead> read_agent_file(const fs::path& path, bool toml) {
    return reading(path, [&] { return read_and_parse(path, toml); });
}

util::Result<ConfigTableView> config_table_view(const fs::path& path, const AgentFileRead& read,
                                                std::string_view key) {
    ConfigTableView view;
    if (!read.toml) {
        // A top-level value that is not an object gives an empty view, not an error.
        if (!read.document.is_object()) return view;
        auto member = read.document.find(key);
        if (member == read.document.end()) return view;
        if (!member->is_object()) return left_untouched(path, "`" + std::string(key) + "` is not an object");
        // Points into read.document, so it dangles once `read` is gone.
        view.json = &*member;
        return view;
    }
    // A text that did not parse is parsed again for the place of the error.
    if (!read.parsed) {
        // Re-parsing the same text fails again, and this time its error gives the line and column.
        auto document = parse_toml(path, read.text);
        if (!document) return document.error();
        return view;  // not reached: the read parsed the same text
    }
    const toml::Item* item = read.parsed->root().get(key);
    if (!item) return view;
    if (!item->is_table()) return left_untouched(path, "`" + std::string(key) + "` is not a table");
    view.toml = item->as_table();
    return view;
}

bool unchanged_since(const fs::path& path, const AgentFileRead& read) {
    auto now = platform::file_stamp(path);
    // With no file at read time, the file counts as unchanged only if it is still missing; any
    // other stamp error counts as a change.
    if (!read.stamp) return !now && now.error() == std::errc::no_such_file_or_directory;
    // A stamp that cannot be taken now counts as a change.
    return now && *now == *read.stamp;
}

AgentFileReads::Shared AgentFileReads::read(const fs::path& path, bool toml) {
    std::unique_lock lock(mutex_);
    auto found = reads_.find({path, toml});
    if (found != reads_.end()) {
        // The future is copied before unlocking, since forget_all may clear the map entry while
        // this caller waits.
        std::shared_future<Shared> pending = found->second;
        lock.unlock();
        // Blocks until the first reader sets the value, and rethrows its exception if it threw
        // one.
        return pending.get();
    }
    // The first to ask reads, outside the lock; the others wait for it, and
    // get what stopped it too.
    std::promise<Shared> promise;
    // The entry goes in before the read so later callers wait on it instead of reading again.
    reads_.emplace(std::pair(path, toml), promise.get_future().share());
    lock.unlock();
    try {
        // Read and parse failures are a Result and are shared like a success; only thrown
        // exceptions take the catch below.
        Shared read = std::make_shared<util::Result<AgentFileRead>>(read_agent_file(path, toml));
        promise.set_value(read);
        return read;
    } catch (...) {
        promise.set_exception(std::current_exception());
        // The first caller sees the exception too, and the entry stays, so later callers get it
        // until forget_all.
        throw;
    }
}

void AgentFileReads::forget_all() {
    std::lock_guard lock(mutex_);
    // Results already handed out live on in their holders; a read still in progress still fulfils
    // the promise it holds.
    reads_.clear();
}

util::Result<json::Value> read_config_table(const fs::path& path, std::string_view key, bool toml) {
    // Wrapped in `reading` like the other whole-file reads.
    return reading(path, [&] { return toml ? read_toml_table(path, key) : read_json_table(path, key); });
}

util::Result<RemovalText> config_without_entries(const fs::path& path, std::string_view key, bool toml,
                                                 const std::vector<std::string>& names, const EntryTest& goes,
                                                 const DocumentEdit& also) {
    // Nothing asked: the file is not even read.
    if (names.empty() && !(also && !toml)) return RemovalText{};
    // `also` is passed only to the JSON path, so a TOML file ignores it.
    return reading(path, [&] {
        return toml ? toml_without_entries(path, key, names, goes) : json_without_entries(path, key, names, goes, also);
    });
}

util::Result<RemovedEntries> remove_config_entries(const fs::path& path, std::string_view key, bool toml,
                                                   const std::vector<std::string>& names, const EntryTest& goes,
                                                   const DocumentEdit& also) {
    auto removal = config_without_entries(path, key, toml, names, goes, also);
    if (!removal) return removal.error();
    RemovedEntries removed{std::move(removal->names), {}};
    // No new text: nothing is written and `written` stays empty.
    if (!removal->text) return removed;
    auto written = write_back(path, *removal->text);
    if (!written) return written.error();
    removed.written = std::move(written->written);
    return removed;
}

util::Result<RemoveOutcome> remove_config_entry(const fs::path& path, std::string_view key, bool toml,
                                                std::string_view name) {
    // One name, no entry test and no document edit.
    auto removed = remove_config_entries(path, key, toml, {std::string(name)}, {});
    if (!removed) return removed.error();
    // `removed` is false when the entry was not there, and then no path is given.
    return RemoveOutcome{!removed->names.empty(), std::move(removed->written)};
}

std::string invalid_toml_text(std::string_view text, std::size_t offset) {
    // Turns the byte offset into a line and a column, counted as the header describes.
    auto position = util::position_of(text, offset);
    return "invalid TOML (line " + std::to_string(position.line) + ", column " + std::to_string(position.column) +
           ")";
}

std::string serialise_error(const fs::path& path, std::string_view error) {
    return "cannot serialise " + path.string() + ": " + std::string(error);
}

}  // namespace core
