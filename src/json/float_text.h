// The printer's text of a float, shared with the parser, which keeps every
// float whose text differs from it as written. Internal to the JSON module.
#pragma once

#include <cstddef>

namespace json::detail {

// Room enough for any text float_text writes.
inline constexpr std::size_t float_text_room = 40;

// The shortest digits that read back as the same finite float, written out
// in full for ordinary magnitudes (1e15 as 1000000000000000.0) and with an
// exponent only beyond them (1e16, 1.5e-7); a whole float keeps ".0" so it
// reads back as a float. Writes into `out`, at least float_text_room bytes,
// and gives the length.
std::size_t float_text(double number, char* out);

}  // namespace json::detail
