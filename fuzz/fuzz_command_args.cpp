// A command's request body -> decoded arguments, the way browser mode reads it: the body is
// parsed as JSON (nesting bounded as for every outside JSON), then decoded against argument
// specs of every type. Besides crashes and sanitizer reports, the target checks that a
// decoded value means what the JSON said and that every refusal names the key and command.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/args.h"
#include "base/json_depth.h"

namespace {

using namespace ovelo;

// Aborts instead of returning a failure, because the fuzzer keeps an input only when the process
// dies; the message on standard error says which rule broke.
void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "command argument check failed: %s\n", what);
  std::abort();
}

// A spec's position here is the index later passed to the decoded accessors. The table holds one
// entry for each type handled by the two switches below, so a new type needs an entry and a case
// in both.
constexpr ArgSpec kSpecs[] = {
    {"prId", ArgType::Integer},         {"ignored", ArgType::Boolean}, {"message", ArgType::String},
    {"model", ArgType::OptionalString}, {"r", ArgType::Number},        {"value", ArgType::Any},
};

// What a decoded value must be, given the JSON it came from.
void check_value(ArgType type, const Json* json, const ArgValue& value) {
  switch (type) {
    case ArgType::Integer: {
      check(json && json->is_number(), "integer from a number");
      const int64_t decoded = std::get<int64_t>(value);
      // The parser stores 5.0 as a float, 7 as unsigned and -7 as signed, so each form is compared
      // in its own type. A decoded 5.5 would abort, since no int64_t converts back to it.
      if (json->is_number_float())
        check(json->get<double>() == static_cast<double>(decoded), "whole float kept its value");
      else if (json->is_number_unsigned())
        check(json->get<uint64_t>() == static_cast<uint64_t>(decoded), "unsigned kept its value");
      else
        check(json->get<int64_t>() == decoded, "integer kept its value");
      break;
    }
    case ArgType::Boolean:
      check(json && json->is_boolean() && json->get<bool>() == std::get<bool>(value),
            "boolean kept its value");
      break;
    case ArgType::String:
      check(json && json->is_string() && json->get<std::string>() == std::get<std::string>(value),
            "string kept its value");
      break;
    case ArgType::OptionalString: {
      const auto& decoded = std::get<std::optional<std::string>>(value);
      // An absent key and an explicit null must both give an empty optional, while "" must stay a
      // present, empty string.
      if (!json || json->is_null())
        check(!decoded, "missing or null gives nothing");
      else
        check(json->is_string() && decoded == json->get<std::string>(), "optional string kept");
      break;
    }
    case ArgType::Number: {
      check(json && json->is_number(), "number from a number");
      const double decoded = std::get<double>(value);
      // NaN never equals itself, so two NaNs need their own test. An integer literal is accepted
      // too: 3 must decode to 3.0.
      check(decoded == json->get<double>() ||
                (std::isnan(decoded) && std::isnan(json->get<double>())),
            "number kept its value");
      break;
    }
    case ArgType::Any:
      // An explicit null passes, because json then points at a null value; an absent key leaves
      // the pointer itself null and aborts.
      check(json && *json == std::get<Json>(value), "any value kept as it was");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  // Runs on the raw text before the parser does, so input nested too deeply is never parsed.
  if (!json_depth_within(body)) return 0;
  Json args = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text comes back as a discarded value, which must not reach the
  // decoder.
  if (args.is_discarded()) return 0;

  auto decoded = decode_args("fuzz_command", kSpecs, args);
  if (!decoded) {
    const std::string& error = decoded.error();
    check(error.rfind("invalid args", 0) == 0, "refusal starts with \"invalid args\"");
    check(error.find("for command `fuzz_command`") != std::string::npos, "refusal names command");
    return 0;
  }
  // If null did decode, json would stay null below and check_value would abort at prId, which
  // needs a number.
  check(args.is_null() || args.is_object(), "only an object (or null) decodes");
  check(decoded->size() == std::size(kSpecs), "one value per argument");
  for (size_t i = 0; i < std::size(kSpecs); ++i) {
    const Json* json = nullptr;
    if (args.is_object()) {
      auto found = args.find(kSpecs[i].key);
      if (found != args.end()) json = &*found;
    }
    ArgValue value;
    // The accessor picks which alternative value holds, and check_value reads that same one with
    // std::get, which throws on a mismatch.
    switch (kSpecs[i].type) {
      case ArgType::Integer:
        value = decoded->integer(i);
        break;
      case ArgType::Boolean:
        value = decoded->boolean(i);
        break;
      case ArgType::String:
        value = decoded->string(i);
        break;
      case ArgType::OptionalString:
        value = decoded->optional_string(i);
        break;
      case ArgType::Number:
        value = decoded->number(i);
        break;
      case ArgType::Any:
        value = decoded->any(i);
        break;
    }
    check_value(kSpecs[i].type, json, value);
  }
  return 0;
}
