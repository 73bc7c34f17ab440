// Parsing through nlohmann's SAX interface into our own builder, and value
// equality.
#include "json/json.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/float_text.h"
#include "util/text.h"
#include "util/text_position.h"
#include "util/utf8.h"

namespace json {

namespace {

ParseError error_at(std::string message, std::string_view text, std::size_t offset) {
    auto position = util::position_of(text, offset);
    return ParseError{std::move(message), position.line, position.column};
}

// nlohmann's text without its tag, its position and the offending token,
// which can be as long as the document.
std::string short_description(const nlohmann::detail::exception& ex, const std::string& token) {
    if (ex.id == 406) return "number overflow";
    std::string text = ex.what();
    if (auto tag_end = text.find("] "); text.rfind("[json.exception.", 0) == 0 && tag_end != std::string::npos)
        text.erase(0, tag_end + 2);
    if (text.rfind("parse error", 0) == 0) {
        if (auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
    }
    std::string quoted = "; last read: '" + token + "'";
    if (auto at = text.find(quoted); at != std::string::npos) text.erase(at, quoted.size());
    return text;
}

// Offset of the `count`-th opening bracket outside strings, in text the parser
// has already accepted up to that bracket.
std::size_t nth_opening_bracket(std::string_view text, std::size_t count) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if ((c == '{' || c == '[') && --count == 0) {
            return i;
        }
    }
    return text.size();
}

// The text of an integer: digits after an optional minus sign.
bool integer_text(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether a float written without an exponent in at most 15 significant
// digits is the printer's text of its double. Any two such decimals read as
// two doubles, so those digits are the shortest that read back, and the
// layout alone tells: nothing when it cannot.
std::optional<bool> printed_as_written(std::string_view text) {
    std::size_t i = text.starts_with('-') ? 1 : 0;
    const std::size_t whole = i;
    while (i < text.size() && text[i] != '.' && text[i] != 'e' && text[i] != 'E') ++i;
    if (i == text.size() || text[i] != '.') return std::nullopt;
    const std::size_t whole_size = i - whole;
    const bool below_one = text[whole] == '0';
    const std::size_t fraction = ++i;
    std::size_t first = 0;  // 1 + the place in the fraction of its first and its last digit other than 0
    std::size_t last = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == 'e' || c == 'E') return std::nullopt;
        if (c == '0') continue;
        last = i - fraction + 1;
        if (first == 0) first = last;
    }
    const std::size_t significant = below_one ? (last == 0 ? 0 : last - first + 1) : whole_size + last;
    if (significant > 15) return std::nullopt;
    // A whole number is written with ".0" up to 16 digits; a fraction without
    // trailing zeros, and below 1 with at most four zeros after the point.
    const std::size_t fraction_size = text.size() - fraction;
    if (last == 0) return fraction_size == 1 && whole_size <= 16;
    if (last != fraction_size) return false;
    return below_one ? first <= 5 : whole_size <= 16;
}

// Whether a float's text is the printer's text of its double.
bool printed_as(double number, std::string_view text) {
    if (auto known = printed_as_written(text)) return *known;
    char printed[detail::float_text_room];
    return text.size() < sizeof printed && std::string_view(printed, detail::float_text(number, printed)) == text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the number that begins at `at`, as the grammar reads it: at
// `at` itself when none begins there.
std::size_t number_end(std::string_view text, std::size_t at) {
    auto digits_from = [&](std::size_t i) {
        while (i < text.size() && is_digit(text[i])) ++i;
        return i;
    };
    std::size_t i = at;
    if (i < text.size() && text[i] == '-') ++i;
    if (i == text.size() || !is_digit(text[i])) return at;
    i = text[i] == '0' ? i + 1 : digits_from(i);
    if (i + 1 < text.size() && text[i] == '.' && is_digit(text[i + 1])) i = digits_from(i + 1);
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t exponent = i + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        if (exponent < text.size() && is_digit(text[exponent])) i = digits_from(exponent);
    }
    return i;
}

// Whether nlohmann reads the number as a float: one with a fraction or an
// exponent, or an integer no 64-bit integer holds.
bool read_as_float(std::string_view number) {
    if (!integer_text(number)) return true;
    const bool negative = number.starts_with('-');
    if (negative) number.remove_prefix(1);
    const std::string_view largest = negative ? "9223372036854775808" : "18446744073709551615";
    return number.size() > largest.size() || (number.size() == largest.size() && number > largest);
}

// Numbers beyond a double's range (1e400, an integer of 400 digits), which
// nlohmann refuses, in the text with a zero float of the same length ("0e000")
// in their place, so that the parser reads on and reports every other error
// where it stands; each with its place among the numbers read as floats.
struct StandIns {
    std::string text;
    std::vector<std::pair<std::size_t, std::string_view>> numbers;  // (place among the floats, the text)
};

StandIns stand_ins(std::string_view text) {
    StandIns found{std::string(text), {}};
    std::size_t floats = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
            continue;
        }
        const std::size_t end = number_end(text, i);
        if (end == i) {
            ++i;
            continue;
        }
        const std::string_view number = text.substr(i, end - i);
        if (read_as_float(number)) {
            if (!std::isfinite(std::strtod(std::string(number).c_str(), nullptr))) {
                found.numbers.emplace_back(floats, number);
                found.text.replace(i, number.size(), "0e" + std::string(number.size() - 2, '0'));
            }
            ++floats;
        }
        i = end;
    }
    return found;
}

// Builds the value bottom-up, each object with an ObjectBuilder.
class Builder {
public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    std::optional<Value> result;
    std::optional<std::size_t> too_deep_at_open;  // ordinal of the refused bracket
    std::optional<std::pair<std::size_t, std::string>> failure;  // byte position, description
    bool overflow = false;  // the failure is a number beyond a double's range

    // The numbers beyond a double's range that stand_ins replaced, in order.
    const std::vector<std::pair<std::size_t, std::string_view>>* replaced = nullptr;

    bool null() { return add(Value(nullptr)); }
    bool boolean(bool v) { return add(Value(v)); }
    // Only a number written with a minus sign comes here, so a zero is "-0".
    bool number_integer(number_integer_t v) { return add(v == 0 ? number_text("-0") : Value(v)); }
    bool number_unsigned(number_unsigned_t v) { return add(Value(v)); }
    // Integers beyond 64 bits come here too, read as the nearest double.
    bool number_float(number_float_t v, const string_t& text) {
        const std::size_t place = floats_++;
        if (replaced && next_replaced_ < replaced->size() && (*replaced)[next_replaced_].first == place)
            return add(number_text((*replaced)[next_replaced_++].second));
        return add(integer_text(text) || !printed_as(v, text) ? number_text(text) : Value(v));
    }
    bool string(string_t& v) { return add(Value(std::move(v))); }
    bool binary(binary_t& v) { return add(Value::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(true); }
    bool key(string_t& k) {
        frames_.back().key = std::move(k);
        return true;
    }
    bool end_object() {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        return add(std::move(frame.members).finish());
    }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        Value array = Value::array();
        array.get_ref<Value::array_t&>() = std::move(frame.items);
        return add(std::move(array));
    }

    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
        failure = {position, short_description(ex, last_token)};
        overflow = ex.id == 406;
        return false;
    }

private:
    struct Frame {
        bool is_object = false;
        std::string key;
        ObjectBuilder members;
        std::vector<Value> items;
    };

    bool open(bool is_object) {
        ++opened_;
        if (frames_.size() == max_depth) {
            too_deep_at_open = opened_;
            return false;
        }
        frames_.emplace_back();
        frames_.back().is_object = is_object;
        return true;
    }

    bool add(Value v) {
        if (frames_.empty()) {
            result = std::move(v);
            return true;
        }
        Frame& frame = frames_.back();
        if (!frame.is_object) {
            frame.items.push_back(std::move(v));
            return true;
        }
        frame.members.set(std::move(frame.key), std::move(v));
        return true;
    }

    std::vector<Frame> frames_;
    std::size_t opened_ = 0;
    std::size_t floats_ = 0;         // numbers read as floats so far
    std::size_t next_replaced_ = 0;  // the first of `replaced` not yet met
};

}  // namespace

void ObjectBuilder::set(std::string key, Value value) {
    // Most objects have a handful of members, searched faster one by one
    // than through an index that copies every key; a larger one gets the
    // index once it grows past that.
    constexpr std::size_t searched = 16;
    if (index_.empty() && members_.size() < searched) {
        for (auto& member : members_) {
            if (member.first == key) {
                member.second = std::move(value);
                return;
            }
        }
        members_.emplace_back(std::move(key), std::move(value));
        return;
    }
    if (index_.empty()) {
        for (std::size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].first, i);
    }
    auto [it, inserted] = index_.try_emplace(key, members_.size());
    if (inserted) members_.emplace_back(std::move(key), std::move(value));
    else members_[it->second].second = std::move(value);
}

Value ObjectBuilder::finish() && {
    Value object = Value::object();
    auto& map = object.get_ref<Value::object_t&>();
    map.reserve(members_.size());
    for (auto& [k, v] : members_) map.Container::emplace_back(std::move(k), std::move(v));
    return object;
}

util::Result<Value, ParseError> parse(std::string_view text) {
    if (text.rfind(util::byte_order_mark, 0) == 0) return ParseError{"unexpected byte-order mark", 1, 1};
    if (auto bad = util::first_invalid_utf8(text)) return error_at("invalid UTF-8", text, *bad);
    Builder builder;
    // Read again, seldom, when a number is beyond a double's range.
    std::optional<StandIns> replaced;
    try {
        Value::sax_parse(text.begin(), text.end(), &builder);
        if (builder.overflow) {
            replaced = stand_ins(text);
            builder = Builder();
            builder.replaced = &replaced->numbers;
            Value::sax_parse(replaced->text.begin(), replaced->text.end(), &builder);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return ParseError{e.what(), 1, 1};
    }
    if (builder.too_deep_at_open) {
        std::string message = "nesting deeper than " + std::to_string(max_depth) + " levels";
        return error_at(std::move(message), text, nth_opening_bracket(text, *builder.too_deep_at_open));
    }
    if (builder.failure) {
        // nlohmann reports how many bytes it had read, the offending one included.
        auto [position, message] = std::move(*builder.failure);
        return error_at(std::move(message), text, position == 0 ? 0 : position - 1);
    }
    if (!builder.result) return ParseError{"no value", 1, 1};
    return std::move(*builder.result);
}

namespace {

bool equal_objects(const Value::object_t& a, const Value::object_t& b) {
    if (a.size() != b.size()) return false;
    std::unordered_map<std::string_view, const Value*> index;
    index.reserve(b.size());
    for (const auto& [k, v] : b) index.emplace(k, &v);
    for (const auto& [k, v] : a) {
        auto it = index.find(k);
        if (it == index.end() || !equal(v, *it->second)) return false;
    }
    return true;
}

enum class NumberKind { none, integer, floating };

NumberKind number_kind(const Value& v) {
    switch (v.type()) {
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return NumberKind::integer;
    case nlohmann::json::value_t::number_float: return NumberKind::floating;
    case nlohmann::json::value_t::binary:
        if (auto text = number_text_of(v)) return integer_text(*text) ? NumberKind::integer : NumberKind::floating;
        return NumberKind::none;
    default: return NumberKind::none;
    }
}

// The same text, for two numbers no 64-bit integer or double holds.
bool same_text(const Value& a, const Value& b) {
    auto x = number_text_of(a);
    auto y = number_text_of(b);
    return x && y && *x == *y;
}

// An integer kept as text beyond 64 bits: every one but "-0".
bool beyond_64_bits(const Value& v) {
    auto text = number_text_of(v);
    return text && *text != "-0";
}

std::int64_t zero_or(const Value& v) { return v.is_binary() ? 0 : v.get<std::int64_t>(); }

bool equal_integers(const Value& a, const Value& b) {
    if (beyond_64_bits(a) || beyond_64_bits(b)) return same_text(a, b);
    if (a.is_number_unsigned() == b.is_number_unsigned())
        return a.is_number_unsigned() ? a.get<std::uint64_t>() == b.get<std::uint64_t>() : zero_or(a) == zero_or(b);
    const Value& s = a.is_number_unsigned() ? b : a;
    const Value& u = a.is_number_unsigned() ? a : b;
    auto signed_value = zero_or(s);
    return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == u.get<std::uint64_t>();
}

bool equal_floats(const Value& a, const Value& b) {
    if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
    auto x = float_value(a);
    auto y = float_value(b);
    if (x && y) return *x == *y;
    return !x && !y && same_text(a, b);
}

}  // namespace

std::optional<double> float_value(const Value& value) {
    if (value.is_number_float()) return value.get<double>();
    auto text = number_text_of(value);
    if (!text || integer_text(*text)) return std::nullopt;
    // Read as nlohmann reads a float.
    const double number = std::strtod(std::string(*text).c_str(), nullptr);
    const bool zero_digits =
        text->substr(0, text->find_first_of("eE")).find_first_of("123456789") == std::string_view::npos;
    if (!std::isfinite(number) || (number == 0 && !zero_digits)) return std::nullopt;
    return number;
}

bool equal(const Value& a, const Value& b) {
    const auto type = a.type();
    if (type != b.type() || type == nlohmann::json::value_t::binary) {
        // Numbers of two representations, or kept as text; anything else
        // of two types differs.
        const NumberKind kind = number_kind(a);
        if (kind != number_kind(b)) return false;
        if (kind == NumberKind::integer) return equal_integers(a, b);
        if (kind == NumberKind::floating) return equal_floats(a, b);
        return type == b.type() && a.get_binary() == b.get_binary();
    }
    switch (type) {
    case nlohmann::json::value_t::object:
        return equal_objects(a.get_ref<const Value::object_t&>(), b.get_ref<const Value::object_t&>());
    case nlohmann::json::value_t::array: {
        const auto& x = a.get_ref<const Value::array_t&>();
        const auto& y = b.get_ref<const Value::array_t&>();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!equal(x[i], y[i])) return false;
        return true;
    }
    case nlohmann::json::value_t::string:
        return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean:
        return a.get<bool>() == b.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float:
        return a.get<double>() == b.get<double>();
    default:
        return true;  // null, or two discarded values
    }
}

}  // namespace json
