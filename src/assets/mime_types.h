// The Content-Type of an embedded file, chosen by its extension. Shared by the build-time
// embedding program and the core.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace ovelo {

inline std::string_view mime_type_for(std::string_view path) {
  // The count must match the rows: an extra row fails to compile, while a missing one leaves an
  // empty pair, which matches nothing because an extension holds at least its dot.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: in "/v1.2/readme" the dot is at 3 and
  // the slash at 5, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string_view extension = path.substr(dot);
  for (const auto& [ext, type] : kTypes) {
    // Equal lengths keep the index below in range and stop ".woff" from matching ".woff2".
    if (ext.size() != extension.size()) continue;
    bool same = true;
    for (size_t i = 0; i < ext.size() && same; ++i) {
      char c = extension[i];
      // Lowers only the path's letters, so ".PNG" finds ".png"; the table's own extensions must be
      // written in lower case.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == ext[i];
    }
    if (same) return type;
  }
  return "application/octet-stream";
}

}  // namespace ovelo
