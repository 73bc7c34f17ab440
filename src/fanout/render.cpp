/*
 * Renders Commons commands into the command files of agents that use their own format, and carries
 * those files out to disk. plan_rendered_commands drops commands whose names collide, reads and
 * parses each remaining command once in parallel, then for each rendering target renders every
 * command in that target's format and classes the file on disk by the generated header and its
 * bytes. Files in the directory that carry the header but match no command become orphans.
 * RenderApplier then writes missing or drifted files and removes orphans, one item after another,
 * and finish must follow the last apply to flush the directories it touched.
 */
#include "fanout/render.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/commons.h"
#include "core/fsutil.h"
#include "json/json.h"
#include "core/text_file.h"
#include "platform/platform.h"
#include "platform/tasks.h"
#include "toml/toml.h"
#include "util/text.h"

namespace fanout {

namespace {

// The value with every quote of either kind stripped from both ends.
std::string_view strip_quotes(std::string_view value) {
    // Inner quotes survive: `"a"b'` gives `a"b`, while a value made only of quotes gives an empty
    // view.
    const auto first = value.find_first_not_of("\"'");
    if (first == std::string_view::npos) return {};
    const auto last = value.find_last_not_of("\"'");
    return value.substr(first, last - first + 1);
}

// The description key is left out when there is none; the text always ends in a newline.
util::Result<std::string> render_json(const std::optional<std::string>& description,
                                      std::string_view prompt) {
    json::Value object = json::Value::object();
    if (description) object["description"] = *description;
    object["prompt"] = std::string(prompt);
    auto text = json::print_pretty(object);
    if (!text) return util::error("cannot serialise a rendered command: " + text.error().message);
    return *text + "\n";
}

// The header goes on the first line, where has_generated_header looks for it.
std::string render_toml(const std::optional<std::string>& description, std::string_view prompt) {
    toml::Document document;
    if (description) document.root().set("description", toml::Value::string(*description));
    document.root().set("prompt", toml::Value::string(std::string(prompt)));
    return std::string(generated_header) + "\n" + document.render();
}

// The file name up to its last "."; a name that is not text has none.
std::string file_stem(const std::string& name) {
    // For "a.md.toml" this gives "a.md", so only the last extension is taken off.
    return util::is_utf8(name) ? fs::path(name).stem().string() : std::string();
}

// Only a file that shows the header is ever replaced: a file without it whose
// bytes are not text, or that cannot be read at all, is left alone as
// foreign; one with the header but not text is rendered afresh.
RenderState state_on_disk(const fs::path& path, const std::string& rendered) {
    // The file is read as raw bytes, so a non-text file still reaches the header check below.
    const auto bytes = platform::read_file(path);
    if (!bytes) {
        const std::error_code& error = bytes.error();
        const bool no_file = error == std::errc::no_such_file_or_directory ||
                             error == std::errc::not_a_directory || error == std::errc::is_a_directory;
        // A file that is there but cannot be read may be someone's: left alone.
        // Where nothing can be there at all (a name too long, say), the write
        // will fail and say why.
        if (no_file || !platform::symlink_metadata(path)) return RenderState::missing;
        // The file exists but cannot be read, so it is treated as someone else's.
        return RenderState::foreign;
    }
    // The header is checked before UTF-8, so a non-text file without it stays foreign rather than
    // being overwritten.
    if (!has_generated_header(*bytes)) return RenderState::foreign;
    if (!util::is_utf8(*bytes)) return RenderState::missing;
    // Byte-for-byte comparison: any difference, even in whitespace, makes the file drifted.
    return *bytes == rendered ? RenderState::managed : RenderState::drifted;
}

// A readable Commons command, read and parsed once for every rendering agent.
struct CommandSource {
    // A reference into the scanned entries, so that vector must outlive every CommandSource.
    const core::CommonsEntry& entry;
    FrontMatter parsed;
};

// Of the commands whose names are equal once ".md" is taken off (a.md and
// a.md.md), the first by file name; each other one is passed over with a
// warning, since all of them would render to the same file.
std::vector<const core::CommonsEntry*> distinct_commands(const std::vector<core::CommonsEntry>& entries,
                                                         std::vector<std::string>& warnings) {
    // Relies on the entries being sorted by name, so equal names sit next to each other and form
    // the run [first, last).
    std::vector<const core::CommonsEntry*> kept;
    for (auto first = entries.begin(); first != entries.end();) {
        auto last = std::find_if(first, entries.end(),
                                 [&](const core::CommonsEntry& entry) { return entry.name != first->name; });
        // For two entries named `a` with file names "a.md" and "a.md.md", "a.md" sorts first and
        // is kept.
        const core::CommonsEntry* chosen = &*std::min_element(
            first, last, [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
        kept.push_back(chosen);
        std::vector<const core::CommonsEntry*> others;
        for (auto it = first; it != last; ++it) {
            if (&*it != chosen) others.push_back(&*it);
        }
        // Sorted so the warnings come out in file-name order, whatever order the scan gave within
        // the run.
        std::sort(others.begin(), others.end(),
                  [](const auto* a, const auto* b) { return a->file_name < b->file_name; });
        for (const core::CommonsEntry* other : others) {
            warnings.push_back("Commons commands/" + chosen->file_name + " and commands/" + other->file_name +
                               " are both the command `" + chosen->name + "` — only commands/" +
                               chosen->file_name + " is rendered");
        }
        first = last;
    }
    return kept;
}

// The commands that can be read; the others' errors go to `errors`.
std::vector<CommandSource> read_commands(const std::vector<const core::CommonsEntry*>& entries,
                                         std::vector<std::string>& errors) {
    // Read side by side, in blocks; kept and reported in the entries' order.
    std::vector<std::optional<util::Result<FrontMatter>>> read(entries.size());
    // Each index writes only its own slot, so `read` needs no lock; every slot is filled, which
    // makes the dereference below valid.
    platform::for_each_parallel(entries.size(), [&](std::size_t i) {
        auto text = core::read_text_file(entries[i]->path);
        if (text) {
            read[i].emplace(parse_front_matter(*text));
        } else {
            read[i].emplace(text.error());
        }
    });
    std::vector<CommandSource> sources;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (*read[i]) {
            sources.push_back({*entries[i], std::move(*read[i]).value()});
        } else {
            errors.push_back(read[i]->error().message);
        }
    }
    return sources;
}

// A target without a spec never renders.
bool renders_commands(const core::Target& target) {
    return target.spec && target.spec->commands == core::CommandsMechanism::render;
}

void plan_orphans(const core::Target& target, const fs::path& dir,
                  const std::vector<core::CommonsEntry>& commands,
                  std::vector<RenderedCommand>& items) {
    // A directory that cannot be listed yields no orphans.
    const auto names = platform::list_directory(dir);
    if (!names) return;
    for (const std::string& file_name : *names) {
        // A name that is not text gives an empty stem, which matches no command.
        std::string stem = file_stem(file_name);
        // The scan gives the commands sorted by name.
        const auto command = std::lower_bound(
            commands.begin(), commands.end(), stem,
            [](const core::CommonsEntry& entry, const std::string& name) { return entry.name < name; });
        // The match runs against every scanned command, duplicates included, so a file named after
        // a passed-over command is not taken for an orphan.
        if (command != commands.end() && command->name == stem) continue;
        const fs::path path = dir / file_name;
        const auto text = core::read_utf8_file(path);
        // Files that cannot be read as text, or that lack the header, are left alone; the
        // extension is not checked.
        if (!text || !has_generated_header(*text)) continue;
        items.push_back({target.name, std::move(stem), path, std::nullopt, RenderState::orphaned});
    }
}

}  // namespace

// Any value outside the enumerators falls through to the empty string.
std::string_view render_state_word(RenderState state) {
    switch (state) {
        case RenderState::managed: return "managed";
        case RenderState::missing: return "missing";
        case RenderState::drifted: return "drifted";
        case RenderState::orphaned: return "orphaned";
        case RenderState::foreign: return "foreign";
    }
    return "";
}

std::string_view render_state_note(RenderState state) {
    switch (state) {
        case RenderState::managed: return "";
        case RenderState::missing: return "not rendered yet";
        case RenderState::drifted: return "edited by hand — the Commons version will be restored";
        case RenderState::orphaned: return "no longer in the Commons — will be removed";
        case RenderState::foreign: return "not generated by mirthlode — left alone";
    }
    return "";
}

bool is_actionable(RenderState state) {
    return state == RenderState::missing || state == RenderState::drifted ||
           state == RenderState::orphaned;
}

// Trimming lets the header stand after indentation or before a carriage return, but only within
// the first three lines.
bool has_generated_header(std::string_view text) {
    const auto lines = util::split_lines(text);
    const std::size_t count = std::min<std::size_t>(lines.size(), 3);
    return std::any_of(lines.begin(), lines.begin() + count,
                       [](std::string_view line) { return util::trim(line) == generated_header; });
}

// Without a leading "---" line, or without a closing one, the whole text is the body, unchanged.
FrontMatter parse_front_matter(std::string_view text) {
    const FrontMatter plain{std::nullopt, std::string(text)};
    const auto lines = util::split_lines(text);
    if (lines.empty() || util::trim(lines.front()) != "---") return plain;

    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    bool in_body = false;
    std::string body;
    for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
        if (in_body) {
            body.append(*line).push_back('\n');
        } else if (util::trim(*line) == "---") {
            in_body = true;
        } else if (const auto colon = line->find(':'); colon != std::string_view::npos) {
            pairs.emplace_back(util::trim(line->substr(0, colon)),
                               strip_quotes(util::trim(line->substr(colon + 1))));
        }
    }
    if (!in_body) return plain;

    FrontMatter result;
    // Leading blank lines of the body are dropped; an all-newline body becomes empty, because npos
    // is clamped to the size.
    result.body = body.substr(std::min(body.find_first_not_of('\n'), body.size()));
    // When the key appears more than once, the first occurrence wins.
    const auto description = std::find_if(pairs.begin(), pairs.end(),
                                          [](const auto& pair) { return pair.first == "description"; });
    if (description != pairs.end()) result.description = std::string(description->second);
    return result;
}

util::Result<std::string> render_command(core::RenderFormat format,
                                         const std::optional<std::string>& description,
                                         std::string_view body) {
    // Trailing whitespace is cut from the prompt; every format other than JSON renders as TOML.
    const std::string_view prompt = util::trim_end(body);
    if (format == core::RenderFormat::json) return render_json(description, prompt);
    return render_toml(description, prompt);
}

RenderPlan plan_rendered_commands(const fs::path& home, const std::vector<core::Target>& targets,
                                  const std::vector<core::CommonsEntry>& commands, bool keep_managed) {
    RenderPlan plan;
    // When no target renders commands, nothing is read at all.
    if (std::none_of(targets.begin(), targets.end(), renders_commands)) return plan;
    // Duplicate warnings and read errors are collected once for all targets, not once per target.
    const std::vector<CommandSource> sources = read_commands(distinct_commands(commands, plan.warnings), plan.errors);
    for (const core::Target& target : targets) {
        if (!renders_commands(target)) continue;
        const core::RenderFormat format = target.spec->render_format;
        const fs::path dir = home / target.spec->commands_dir;
        const std::string_view extension = format == core::RenderFormat::toml ? "toml" : "json";
        // No directory there, or a file in its place: every file is missing,
        // without trying to read each one.
        const auto found = platform::metadata(dir);
        // Other metadata errors fall through to the per-file check, which classes each file on its
        // own.
        const bool no_directory = !found && (found.error() == std::errc::no_such_file_or_directory ||
                                             found.error() == std::errc::not_a_directory);

        // Rendered and compared with the disk side by side, in blocks; kept
        // in the commands' order.
        std::vector<std::optional<util::Result<RenderedCommand>>> done(sources.size());
        // Each slot is filled only by its own index; a slot left empty means the file was managed
        // and not kept.
        platform::for_each_parallel(sources.size(), [&](std::size_t i) {
            const CommandSource& source = sources[i];
            auto rendered = render_command(format, source.parsed.description, source.parsed.body);
            if (!rendered) {
                done[i].emplace(rendered.error());
                return;
            }
            const std::string& name = source.entry.name;
            fs::path path = dir / (name + "." + std::string(extension));
            const RenderState state = no_directory ? RenderState::missing : state_on_disk(path, *rendered);
            // Dropping managed items here keeps them out of the plan without allocating an entry
            // for them.
            if (state == RenderState::managed && !keep_managed) return;
            done[i].emplace(RenderedCommand{target.name, name, std::move(path), std::move(rendered).value(), state});
        });
        for (auto& item : done) {
            if (!item) continue;  // managed, not kept
            if (*item) {
                plan.items.push_back(std::move(*item).value());
            } else {
                plan.errors.push_back(item->error().message);
            }
        }
        // The target's orphans follow its rendered items.
        plan_orphans(target, dir, commands, plan.items);
    }
    return plan;
}

// row_start pads the state word to ten columns, so the names line up.
std::string render_line(const RenderedCommand& item) {
    return util::row_start(render_state_word(item.state), 10) + item.name + " → " + item.agent + " — " +
           std::string(render_state_note(item.state));
}

util::Status<> RenderApplier::apply(const RenderedCommand& item) {
    // An orphan has no text; it is only removed.
    if (item.state == RenderState::orphaned) {
        if (auto removed = platform::remove_file(item.path); !removed) {
            return util::error("cannot remove " + item.path.string() + ": " +
                               removed.error().message());
        }
        return {};
    }
    // Managed and foreign files are left untouched.
    if (item.state != RenderState::missing && item.state != RenderState::drifted) return {};
    const fs::path dir = item.path.parent_path();
    // Consecutive items in the same directory skip creating it again, since only the back of dirs_
    // is compared.
    if (dirs_.empty() || dirs_.back() != dir) {
        if (auto created = platform::create_directories(dir); !created) {
            return util::error("cannot create " + dir.string() + ": " + created.error().message());
        }
        // The search keeps a directory recorded once even when items alternate between
        // directories.
        if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) dirs_.push_back(dir);
    }
    // The directory is flushed once, by finish.
    const core::WriteOptions options{.sync_directory = false, .expect_absent = item.state == RenderState::missing};
    if (auto written = core::write_atomic(item.path, item.text.value_or(""), options); !written) {
        return util::error("cannot write " + item.path.string() + ": " + written.error().message());
    }
    return {};
}

// Flush results are ignored; clearing the list lets a later round of applies start afresh.
void RenderApplier::finish() {
    for (const fs::path& dir : dirs_) (void)platform::sync_directory(dir);
    dirs_.clear();
}

}  // namespace fanout
