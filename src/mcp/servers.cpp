/*
 * Holds the Commons server list as a vector of name and server entries with a hash index from each
 * name to its position, and reads and writes it as mcp.json. Loading checks the path first, then
 * reads, parses and validates the document, sorts the servers byte-wise by name and keeps the rest
 * of the top-level object as the frame. Saving prints the frame's members in their own order with
 * the server list where `mcpServers` stood, then writes the text. The entry vector and the index
 * must agree at all times: set appends to both, and erase renumbers every later entry.
 */
#include "mcp/servers.h"

#include <algorithm>
#include <utility>

#include "core/fsutil.h"
#include "core/text_file.h"
#include "platform/platform.h"

namespace mcp {

namespace {

// `what` brings its own leading space or colon, so " must be an object" for server x gives
// "<path>: server `x` must be an object".
std::string server_error(const fs::path& path, std::string_view name, std::string_view what) {
    return path.string() + ": server `" + std::string(name) + "`" + std::string(what);
}

}  // namespace

// The pointer points into the entry vector, so setting a new name (which may reallocate) or
// erasing can leave it dangling.
const McpServer* McpServers::find(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[it->second].server;
}

// The const_cast only undoes the std::as_const added on this call, since `*this` is not const
// here.
McpServer* McpServers::find(std::string_view name) {
    return const_cast<McpServer*>(std::as_const(*this).find(name));
}

// Replacing keeps the entry where it is, so a loaded list stays in name order; only an unknown
// name goes to the end.
void McpServers::set(std::string name, McpServer server) {
    if (McpServer* existing = find(name)) {
        *existing = std::move(server);
        return;
    }
    // The index takes its copy of the name before the next line moves the name into the entry.
    index_.emplace(name, entries_.size());
    entries_.push_back({std::move(name), std::move(server)});
}

// Later entries shift down by one, so each of them gets its index position rewritten: with a, b, c
// at 0, 1, 2, erasing b leaves c at 1.
bool McpServers::erase(std::string_view name) {
    auto found = index_.find(name);
    if (found == index_.end()) return false;
    auto it = entries_.begin() + static_cast<std::ptrdiff_t>(found->second);
    index_.erase(found);
    it = entries_.erase(it);
    for (; it != entries_.end(); ++it) index_[it->name] = static_cast<std::size_t>(it - entries_.begin());
    return true;
}

void McpServers::move_servers_to(McpServers& into) {
    // `entry.name` is passed as an lvalue, so the name is copied and stays here; a name already in
    // `into` keeps its place there.
    for (McpServerEntry& entry : entries_) into.set(entry.name, std::move(entry.server));
}

// platform::metadata follows symlinks, so a link to a regular file is read; any failure to stat, a
// missing file among them, gives an empty list rather than an error.
util::Result<McpServers> load_commons_servers(const fs::path& path) {
    auto meta = platform::metadata(path);
    if (!meta || !meta->is_regular()) return McpServers{};
    return parse_commons_servers(path);
}

namespace {

util::Result<McpServers> read_commons_servers(const fs::path& path) {
    auto text = core::read_text_file(path);
    // A failed read keeps the reader's own error message.
    if (!text) return text.error();
    auto document = json::parse(*text);
    if (!document) {
        const json::ParseError& e = document.error();
        return util::error(path.string() + " is not valid JSON: " + e.message + " at line " +
                           std::to_string(e.line) + " column " + std::to_string(e.column));
    }
    json::Value& root = *document;
    // find is only asked of an object; for any other root, `end()` stands in so the check below
    // rejects it.
    auto list = root.is_object() ? root.find("mcpServers") : root.end();
    if (!root.is_object() || list == root.end() || !list->is_object()) {
        return util::error(path.string() + " must hold an `mcpServers` object at the top level");
    }
    // Taking the list out leaves an empty object in its place, so `root` becomes the frame without
    // a copy of the servers.
    json::Value listed = std::exchange(*list, json::Value::object());
    std::vector<McpServerEntry> entries;
    entries.reserve(listed.size());
    // Validation stops at the first bad server, and the error names that server.
    for (auto& [name, server] : listed.items()) {
        if (!server.is_object()) return util::error(server_error(path, name, " must be an object"));
        auto disabled = server.find("disabled");
        if (disabled != server.end() && !disabled->is_boolean()) {
            return util::error(server_error(path, name, ": `disabled` must be true or false"));
        }
        entries.push_back({name, std::move(server)});
    }
    // std::string's operator< compares as unsigned char, which gives the byte-wise order the
    // header promises.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const McpServerEntry& a, const McpServerEntry& b) { return a.name < b.name; });
    McpServers servers;
    for (auto& entry : entries) servers.set(std::move(entry.name), std::move(entry.server));
    // The frame is set last, after `root` no longer holds any servers.
    servers.set_frame(std::move(root));
    return servers;
}

}  // namespace

util::Result<McpServers> parse_commons_servers(const fs::path& path) {
    return core::reading(path, [&] { return read_commons_servers(path); });
}

util::Result<std::string> commons_servers_text(const fs::path& path, const McpServers& servers) {
    // The frame and the servers are printed where they stand: the document
    // is never put together as one value.
    json::PrettyWriter out;
    // The servers are printed in list order, which for a loaded list is name order and otherwise
    // has new names at the end.
    auto list = [&] {
        out.begin_object();
        for (const auto& entry : servers) {
            out.key(entry.name);
            out.value(entry.server);
        }
        out.end_object();
    };
    const json::Value& frame = servers.frame();
    bool listed = false;
    out.begin_object();
    for (const auto& [key, value] : frame.items()) {
        out.key(key);
        // The list is printed in the place of `mcpServers`, so the file's other members keep their
        // positions around it.
        if (key == "mcpServers") {
            list();
            listed = true;
        } else {
            out.value(value);
        }
    }
    // A frame that lacks the key, for example one set by a caller, gets the list appended as its
    // last member.
    if (!listed) {
        out.key("mcpServers");
        list();
    }
    out.end_object();
    auto text = std::move(out).finish();
    // A failure of the writer comes back with the path in the message; on success a final newline
    // is added.
    if (!text) return util::error("cannot serialise " + path.string() + ": " + text.error().message);
    *text += '\n';
    return text;
}

util::Status<> write_commons_servers(const fs::path& path, const std::string& text) {
    // Only the error is reworded to name the path; how the write is carried out is left to
    // core::write_atomic.
    auto written = core::write_atomic(path, text);
    if (!written) return util::error("cannot write " + path.string() + ": " + written.error().message());
    return {};
}

// Nothing is written when the text cannot be made.
util::Status<> save_commons_servers(const fs::path& path, const McpServers& servers) {
    auto text = commons_servers_text(path, servers);
    if (!text) return text.error();
    return write_commons_servers(path, *text);
}

}  // namespace mcp
