/*
 * Reads a whole file as text that must be UTF-8, turning invalid bytes into illegal_byte_sequence
 * so that cannot_read can give it, and running out of memory, fixed wording.
 */
#include "core/text_file.h"

#include <utility>

#include "platform/platform.h"
#include "util/utf8.h"

namespace core {

util::IoResult<std::string> read_utf8_file(const std::filesystem::path& path, platform::FileStamp& stamp) {
    auto bytes = platform::read_file(path, stamp);
    if (!bytes) return bytes.error();
    // A file that is not UTF-8 is refused whole; no part of its bytes is returned.
    if (!util::is_utf8(*bytes)) return std::make_error_code(std::errc::illegal_byte_sequence);
    return std::move(*bytes);
}

util::IoResult<std::string> read_utf8_file(const std::filesystem::path& path) {
    platform::FileStamp stamp;
    // For callers that do not need the stamp: it is filled in and then dropped.
    return read_utf8_file(path, stamp);
}

util::Error cannot_read(const std::filesystem::path& path, std::error_code error) {
    std::string reason;
    // Only these two errors get fixed wording; any other error keeps its system message.
    if (error == std::errc::illegal_byte_sequence) {
        reason = "stream did not contain valid UTF-8";
    } else if (error == std::errc::not_enough_memory) {
        reason = "out of memory";
    } else {
        reason = error.message();
    }
    return util::error("cannot read " + path.string() + ": " + reason);
}

util::Error out_of_memory(const std::filesystem::path& path) {
    return cannot_read(path, std::make_error_code(std::errc::not_enough_memory));
}

util::Result<std::string> read_text_file(const std::filesystem::path& path) {
    return reading(path, [&]() -> util::Result<std::string> {
        auto text = read_utf8_file(path);
        if (!text) return cannot_read(path, text.error());
        return std::move(*text);
    });
}

}  // namespace core
