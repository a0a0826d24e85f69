#include "commands/protocol_ts.h"

#include <map>
#include <sstream>

#include "commands/dispatcher.h"
#include "commands/event_payloads.h"

namespace ovelo {

namespace {

constexpr size_t kLineWidth = 100;

const char* const kHeader =
    "// Generated from the core's declaration of the protocol by ovelo-protocol-ts: do not edit.\n"
    "// The commands are the dispatcher's table (src/commands/dispatcher.cpp), the records are\n"
    "// declared beside their structs (`record_of`), the events in\n"
    "// src/commands/event_payloads.cpp. After changing one of them, `make protocol` writes this\n"
    "// file again.\n";

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// snake_case to camelCase: "get_review_diff" is "getReviewDiff".
std::string camel(const std::string& name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// A doc comment at `indent`, wrapped within the line width.
std::string doc_comment(const std::string& text, const std::string& indent) {
  if (text.empty()) return "";
  const std::string one = indent + "/** " + text + " */";
  if (one.size() <= kLineWidth) return one + "\n";
  std::string out = indent + "/**\n";
  std::string line = indent + " *";
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (line.size() + 1 + word.size() > kLineWidth && line != indent + " *") {
      out += line + "\n";
      line = indent + " *";
    }
    line += " " + word;
  }
  return out + line + "\n" + indent + " */\n";
}

class Writer {
 public:
  // The TypeScript type of a value of `shape`; a named record or choice is written once, under
  // its name.
  std::string type(const ShapePtr& shape) {
    switch (shape->kind) {
      case Shape::Kind::Null: return "null";
      case Shape::Kind::Boolean: return "boolean";
      case Shape::Kind::Integer:
      case Shape::Kind::Number: return "number";
      case Shape::Kind::Text: return "string";
      case Shape::Kind::Any: return "unknown";
      case Shape::Kind::Choice: {
        std::string choices;
        for (const std::string& choice : shape->choices)
          choices += (choices.empty() ? "" : " | ") + quoted(choice);
        if (shape->name.empty()) return choices;
        note(shape->name, doc_comment(shape->doc, "") + "export type " + shape->name + " = " +
                              choices + ";\n");
        return shape->name;
      }
      case Shape::Kind::List: {
        const std::string item = type(shape->items.at(0));
        if (item.find(' ') != std::string::npos) return "Array<" + item + ">";
        return item + "[]";
      }
      case Shape::Kind::Map: return "Record<string, " + type(shape->items.at(0)) + ">";
      case Shape::Kind::Tuple: {
        std::string items;
        for (const ShapePtr& item : shape->items) items += (items.empty() ? "" : ", ") + type(item);
        return "[" + items + "]";
      }
      case Shape::Kind::Nullable: return type(shape->items.at(0)) + " | null";
      case Shape::Kind::Record: {
        if (shape->name.empty()) {
          if (shape->fields.empty()) return "Record<string, never>";
          std::string members;
          for (const FieldShape& field : shape->fields)
            members += (members.empty() ? "" : "; ") + member_name(field) + ": " +
                       type(field.shape);
          return "{ " + members + " }";
        }
        std::string body = doc_comment(shape->doc, "") + "export interface " + shape->name + " {\n";
        for (const FieldShape& field : shape->fields)
          body += doc_comment(field.doc, "  ") + "  " + member_name(field) + ": " +
                  type(field.shape) + ";\n";
        note(shape->name, body + "}\n");
        return shape->name;
      }
    }
    return "unknown";
  }

  // An argument's type as the interface passes it.
  std::string argument(const ArgSpec& arg) {
    switch (arg.type) {
      case ArgType::Integer:
      case ArgType::Number: return "number";
      case ArgType::Boolean: return "boolean";
      case ArgType::String: return "string";
      case ArgType::OptionalString: return "string | null";
      case ArgType::OptionalInteger: return "number | null";
      case ArgType::Any: return arg.shape ? type(arg.shape()) : "unknown";
    }
    return "unknown";
  }

  // The declarations in the order they were met; an error names a type declared twice with
  // different members.
  Result<std::string> declarations() const {
    if (!clash_.empty()) return make_error("Two different types are declared as `" + clash_ + "`");
    std::string out;
    for (const std::string& name : order_) out += "\n" + texts_.at(name);
    return out;
  }

 private:
  static std::string member_name(const FieldShape& field) {
    return field.name + (field.may_be_absent ? "?" : "");
  }

  // A named type's declaration; the same name declared with other members is a clash.
  void note(const std::string& name, const std::string& text) {
    auto [seen, fresh] = texts_.emplace(name, text);
    if (fresh) order_.push_back(name);
    else if (seen->second != text) clash_ = name;
  }

  std::map<std::string, std::string> texts_;
  std::vector<std::string> order_;
  std::string clash_;
};

}  // namespace

Result<std::string> protocol_typescript() {
  Writer writer;
  std::string calls;
  for (const CommandDeclaration& command : command_declarations()) {
    std::string params;
    std::string keys;
    for (const ArgSpec& arg : command.args) {
      params += (params.empty() ? "" : ", ") + camel(arg.key) + ": " + writer.argument(arg);
      keys += (keys.empty() ? "" : ", ") +
              (camel(arg.key) == arg.key ? arg.key : arg.key + std::string(": ") + camel(arg.key));
    }
    const std::string answer = writer.type(command.answer);
    const std::string head = "    " + camel(command.name) + ": (" + params + ") =>";
    const std::string body = "call<" + answer + ">(" + quoted(command.name) + ", {" +
                             (keys.empty() ? "" : " " + keys + " ") + "}),";
    if (head.size() + 1 + body.size() <= kLineWidth) calls += head + " " + body + "\n";
    else calls += head + "\n      " + body + "\n";
  }
  std::string names;
  for (const CommandDeclaration& command : command_declarations())
    names += "  " + camel(command.name) + ",\n";
  std::string events;
  for (const EventDeclaration& event : event_declarations())
    events += "  " + quoted(event.name) + ": " + writer.type(event.payload) + ";\n";

  OVELO_TRY(std::string declarations, writer.declarations());
  return std::string(kHeader) + declarations +
         "\n/** Each event the core sends, with its payload. */\n"
         "export interface EventPayloads {\n" + events + "}\n"
         "\n/** Runs a command by name, its arguments under their wire keys; resolves with its "
         "answer. */\n"
         "export type Invoke = <T>(name: string, args: Record<string, unknown>) => Promise<T>;\n"
         "\n/** One call per command of the core, in the order of its table. */\n"
         "export function commandCalls(call: Invoke) {\n  return {\n" + calls + "  };\n}\n"
         "\nlet transportCall: Invoke | null = null;\n"
         "\n/** Binds the calls exported below to the transport chosen at load (backend.ts). */\n"
         "export function bindCommandCalls(call: Invoke): void {\n"
         "  transportCall = call;\n}\n"
         "\nconst bound: Invoke = <T>(name: string, args: Record<string, unknown>) =>\n"
         "  transportCall\n"
         "    ? transportCall<T>(name, args)\n"
         "    : Promise.reject<T>(`No transport to the core for ${name}`);\n"
         "\nexport const {\n" + names + "} = commandCalls(bound);\n";
}

}  // namespace ovelo
