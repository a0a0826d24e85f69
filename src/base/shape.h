// The shapes of the JSON that travels between the core and the interface. A record is declared
// once, next to its struct, as a list of fields (wire name, member, shape): its JSON is made
// from that list, the interface's TypeScript is generated from it (commands/protocol_ts.h),
// and a real answer can be checked against it (`shape_mismatch`).
//
// Adding a field to a record: the member in the struct, then one `field(...)` line in its
// declaration; the TypeScript follows at the next build.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"

namespace ovelo {

struct Shape;
using ShapePtr = std::shared_ptr<const Shape>;

struct FieldShape {
  std::string name;  // the wire name, e.g. "pr_id"
  ShapePtr shape;
  // The member may be left out of the object (sent only when known); the interface must not
  // count on it.
  bool may_be_absent = false;
  std::string doc;  // what the interface's developer reads beside the field
};

struct Shape {
  enum class Kind { Null, Boolean, Integer, Number, Text, Choice, List, Map, Tuple, Record, Nullable, Any };
  Kind kind = Kind::Any;
  // Record and Choice: the type's name in TypeScript. A choice without a name is written out
  // where it is used.
  std::string name;
  std::string doc;
  std::vector<std::string> choices;  // Choice: the texts it may be
  std::vector<ShapePtr> items;       // List, Map, Nullable: the one inside; Tuple: each in order
  std::vector<FieldShape> fields;    // Record, in the order they are sent
};

ShapePtr null_shape();
ShapePtr boolean_shape();
ShapePtr integer_shape();
ShapePtr number_shape();
ShapePtr text_shape();
// Whatever JSON value, checked by whoever reads it.
ShapePtr any_shape();
ShapePtr choice_shape(std::string name, std::vector<std::string> choices, std::string doc = "");
ShapePtr list_of(ShapePtr item);
// An object whose keys are free (e.g. file paths) and whose values have one shape.
ShapePtr map_of(ShapePtr value);
ShapePtr tuple_of(std::vector<ShapePtr> items);
ShapePtr nullable(ShapePtr shape);
ShapePtr record_shape(std::string name, std::vector<FieldShape> fields, std::string doc = "");

// Where `value` departs from `shape`, e.g. "files[2].hunks: expected a list or null", or
// "unexpected member `base_sha`"; nothing when it fits. Members not declared are refused.
std::optional<std::string> shape_mismatch(const Shape& shape, const Json& value);

// ---- Records declared over their C++ structs -------------------------------------------------

template <typename T>
class Record;

// A struct is a record when `record_of(const T*)` (found by argument-dependent lookup, declared
// beside the struct) gives its declaration.
template <typename T>
concept DeclaredRecord = requires(const T* value) {
  { record_of(value) } -> std::convertible_to<const Record<T>&>;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// The shape of a member's C++ type: whole numbers are integers, std::optional is nullable,
// std::vector a list, a declared record its record.
template <typename T>
ShapePtr shape_of() {
  if constexpr (std::is_same_v<T, bool>) return boolean_shape();
  else if constexpr (std::is_integral_v<T>) return integer_shape();
  else if constexpr (std::is_floating_point_v<T>) return number_shape();
  else if constexpr (std::is_same_v<T, std::string>) return text_shape();
  else if constexpr (std::is_same_v<T, Json>) return any_shape();
  else if constexpr (IsOptional<T>::value) return nullable(shape_of<typename T::value_type>());
  else if constexpr (IsVector<T>::value) return list_of(shape_of<typename T::value_type>());
  else {
    static_assert(DeclaredRecord<T>, "a member's type needs a record declaration");
    return record_of(static_cast<const T*>(nullptr)).shape();
  }
}

// A member's value as JSON, by the same rules.
template <typename T>
Json to_wire(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? to_wire(*value) : Json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    Json list = Json::array();
    for (const auto& item : value) list.push_back(to_wire(item));
    return list;
  } else if constexpr (DeclaredRecord<T>) {
    return record_of(&value).encode(value);
  } else {
    return Json(value);
  }
}

template <typename T>
struct Field {
  FieldShape shape;
  std::function<Json(const T&)> encode;

  Field doc(std::string text) && {
    shape.doc = std::move(text);
    return std::move(*this);
  }
};

// A member sent under `name` as its C++ type says.
template <typename T, typename M>
Field<T> field(const char* name, M T::*member) {
  return {FieldShape{name, shape_of<M>(), false, {}}, [member](const T& value) { return to_wire(value.*member); }};
}

// A member sent under `name` with a narrower shape than its C++ type says (a text that is one
// of a few choices); `shape_mismatch` in the tests keeps the two in step.
template <typename T, typename M>
Field<T> field(const char* name, M T::*member, ShapePtr shape) {
  return {FieldShape{name, std::move(shape), false, {}}, [member](const T& value) { return to_wire(value.*member); }};
}

// A value made from the whole struct (a member stored in one form and sent in another).
template <typename T>
Field<T> computed(const char* name, ShapePtr shape, std::function<Json(const T&)> encode) {
  return {FieldShape{name, std::move(shape), false, {}}, std::move(encode)};
}

// The fields of another record, sent as members of this one, e.g. a repository's figures
// among its name and its own figures.
template <typename T, typename M>
std::vector<Field<T>> fields_of(M T::*member) {
  std::vector<Field<T>> out;
  for (const Field<M>& inner : record_of(static_cast<const M*>(nullptr)).fields())
    out.push_back({inner.shape, [member, encode = inner.encode](const T& value) {
                     return encode(value.*member);
                   }});
  return out;
}

template <typename T>
class Record {
 public:
  // `parts`: fields, or lists of fields (fields_of), in the order they are sent.
  template <typename... Parts>
  Record(std::string name, std::string doc, Parts&&... parts) {
    (add(std::forward<Parts>(parts)), ...);
    std::vector<FieldShape> shapes;
    for (const Field<T>& one : fields_) shapes.push_back(one.shape);
    shape_ = record_shape(std::move(name), std::move(shapes), std::move(doc));
  }

  Json encode(const T& value) const {
    Json out = Json::object();
    for (const Field<T>& one : fields_) out[one.shape.name] = one.encode(value);
    return out;
  }
  const ShapePtr& shape() const { return shape_; }
  const std::vector<Field<T>>& fields() const { return fields_; }

 private:
  void add(Field<T> one) { fields_.push_back(std::move(one)); }
  void add(std::vector<Field<T>> many) {
    for (Field<T>& one : many) fields_.push_back(std::move(one));
  }

  std::vector<Field<T>> fields_;
  ShapePtr shape_;
};

// A declared record as the JSON object that is sent.
template <DeclaredRecord T>
Json to_json(const T& record) {
  return record_of(&record).encode(record);
}

}  // namespace ovelo
