// The built user interface, compressed (gzip) and embedded in the executable. Both front
// ends serve it from memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovelo {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-abc123.js", ...
  std::string_view mime;  // "text/html; charset=utf-8", ...
  const unsigned char* gzip_data;
  size_t gzip_size;
  size_t size;  // uncompressed size
};

// Looks up an asset by its URL path; "/" means "/index.html". Nothing when absent.
const EmbeddedAsset* find_asset(std::string_view path);
// The uncompressed bytes of an asset.
std::string inflate_asset(const EmbeddedAsset& asset);
// The Content-Security-Policy under which the page is served.
std::string_view content_security_policy();

}  // namespace ovelo
