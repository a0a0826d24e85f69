/*
 * Checks a JSON value against a tree of shapes and words the first departure it finds. The builder
 * functions make the nodes, which can be shared between larger shapes. A check starts at the root
 * with an empty path and walks shape and value together, extending the path at each step down, so
 * that the message can tell where the value went wrong. No result means that the value fits.
 */
#include "base/shape.h"

#include <algorithm>

namespace ovelo {

namespace {

ShapePtr make(Shape::Kind kind) {
  auto shape = std::make_shared<Shape>();
  shape->kind = kind;
  return shape;
}

// Lists, maps and nullables hold exactly one child, read as item 0; a tuple holds one per
// position. Children must not be null, since the walk dereferences them unchecked.
ShapePtr wrap(Shape::Kind kind, std::vector<ShapePtr> items) {
  auto shape = std::make_shared<Shape>();
  shape->kind = kind;
  shape->items = std::move(items);
  return shape;
}

// At the root there is no path and so no prefix; deeper down the text reads like "files[2].line:
// expected a whole number, got true".
std::string at(const std::string& path, const std::string& what) {
  return path.empty() ? what : path + ": " + what;
}

// What a shape expects, in the words of a mismatch.
std::string expected(const Shape& shape) {
  switch (shape.kind) {
    case Shape::Kind::Null: return "null";
    case Shape::Kind::Boolean: return "a boolean";
    case Shape::Kind::Integer: return "a whole number";
    case Shape::Kind::Number: return "a number";
    case Shape::Kind::Text: return "a text";
    case Shape::Kind::Choice: {
      std::string out = "one of";
      for (const std::string& choice : shape.choices) out += " \"" + choice + "\"";
      return out;
    }
    case Shape::Kind::List: return "a list";
    case Shape::Kind::Map: return "an object";
    case Shape::Kind::Tuple: return "a list of " + std::to_string(shape.items.size());
    case Shape::Kind::Record: return "an object " + shape.name;
    // Recurses into the wrapped shape, so a nullable integer reads "a whole number or null".
    case Shape::Kind::Nullable: return expected(*shape.items.at(0)) + " or null";
    case Shape::Kind::Any: return "a value";
  }
  return "a value";
}

std::optional<std::string> mismatch(const Shape& shape, const Json& value, const std::string& path) {
  // A lambda, so the value is written out as text only once a mismatch is found.
  auto wrong = [&] { return at(path, "expected " + expected(shape) + ", got " + value.dump()); };
  switch (shape.kind) {
    case Shape::Kind::Null:
      if (!value.is_null()) return wrong();
      return std::nullopt;
    case Shape::Kind::Boolean:
      if (!value.is_boolean()) return wrong();
      return std::nullopt;
    case Shape::Kind::Integer:
      // Goes by how the number was stored, not by its value: 3 passes, but 3.0 is parsed as
      // floating point and is refused.
      if (!value.is_number_integer()) return wrong();
      return std::nullopt;
    case Shape::Kind::Number:
      if (!value.is_number()) return wrong();
      return std::nullopt;
    case Shape::Kind::Text:
      if (!value.is_string()) return wrong();
      return std::nullopt;
    case Shape::Kind::Choice:
      // The string test must come first, because get<std::string>() throws on any other type.
      if (!value.is_string() || std::find(shape.choices.begin(), shape.choices.end(),
                                          value.get<std::string>()) == shape.choices.end())
        return wrong();
      return std::nullopt;
    case Shape::Kind::Nullable: {
      if (value.is_null()) return std::nullopt;
      auto found = mismatch(*shape.items.at(0), value, path);
      // A value that is not even of the right kind is told as such; one of the right kind
      // tells where inside it departs.
      const Shape::Kind inner = shape.items.at(0)->kind;
      const bool same_kind =
          (value.is_object() && (inner == Shape::Kind::Record || inner == Shape::Kind::Map)) ||
          (value.is_array() && (inner == Shape::Kind::List || inner == Shape::Kind::Tuple));
      // For a nullable integer given "x", the inner text would say only "a whole number"; the
      // outer one adds "or null". A record that merely lacks a member keeps the inner, more
      // precise text.
      if (found && !same_kind) return wrong();
      return found;
    }
    case Shape::Kind::Any:
      return std::nullopt;
    case Shape::Kind::List:
      if (!value.is_array()) return wrong();
      for (size_t i = 0; i < value.size(); ++i)
        if (auto found = mismatch(*shape.items.at(0), value[i], path + "[" + std::to_string(i) + "]"))
          return found;
      return std::nullopt;
    case Shape::Kind::Tuple:
      // Comparing the lengths first keeps the index into the shape's items in range.
      if (!value.is_array() || value.size() != shape.items.size()) return wrong();
      for (size_t i = 0; i < value.size(); ++i)
        if (auto found = mismatch(*shape.items[i], value[i], path + "[" + std::to_string(i) + "]"))
          return found;
      return std::nullopt;
    case Shape::Kind::Map:
      if (!value.is_object()) return wrong();
      for (const auto& [key, item] : value.items())
        if (auto found = mismatch(*shape.items.at(0), item, path + "[\"" + key + "\"]"))
          return found;
      return std::nullopt;
    case Shape::Kind::Record: {
      if (!value.is_object()) return wrong();
      // Below "user" the field "name" becomes "user.name"; at the root it stays "name", with no
      // leading dot.
      const std::string prefix = path.empty() ? "" : path + ".";
      for (const FieldShape& field : shape.fields) {
        auto member = value.find(field.name);
        if (member == value.end()) {
          // Absent is not the same as null: an optional member that is present is still checked,
          // so null passes only if the field's shape takes it.
          if (field.may_be_absent) continue;
          return at(path, shape.name + " lacks `" + field.name + "`");
        }
        if (auto found = mismatch(*field.shape, *member, prefix + field.name)) return found;
      }
      // Records are closed, so undeclared members are refused. This runs after the declared
      // fields, so a missing or wrong field is told before a surplus one.
      for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        const bool declared = std::any_of(shape.fields.begin(), shape.fields.end(),
                                          [&](const FieldShape& field) { return field.name == key; });
        if (!declared) return at(path, "unexpected member `" + key + "` in " + shape.name);
      }
      return std::nullopt;
    }
  }
  // A kind without a case above would count as a match, so a new kind needs its own case here and
  // in the wording function.
  return std::nullopt;
}

}  // namespace

ShapePtr null_shape() { return make(Shape::Kind::Null); }
ShapePtr boolean_shape() { return make(Shape::Kind::Boolean); }
ShapePtr integer_shape() { return make(Shape::Kind::Integer); }
ShapePtr number_shape() { return make(Shape::Kind::Number); }
ShapePtr text_shape() { return make(Shape::Kind::Text); }
ShapePtr any_shape() { return make(Shape::Kind::Any); }

// Name and doc play no part in matching; a mismatch lists the choices instead.
ShapePtr choice_shape(std::string name, std::vector<std::string> choices, std::string doc) {
  auto shape = std::make_shared<Shape>();
  shape->kind = Shape::Kind::Choice;
  shape->name = std::move(name);
  shape->choices = std::move(choices);
  shape->doc = std::move(doc);
  return shape;
}

ShapePtr list_of(ShapePtr item) { return wrap(Shape::Kind::List, {std::move(item)}); }
ShapePtr map_of(ShapePtr value) { return wrap(Shape::Kind::Map, {std::move(value)}); }
ShapePtr tuple_of(std::vector<ShapePtr> items) { return wrap(Shape::Kind::Tuple, std::move(items)); }
ShapePtr nullable(ShapePtr shape) { return wrap(Shape::Kind::Nullable, {std::move(shape)}); }

// Here the name does appear in mismatch texts, such as "Review lacks `id`" for a record named
// Review.
ShapePtr record_shape(std::string name, std::vector<FieldShape> fields, std::string doc) {
  auto shape = std::make_shared<Shape>();
  shape->kind = Shape::Kind::Record;
  shape->name = std::move(name);
  shape->fields = std::move(fields);
  shape->doc = std::move(doc);
  return shape;
}

std::optional<std::string> shape_mismatch(const Shape& shape, const Json& value) {
  return mismatch(shape, value, "");
}

}  // namespace ovelo
