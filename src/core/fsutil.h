// Path clean-up and the atomic replacement of a whole file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace core {

namespace fs = std::filesystem;

// Lexical clean-up: "." dropped, ".." removes the part before it (kept when
// nothing is left to remove, dropped above the root). Never touches the disk.
fs::path normalize_path(const fs::path& path);
// The same on the path's text, "/" the separator: what normalize_path
// gives, as text, without taking the path apart into components.
std::string normalize_text(std::string_view path);

// The normalised place a link's stored text designates, seen from the link.
fs::path resolve_link_target(const fs::path& link, const fs::path& text);
// The same as text, for a link in `dir`, already normalised (normalize_text).
std::string resolve_link_text(std::string_view dir, std::string_view text);

// ".<name>.mirthlode-": what the hidden names made beside `destination`
// while it is written begin with, a process id following. A long name is cut
// short (at a character boundary) so that the whole stays a valid file name.
std::string hidden_prefix(const fs::path& destination);

// Replaces the whole file at `path` (or the file a link at `path` points to)
// so that readers see the old or the new content, never a part. Keeps the
// permission bits of the file it replaces; a file that did not exist gets
// `new_file_mode` less the umask (0600 for one that holds secrets). The
// directory's entries are flushed to disk unless a caller writing many files
// flushes it once itself. Returns the path written.
//
// Under the process lock the temporary file is recorded before it is made
// (see leftovers.h), so that a run killed before the rename leaves nothing
// the next run does not clear.
struct WriteOptions {
    unsigned new_file_mode = 0666;
    bool sync_directory = true;
    // The caller has just found nothing at `path`: nothing is looked up
    // before the write. Should anything be there by the time the new file
    // is moved into place, the move refuses and the write is done again as
    // for a file that is there.
    bool expect_absent = false;
};
util::IoResult<fs::path> write_atomic(const fs::path& path, std::string_view bytes, WriteOptions options = {});

// Records at once, with one flush, the temporary files the writes of
// `paths` are about to make, so that a run writing many files does not
// flush its record once a file. A path that is a link is written beside
// the file it leads to, whose temporary that write records itself.
void record_writes_ahead(const std::vector<fs::path>& paths);

}  // namespace core
