/*
 * Turns JSON values into TOML values and tables for agents whose configuration is TOML.
 * tweak_to_toml walks an object, making each nested object a nested table and handing every other
 * member to json_to_toml_value, which answers nullopt for any value TOML cannot hold; the table
 * conversion then fails naming the member's key.
 */
#include "mcp/toml_convert.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "util/utf8.h"

namespace mcp {

util::Result<toml::Table> tweak_to_toml(const json::Value& object) {
    toml::Table table;
    // A Tweak that is not an object gives an empty table, not an error.
    if (!object.is_object()) return table;
    for (const auto& [key, member] : object.items()) {
        // TOML has no null, so a null member is left out of the table instead of failing.
        if (member.is_null()) continue;
        if (member.is_object()) {
            auto nested = tweak_to_toml(member);
            // A failure inside a nested object passes up with only the inner key in its message.
            if (!nested) return nested.error();
            table.set(key, toml::Item(std::move(*nested)));
            continue;
        }
        auto value = json_to_toml_value(member);
        if (!value) return util::error("`" + key + "` has a value TOML cannot hold");
        table.set(key, toml::Item(std::move(*value)));
    }
    return table;
}

std::optional<toml::Value> json_to_toml_value(const json::Value& value) {
    switch (value.type()) {
    case json::Value::value_t::boolean:
        return toml::Value::boolean(value.get<bool>());
    case json::Value::value_t::number_integer:
        return toml::Value::integer(value.get<std::int64_t>());
    case json::Value::value_t::number_unsigned: {
        auto number = value.get<std::uint64_t>();
        // TOML integers are signed 64-bit, so 9223372036854775807 still converts while
        // 9223372036854775808 gives nullopt.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return toml::Value::integer(static_cast<std::int64_t>(number));
    }
    case json::Value::value_t::number_float:
        return toml::Value::floating(value.get<double>());
    case json::Value::value_t::string: {
        // A value resolved from the environment may hold any bytes.
        const auto& text = value.get_ref<const std::string&>();
        // TOML strings must be valid UTF-8, so bytes that are not are refused rather than written.
        if (!util::is_utf8(text)) return std::nullopt;
        return toml::Value::string(text);
    }
    case json::Value::value_t::array: {
        std::vector<toml::Value> items;
        items.reserve(value.size());
        for (const auto& element : value) {
            auto item = json_to_toml_value(element);
            // A single element that cannot convert fails the whole array.
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
        }
        return toml::Value::array(toml::Array(std::move(items)));
    }
    default:
        // A number kept as its text: a float a double holds becomes that
        // double, as it does when read as one; of the integers only -0 fits
        // 64 bits.
        if (auto number = json::float_value(value)) return toml::Value::floating(*number);
        // "-0" is the one integer text kept this way; it becomes TOML integer 0.
        if (json::number_text_of(value) == "-0") return toml::Value::integer(0);
        return std::nullopt;
    }
}

}  // namespace mcp
