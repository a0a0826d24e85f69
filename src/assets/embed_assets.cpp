// Build-time program: writes a C++ source that embeds every file below some folders, each
// gzip-compressed, with its URL path, Content-Type and uncompressed size, sorted by path. The
// first folder's files are at the root ("/index.html"); each further folder is mounted at the
// URL prefix given before it ("/icons/" followed by its files' paths).
//
//   ovelo_embed_assets <output.cpp> <folder> [<url prefix> <folder>]...

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "mime_types.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string url_path;
  std::string raw;
  std::string gzip;
};

bool read_whole(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

// gzip with no file name and a zero time stamp, so the output depends on the bytes alone.
bool gzip_compress(const std::string& input, std::string& out) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  out.resize(deflateBound(&stream, input.size()) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return false;
  out.resize(written);
  return true;
}

// A C++ string literal for arbitrary bytes: printable ASCII as is, everything else as a
// three-digit octal escape (which never swallows a following digit). Split into short lines.
void write_literal(std::ostream& out, const std::string& bytes) {
  static const char* const kOctal = "01234567";
  out << "\"";
  size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 96) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      out << '\\' << kOctal[(c >> 6) & 7] << kOctal[(c >> 3) & 7] << kOctal[c & 7];
      column += 4;
    }
  }
  out << "\"";
}

// Adds every file below `root` with its URL path: `prefix` followed by its path below root.
bool add_folder(const std::string& prefix, const fs::path& root, std::vector<Entry>& entries) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    Entry entry;
    entry.url_path = prefix + fs::relative(it->path(), root).generic_string();
    if (!read_whole(it->path(), entry.raw)) {
      std::cerr << "ovelo_embed_assets: cannot read " << it->path() << "\n";
      return false;
    }
    if (!gzip_compress(entry.raw, entry.gzip)) {
      std::cerr << "ovelo_embed_assets: cannot compress " << it->path() << "\n";
      return false;
    }
    entries.push_back(std::move(entry));
  }
  if (error) {
    std::cerr << "ovelo_embed_assets: cannot list " << root << ": " << error.message() << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 != 1) {
    std::cerr << "usage: ovelo_embed_assets <output.cpp> <folder> [<url prefix> <folder>]...\n";
    return 2;
  }
  const fs::path output = argv[1];

  std::vector<Entry> entries;
  if (!add_folder("/", argv[2], entries)) return 1;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (!add_folder(argv[i], argv[i + 1], entries)) return 1;
  }
  std::error_code error;
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.url_path < b.url_path; });
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].url_path == entries[i - 1].url_path) {
      std::cerr << "ovelo_embed_assets: two files at " << entries[i].url_path << "\n";
      return 1;
    }
  }

  std::ostringstream source;
  source << "// Generated at build time from the user interface's files and the icons. Do not edit.\n"
         << "#include \"assets/embedded_table.h\"\n\n"
         << "namespace ovelo::embedded {\n\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    source << "static const unsigned char kData" << i << "[] =\n    ";
    write_literal(source, entries[i].gzip);
    source << ";\n\n";
  }
  source << "static const EmbeddedAsset kTable[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    source << "    {";
    write_literal(source, entries[i].url_path);
    source << ", \"" << ovelo::mime_type_for(entries[i].url_path) << "\", kData" << i
           << ", sizeof(kData" << i << ") - 1, " << entries[i].raw.size() << "u},\n";
  }
  if (entries.empty()) source << "    {\"\", \"\", nullptr, 0, 0},\n";
  source << "};\n\n"
         << "const EmbeddedAsset* const kAssets = kTable;\n"
         << "const size_t kAssetCount = " << entries.size() << ";\n\n"
         << "}  // namespace ovelo::embedded\n";

  // Written through a temporary file so an interrupted build never leaves half a source.
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source.str();
    if (!out) {
      std::cerr << "ovelo_embed_assets: cannot write " << temporary << "\n";
      return 1;
    }
  }
  fs::rename(temporary, output, error);
  if (error) {
    std::cerr << "ovelo_embed_assets: cannot write " << output << ": " << error.message() << "\n";
    return 1;
  }
  return 0;
}
