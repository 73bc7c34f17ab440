/*
 * Scans one family directory of the Commons in a single listing and sorts each entry into an
 * accepted entry, a warning, or a warning plus a recorded link. unfit_name screens the raw name
 * first. The entry's kind then comes from the listing, or from metadata reads for links and
 * entries of unknown kind, and unfit_kind checks that kind against the family. At the end, entries
 * are sorted by name and warnings by the text display_commons_warning gives them, so the result
 * does not depend on listing order.
 */
#include "core/commons.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "util/escape.h"
#include "util/utf8.h"

namespace core {

namespace {

constexpr std::string_view md_suffix = ".md";

bool ends_with_md(std::string_view name) { return name.ends_with(md_suffix); }

// Strips every trailing ".md", not just one: "a.md.md" becomes "a".
std::string without_md_suffixes(std::string_view name) {
    while (ends_with_md(name)) name.remove_suffix(md_suffix.size());
    return std::string(name);
}

CommonsWarning entry_warning(CommonsWarning::Kind kind, Family family, std::string name,
                             std::string expected = {}) {
    // Path and error stay empty; only the unreadable warning fills them.
    return CommonsWarning{kind, family, std::move(name), std::move(expected), {}, {}};
}

// In the order of their texts; equal texts keep their listing order.
void sort_by_text(std::vector<CommonsWarning>& warnings) {
    std::vector<std::pair<std::string, CommonsWarning>> shown;
    shown.reserve(warnings.size());
    // Each text is built once before the sort rather than on every comparison; the warnings are
    // moved out and back in sorted order.
    for (CommonsWarning& warning : warnings) shown.emplace_back(display_commons_warning(warning), std::move(warning));
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    warnings.clear();
    for (auto& [text, warning] : shown) warnings.push_back(std::move(warning));
}

}  // namespace

// Every kind but unreadable starts with "Commons <family>/<name>: ". An unreadable warning has an
// empty name, so it names the directory path instead.
std::string display_commons_warning(const CommonsWarning& w) {
    std::string prefix = "Commons " + std::string(family_name(w.family)) + "/" + w.name + ": ";
    switch (w.kind) {
        case CommonsWarning::Kind::dot_prefixed:
            return prefix + "dot-prefixed names are invisible to agents and are never synced";
        case CommonsWarning::Kind::not_a:
            return prefix + "not a " + w.expected + ", skipped";
        case CommonsWarning::Kind::missing_target:
            return prefix + "symlink target is missing, skipped";
        case CommonsWarning::Kind::unreadable:
            return "cannot read " + platform::lossy_text(w.path) + ": " + w.error;
        case CommonsWarning::Kind::not_text:
            return prefix + "name is not valid UTF-8, skipped";
    }
    // Reached only for a kind outside the enumerators, giving an empty string.
    return {};
}

std::optional<Unfit> unfit_name(const std::string& raw_name) {
    // The dot check comes first, so a dot-prefixed name that is also invalid UTF-8 reports
    // dot_prefixed.
    if (raw_name.starts_with(".")) return Unfit::dot_prefixed;
    // A link named with U+FFFD in its place would point nowhere.
    if (!util::is_utf8(raw_name)) return Unfit::not_text;
    return std::nullopt;
}

std::optional<Unfit> unfit_kind(Family family, std::string_view name, bool is_dir) {
    // Skills take only directories; every other family takes non-directories whose names end in
    // ".md". The directory test runs before the suffix test, so a directory named "x.md" is
    // a_directory, not not_markdown.
    if (family == Family::skills) return is_dir ? std::nullopt : std::optional(Unfit::not_a_directory);
    if (is_dir) return Unfit::a_directory;
    if (!ends_with_md(name)) return Unfit::not_markdown;
    return std::nullopt;
}

std::string family_takes(Family family) {
    return std::string(family_name(family)) + " entries are " +
           (family == Family::skills ? "directories" : "single .md files");
}

std::string unfit_text(Unfit unfit, Family family) {
    switch (unfit) {
        case Unfit::dot_prefixed: return "dot-prefixed names are invisible to agents and are never synced";
        case Unfit::not_text: return "names that are not valid UTF-8 are never synced";
        case Unfit::not_a_directory: return family_takes(family) + " — this is a file";
        case Unfit::a_directory: return family_takes(family) + " — this is a directory";
        case Unfit::not_markdown: return family_takes(family) + " — this name does not end in .md";
    }
    return {};
}

CommonsScan scan_commons_family(const fs::path& commons, Family family, ScanKeep keep) {
    using Kind = CommonsWarning::Kind;
    CommonsScan scan;
    fs::path dir = commons / family_name(family);
    const bool skills = family == Family::skills;
    // Every kind mismatch in this family yields a not_a warning carrying this one text.
    const std::string expected = skills ? "directory" : "markdown file";
    // The entry's path, made only for an entry that needs one.
    std::string dir_text = dir.native();
    // Names are appended to this prepared text instead of joining paths per entry. The slash is
    // added only when missing, so "x" and "x/" both give "x/name".
    if (!dir_text.empty() && dir_text.back() != '/') dir_text += '/';
    const auto path_of = [&](const std::string& name) { return fs::path(dir_text + name); };
    // The entries are looked at as they are listed, not kept.
    const util::IoStatus listing = platform::for_each_entry(dir, [&](const platform::DirEntry& listed) {
        // An entry whose kind the listing left empty is treated like a possible link and read from
        // disk.
        const bool plain = listed.kind && *listed.kind != platform::FileKind::symlink;
        if (auto unfit = unfit_name(listed.name)) {
            if (*unfit == Unfit::dot_prefixed) {
                // A dot-prefixed entry gets only this warning: no link record and no count.
                scan.warnings.push_back(entry_warning(Kind::dot_prefixed, family, util::lossy_utf8(listed.name)));
                return;
            }
            scan.warnings.push_back(entry_warning(Kind::not_text, family, util::escaped(listed.name)));
            // A name that is not UTF-8 still gets a link record when links are kept, so the link
            // list covers every name without a leading dot.
            if (keep.links && !plain) {
                const fs::path path = path_of(listed.name);
                if (auto own = platform::symlink_metadata(path); own && own->is_symlink()) {
                    scan.links.push_back({listed.name, !platform::metadata(path)});
                }
            }
            return;
        }
        bool is_dir;
        if (plain) {
            // The listing already tells what a plain entry is: no link to follow.
            is_dir = *listed.kind == platform::FileKind::directory;
        } else {
            const fs::path path = path_of(listed.name);
            // symlink_metadata reads the entry itself and metadata follows it. A dangling link has
            // the first but not the second.
            auto own = platform::symlink_metadata(path);
            auto followed = platform::metadata(path);
            const bool link = own && own->is_symlink();
            if (keep.links && link) scan.links.push_back({listed.name, !followed});
            // A broken link is reported as missing_target, not as the wrong kind.
            if (link && !followed) {
                scan.warnings.push_back(entry_warning(Kind::missing_target, family, listed.name));
                return;
            }
            // A non-link whose followed read fails counts as a non-directory: a skills entry
            // becomes not_a, and others are judged by name alone.
            is_dir = followed && followed->is_dir();
        }
        if (unfit_kind(family, listed.name, is_dir)) {
            scan.warnings.push_back(entry_warning(Kind::not_a, family, listed.name, expected));
            return;
        }
        // The count grows even when entries are not kept, so a caller can ask for the count alone.
        ++scan.counted;
        if (!keep.entries) return;
        // Skills keep their directory name; others lose the suffix, so "review.md" gives the name
        // "review".
        std::string entry_name = skills ? listed.name : without_md_suffixes(listed.name);
        scan.entries.push_back(CommonsEntry{std::move(entry_name), listed.name, path_of(listed.name)});
    });
    // A missing family directory adds no warning. Any other listing error adds one unreadable
    // warning with the system's message, and returns before the sorts.
    if (!listing) {
        if (listing.error() == std::errc::no_such_file_or_directory) return scan;
        scan.warnings.push_back(
            CommonsWarning{Kind::unreadable, family, {}, {}, dir, listing.error().message()});
        return scan;
    }

    // Plain string order compares bytes. The stable sort keeps listing order for equal names, as
    // with "a.md" and "a.md.md", which both become "a".
    std::stable_sort(scan.entries.begin(), scan.entries.end(),
                     [](const CommonsEntry& a, const CommonsEntry& b) { return a.name < b.name; });
    sort_by_text(scan.warnings);
    return scan;
}

}  // namespace core
