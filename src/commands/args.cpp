/*
 * Turns a command's JSON arguments into typed values. decode_args looks up each listed key and
 * passes what it finds to decode_arg, which checks the type and leaves whole numbers to
 * decode_integer. The first failure ends the decoding, and only decode_args adds the key and
 * command to the reason. Keys that no spec lists are ignored.
 */
#include "commands/args.h"

#include <cmath>
#include <limits>

namespace ovelo {

namespace {

// 2^63 as a double: the first value past the signed 64-bit range.
constexpr double kTwoPow63 = 9223372036854775808.0;

// The JSON library parses -5 as signed, 5 as unsigned and 5.0 as floating point, so each form
// needs its own check.
Result<ArgValue> decode_integer(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return ArgValue{value.get<int64_t>()};
    case Json::value_t::number_unsigned: {
      const uint64_t number = value.get<uint64_t>();
      // Checked before the cast, which would turn 2^63 into a negative number.
      if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return invalid_argument("expected an integer within the signed 64-bit range");
      return ArgValue{static_cast<int64_t>(number)};
    }
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // Infinity equals its own truncation, so the whole-number test alone would let it through.
      if (!std::isfinite(number) || std::trunc(number) != number)
        return invalid_argument("expected an integer");
      // The bounds differ because -2^63 fits and 2^63 does not. Casting a double outside the range
      // is undefined behaviour.
      if (number < -kTwoPow63 || number >= kTwoPow63)
        return invalid_argument("expected an integer within the signed 64-bit range");
      return ArgValue{static_cast<int64_t>(number)};
    }
    default:
      return invalid_argument("expected an integer");
  }
}

}  // namespace

Result<ArgValue> decode_arg(ArgType type, const Json* value) {
  // The optional types come first because they accept a missing key, which is refused for the
  // others below.
  if (type == ArgType::OptionalString) {
    if (!value || value->is_null()) return ArgValue{std::optional<std::string>{}};
    if (!value->is_string()) return invalid_argument("expected a string or null");
    return ArgValue{std::optional<std::string>{value->get<std::string>()}};
  }
  if (type == ArgType::OptionalInteger) {
    if (!value || value->is_null()) return ArgValue{std::optional<int64_t>{}};
    Result<ArgValue> whole = decode_integer(*value);
    // Replaces decode_integer's reason, so a number out of range also reads "expected an integer
    // or null".
    if (!whole) return invalid_argument("expected an integer or null");
    return ArgValue{std::optional<int64_t>{std::get<int64_t>(*whole)}};
  }
  if (!value) return invalid_argument("missing required key");
  switch (type) {
    case ArgType::Integer:
      return decode_integer(*value);
    case ArgType::Boolean:
      if (!value->is_boolean()) return invalid_argument("expected a boolean");
      return ArgValue{value->get<bool>()};
    case ArgType::String:
      if (!value->is_string()) return invalid_argument("expected a string");
      return ArgValue{value->get<std::string>()};
    case ArgType::Number:
      if (!value->is_number()) return invalid_argument("expected a number");
      return ArgValue{value->get<double>()};
    case ArgType::Any:
      return ArgValue{*value};
    case ArgType::OptionalString:
    case ArgType::OptionalInteger:
      break;  // handled above
  }
  return make_error("unknown argument type");
}

Result<ArgValues> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                              const Json& args) {
  if (!args.is_null() && !args.is_object())
    return invalid_argument("invalid args for command `" + std::string(command) +
                      "`: expected a JSON object");
  std::vector<ArgValue> values;
  values.reserve(specs.size());
  for (const ArgSpec& spec : specs) {
    // Stays null when the key is absent or `args` itself is null; decode_arg decides whether that
    // is allowed.
    const Json* value = nullptr;
    if (args.is_object()) {
      auto found = args.find(spec.key);
      if (found != args.end()) value = &*found;
    }
    auto decoded = decode_arg(spec.type, value);
    if (!decoded)
      return invalid_argument("invalid args `" + std::string(spec.key) + "` for command `" +
                        std::string(command) + "`: " + decoded.error());
    // Each spec adds exactly one value, even an empty optional, so a value's index matches its
    // spec's.
    values.push_back(std::move(decoded.value()));
  }
  return ArgValues(std::move(values));
}

}  // namespace ovelo
