// The pretty printer: two-space indent, keys in their order, floats in the
// shortest text that reads back as the same float.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "json/float_text.h"
#include "json/json.h"
#include "util/utf8.h"

namespace json {

// Reshapes the shortest scientific text that std::to_chars gives into the printer's form,
// returning how many bytes went to `out`. If the point falls within 16 places, the number is
// written as plain digits with at least one digit after the point. A small number gets "0." and up
// to four zeros. Every other number is written as d.ddd, then "e" and the exponent with no plus
// sign and no padding.
std::size_t detail::float_text(double number, char* out) {
    char sci[32];  // like "-1.2345e+02": the shortest digits, one before the point
    const char* const end = std::to_chars(sci, sci + sizeof sci, number, std::chars_format::scientific).ptr;
    const char* p = sci;
    char* o = out;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    // The mantissa digits end at the 'e'.
    const char* const e = std::find(p, end, 'e');
    // The shortest digits that read back as the same double number at most 17, so 20 places is
    // enough.
    char digits[20];
    int length = 0;
    for (; p < e; ++p)
        if (*p != '.') digits[length++] = *p;
    const char* exponent = e + 1;
    // std::from_chars takes no leading '+', so "e+02" must be read from the "02".
    if (*exponent == '+') ++exponent;
    int point = 0;
    std::from_chars(exponent, end, point);
    // For example, "1.2345e+02" gives the digits 12345 and point 3.
    ++point;  // the value is 0.digits * 10^point
    auto put = [&o](const char* from, int count) {
        std::memcpy(o, from, static_cast<std::size_t>(count));
        o += count;
    };
    auto zeros = [&o](int count) {
        std::memset(o, '0', static_cast<std::size_t>(count));
        o += count;
    };
    // The digits make a whole number: 1e+02 gives digits "1" and point 3, so "100.0", and 0 gives
    // "0e+00", so point 1 and "0.0".
    if (length <= point && point <= 16) {
        put(digits, length);
        zeros(point - length);
        put(".0", 2);
    } else if (0 < point && point <= 16) {
        put(digits, point);
        *o++ = '.';
        put(digits + point, length - point);
    } else if (-5 < point && point <= 0) {
        put("0.", 2);
        zeros(-point);
        put(digits, length);
    } else {
        *o++ = digits[0];
        if (length > 1) {
            *o++ = '.';
            put(digits + 1, length - 1);
        }
        *o++ = 'e';
        // point - 1 gives back the exponent of the scientific form.
        o = std::to_chars(o, out + float_text_room, point - 1).ptr;
    }
    return static_cast<std::size_t>(o - out);
}

namespace {

// JSON text has no NaN or infinity, so these are written as null.
void append_float(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char text[detail::float_text_room];
    out.append(text, detail::float_text(d, text));
}

// This refuses non-UTF-8 input before it writes anything, so a false return leaves `out`
// untouched. Printer::text relies on this to retry the same string lossily.
bool append_string(std::string& out, std::string_view s) {
    if (!util::is_utf8(s)) return false;
    out += '"';
    // Bytes that need no escape are copied in runs rather than one at a time.
    std::size_t run = 0;  // start of the bytes not yet copied, which need no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // The cast to unsigned char lets bytes 0x80 and above through, so multibyte UTF-8 is
        // copied as it stands.
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            out += esc;
        }
        }
    }
    out.append(s, run, s.size() - run);
    out += '"';
    return true;
}

// Writes a Value recursively onto a borrowed string and records in `error` the message of the
// failure that stopped it. After a failure, `out` holds the partial text.
struct Printer {
    // With `lossy`, a key or string that is not UTF-8 is written with U+FFFD
    // in place of its broken bytes rather than refused.
    explicit Printer(std::string& out, bool lossy = false) : out(out), lossy(lossy) {}

    std::string& out;
    bool lossy;
    std::string error;

    bool text(std::string_view s, const char* refusal) {
        if (append_string(out, s)) return true;
        if (lossy) return append_string(out, util::lossy_utf8(s));
        return fail(refusal);
    }

    // `depth` is the level of v's own brackets, and its items are indented one level further.
    bool value(const Value& v, std::size_t depth) {
        switch (v.type()) {
        case nlohmann::json::value_t::object: return object(v.get_ref<const Value::object_t&>(), depth);
        case nlohmann::json::value_t::array: return array(v.get_ref<const Value::array_t&>(), depth);
        case nlohmann::json::value_t::string: return text(v.get_ref<const std::string&>(), "invalid UTF-8 in a string");
        case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
        case nlohmann::json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return true;
        case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return true;
        case nlohmann::json::value_t::number_float: append_float(out, v.get<double>()); return true;
        case nlohmann::json::value_t::null: out += "null"; return true;
        // This is where a number kept as text by number_text lands; it is written back byte for
        // byte.
        default:
            if (auto text = number_text_of(v)) {
                out += *text;
                return true;
            }
            return fail("a value that JSON text cannot hold");
        }
    }

    bool object(const Value::object_t& map, std::size_t depth) {
        // Each member is the key, then ": ", then the value on the same line, one level in.
        return container(map, '{', '}', depth, [&](const auto& member) {
            if (!text(member.first, "invalid UTF-8 in an object key")) return false;
            out += ": ";
            return value(member.second, depth + 1);
        });
    }

    bool array(const Value::array_t& items, std::size_t depth) {
        return container(items, '[', ']', depth, [&](const Value& item) { return value(item, depth + 1); });
    }

    // The brackets alone when empty; else each item on a line of its own,
    // one level in, written by `each`.
    template <class Items, class Each>
    bool container(const Items& items, char open, char close, std::size_t depth, Each each) {
        // An empty container gives "{}" or "[]". [1,2] at depth 0 gives "[\n  1,\n  2\n]".
        out += open;
        if (!items.empty()) {
            bool first = true;
            for (const auto& item : items) {
                out += first ? "\n" : ",\n";
                first = false;
                indent(depth + 1);
                // Stops at the first failure, so later items are never written.
                if (!each(item)) return false;
            }
            out += '\n';
            indent(depth);
        }
        out += close;
        return true;
    }

    void indent(std::size_t depth) { out.append(2 * depth, ' '); }

    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }
};

}  // namespace

// On failure the partial text is dropped and only the message is returned.
util::Result<std::string> print_pretty(const Value& value) {
    std::string out;
    Printer printer{out};
    if (!printer.value(value, 0)) return util::error(std::move(printer.error));
    return out;
}

// After a key, the value goes on the key's line. At the top level nothing comes first. Otherwise a
// comma comes first if the container already holds an item, then a line break and two spaces for
// each open container, as the Printer would indent it.
void PrettyWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (filled_.empty()) return;
    out_ += filled_.back() ? ",\n" : "\n";
    filled_.back() = true;
    // In one open object, the first key gets "\n  " and the second gets ",\n  ".
    out_.append(2 * filled_.size(), ' ');
}

// A container must be open. An empty one closes as "{}" with no line break, as the Printer writes
// it.
void PrettyWriter::close(char bracket) {
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled) {
        out_ += '\n';
        out_.append(2 * filled_.size(), ' ');
    }
    out_ += bracket;
    spill();
}

void PrettyWriter::spill() {
    constexpr std::size_t piece = 64 * 1024;
    // Only close() and value() call this, and the whole buffer goes out at once, so a piece can
    // exceed 64 KiB.
    if (!sink_ || out_.size() < piece) return;
    sink_(out_);
    out_.clear();
}

void PrettyWriter::text(std::string_view text, const char* refusal) {
    // The output is made lossy exactly when a sink exists. Without a sink the refusal is recorded
    // and finish() will fail.
    Printer printer{out_, static_cast<bool>(sink_)};
    if (!printer.text(text, refusal)) refuse(std::move(printer.error));
}

void PrettyWriter::refuse(std::string error) {
    // Writing goes on after a refusal, but finish() reports only the first one.
    if (error_.empty()) error_ = std::move(error);
}

void PrettyWriter::begin_object() {
    before_value();
    out_ += '{';
    filled_.push_back(false);
}

void PrettyWriter::end_object() { close('}'); }

void PrettyWriter::begin_array() {
    before_value();
    out_ += '[';
    filled_.push_back(false);
}

void PrettyWriter::end_array() { close(']'); }

void PrettyWriter::key(std::string_view name) {
    before_value();
    text(name, "invalid UTF-8 in an object key");
    out_ += ": ";
    after_key_ = true;
}

void PrettyWriter::string(std::string_view value) {
    before_value();
    text(value, "invalid UTF-8 in a string");
}

void PrettyWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void PrettyWriter::number(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void PrettyWriter::value(const Value& value) {
    before_value();
    Printer printer{out_, static_cast<bool>(sink_)};
    // The number of open containers serves as the depth, so the value's own brackets line up with
    // the writer's.
    if (!printer.value(value, filled_.size())) refuse(std::move(printer.error));
    spill();
}

util::Result<std::string> PrettyWriter::finish() && {
    // This fails even when part of the text has already gone to the sink.
    if (!error_.empty()) return util::error(std::move(error_));
    if (!sink_) return std::move(out_);
    // The rest of the text goes to the sink, and the caller gets "".
    if (!out_.empty()) sink_(out_);
    return std::string();
}

}  // namespace json
