/*
 * Builds TOML values and fills arrays and inline tables. Each Value factory puts its payload into
 * the variant at a fixed index, leaves raw_ empty so the value is laid out in default form, and
 * relies on kind() casting that index straight to Value::Kind.
 */
#include "toml/value.h"

namespace toml {

Array::Array(std::vector<Value> items) : items_(std::move(items)) {}

void Array::push_back(Value value) { items_.push_back(std::move(value)); }

void InlineTable::push_back(std::string key, Value value) { members_.emplace_back(std::move(key), std::move(value)); }

// Indices 0 to 6 follow the order of the Data alternatives and of Kind; reordering one without the
// others makes kind() and the is_ checks report the wrong kind.
Value Value::string(std::string text) { return Value(Data(std::in_place_index<0>, std::move(text))); }
Value Value::integer(std::int64_t number) { return Value(Data(std::in_place_index<1>, number)); }
Value Value::floating(double number) { return Value(Data(std::in_place_index<2>, number)); }
Value Value::boolean(bool flag) { return Value(Data(std::in_place_index<3>, flag)); }
Value Value::datetime(Datetime when) { return Value(Data(std::in_place_index<4>, std::move(when))); }
Value Value::array(Array items) { return Value(Data(std::in_place_index<5>, std::move(items))); }
Value Value::inline_table(InlineTable members) { return Value(Data(std::in_place_index<6>, std::move(members))); }

}  // namespace toml
