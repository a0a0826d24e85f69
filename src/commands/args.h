// Decoding of a command's argument object: each argument is read under its wire key with an
// exact type, in the order the command lists them; the first bad one names itself and the
// command, and the command's body does not run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/shape.h"

namespace ovelo {

// Any: whatever JSON value is sent, null included; only a missing key is refused. The body
// checks it.
enum class ArgType { Integer, Boolean, String, OptionalString, OptionalInteger, Number, Any };

struct ArgSpec {
  const char* key;  // the wire key, e.g. "prId"
  ArgType type;
  // For an Any argument: what the interface is to send (its body checks it); none is any value.
  const ShapePtr& (*shape)() = nullptr;
};

using ArgValue = std::variant<int64_t, bool, std::string, std::optional<std::string>,
                              std::optional<int64_t>, double, Json>;

// The decoded arguments, in the order of their specs. Accessors take the argument's index;
// asking for the wrong type is a programming error (std::bad_variant_access).
class ArgValues {
 public:
  explicit ArgValues(std::vector<ArgValue> values) : values_(std::move(values)) {}
  int64_t integer(size_t index) const { return std::get<int64_t>(values_.at(index)); }
  bool boolean(size_t index) const { return std::get<bool>(values_.at(index)); }
  const std::string& string(size_t index) const { return std::get<std::string>(values_.at(index)); }
  const std::optional<std::string>& optional_string(size_t index) const {
    return std::get<std::optional<std::string>>(values_.at(index));
  }
  const std::optional<int64_t>& optional_integer(size_t index) const {
    return std::get<std::optional<int64_t>>(values_.at(index));
  }
  double number(size_t index) const { return std::get<double>(values_.at(index)); }
  const Json& any(size_t index) const { return std::get<Json>(values_.at(index)); }
  size_t size() const { return values_.size(); }

 private:
  std::vector<ArgValue> values_;
};

// One value of a type; `value` is null when the key is missing. The error is the reason alone
// ("expected an integer"), without the argument's or the command's name.
//
// Integers: a JSON whole number within the signed 64-bit range. A number written with a
// fraction part or exponent is accepted only when its value is whole and in range (3.0 is 3;
// JSON itself does not tell 3 from 3.0, and JavaScript sends both as 3); 3.5, "3", true, 2^63
// and 1e300 are rejected.
Result<ArgValue> decode_arg(ArgType type, const Json* value);

// All arguments in the order of their descriptions. `args` must be a JSON object (null counts
// as an empty object). Error text: "invalid args `<key>` for command `<command>`: <reason>".
Result<ArgValues> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                              const Json& args);

}  // namespace ovelo
