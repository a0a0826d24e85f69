// Reading the members of the reviewer's stream-json lines without copying or throwing.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ovelo {

// The member `key` of an object when it is a string; nothing otherwise.
inline const std::string* text_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// The content blocks of an assistant or user line (`message.content`) when they are a list.
inline const nlohmann::json* message_content(const nlohmann::json& line) {
  auto message = line.find("message");
  if (message == line.end() || !message->is_object()) return nullptr;
  auto content = message->find("content");
  if (content == message->end() || !content->is_array()) return nullptr;
  return &*content;
}

}  // namespace ovelo
