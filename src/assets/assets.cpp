/*
 * Looks up interface files in the table built into the executable and unpacks them on request. A
 * caller first finds an entry by URL path, then hands it to the inflater; nothing is cached, so
 * each call decompresses again.
 */
#include "assets/assets.h"

#include <zlib.h>

#include <algorithm>

#include "assets/embedded_table.h"

namespace ovelo {

const EmbeddedAsset* find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  const EmbeddedAsset* begin = embedded::kAssets;
  const EmbeddedAsset* end = embedded::kAssets + embedded::kAssetCount;
  // Binary search, so the table must stay sorted by path. For an absent path it gives the next
  // entry or the end, hence the exact comparison below.
  const EmbeddedAsset* found = std::lower_bound(
      begin, end, path,
      [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  if (found == end || found->path != path) return nullptr;
  return found;
}

std::string inflate_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  if (asset.size == 0) return out;
  z_stream stream{};
  // 15 is the largest window; adding 16 makes zlib expect a gzip wrapper, as the embedding program
  // writes.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
  stream.next_in = const_cast<Bytef*>(asset.gzip_data);
  stream.avail_in = static_cast<uInt>(asset.gzip_size);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const auto produced = stream.total_out;
  inflateEnd(&stream);
  // The data was compressed at build time from exactly `size` bytes; anything else would be a
  // damaged executable, and an empty answer is safer than a truncated page.
  if (status != Z_STREAM_END || produced != asset.size) return {};
  return out;
}

std::string_view content_security_policy() {
  return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
         "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
         "frame-ancestors 'none'; form-action 'none'";
}

}  // namespace ovelo
