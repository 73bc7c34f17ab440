// Reading a whole file as UTF-8 text.
#pragma once

#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "util/result.h"

namespace platform {
struct FileStamp;
void renew_memory_aside();
}

namespace core {

// The file's bytes when they are valid UTF-8; otherwise the system's error,
// or std::errc::illegal_byte_sequence for bytes that are not UTF-8.
util::IoResult<std::string> read_utf8_file(const std::filesystem::path& path);
// The same, with the stamp of the file read when it could be opened.
util::IoResult<std::string> read_utf8_file(const std::filesystem::path& path, platform::FileStamp& stamp);

// "cannot read {path}: {the system's text}", with "stream did not contain
// valid UTF-8" for bytes that are not UTF-8 and "out of memory" for
// std::errc::not_enough_memory.
util::Error cannot_read(const std::filesystem::path& path, std::error_code error);

// "cannot read {path}: out of memory": memory ran short while the file was
// read or parsed, which says nothing about the file.
util::Error out_of_memory(const std::filesystem::path& path);

// What `read` gives, which reads or parses the file at `path` and fails with
// a util::Error; out_of_memory(path) when memory runs short on the way.
template <class Read>
auto reading(const std::filesystem::path& path, Read&& read) -> decltype(std::forward<Read>(read)()) {
    try {
        return std::forward<Read>(read)();
    } catch (const std::bad_alloc&) {
        util::Error error = out_of_memory(path);
        platform::renew_memory_aside();
        return error;
    }
}

// read_utf8_file with its failure worded by cannot_read.
util::Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace core
