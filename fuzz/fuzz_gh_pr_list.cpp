// gh's JSON listing of pull requests -> records. Pull-request titles and logins are written by
// other people; the listing must parse or fail with the error text, never crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "github/github.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = ovelo::parse_gh_pr_list(text);
  if (!parsed && parsed.error().rfind("Failed to parse gh output: ", 0) != 0) {
    std::fprintf(stderr, "unexpected error text: %s\n", parsed.error().c_str());
    std::abort();
  }
  return 0;
}
