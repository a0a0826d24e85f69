// The core's parser of the findings block against the table it shares with the interface's
// parser (tests/fixtures/findings-cases.json; ui/src/findings/findings.test.ts reads it too).
#include "claude/findings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "support/fixtures.h"

namespace ovelo {

// Printed when a comparison fails.
void PrintTo(const Finding& f, std::ostream* out) {
  *out << "{" << f.severity << " | " << f.title << " | " << f.file << " | "
       << (f.line ? format_finding_line(*f.line) : "no line") << " | " << f.description << " | "
       << f.status.value_or("no status") << "}";
}

namespace testing {
namespace {

using json = nlohmann::json;

struct Case {
  std::string name;
  std::string text;
  std::string block;  // "complete", "open" or "none"
  std::vector<Finding> findings;
  std::vector<std::string> keys;
};

std::string text_of(const json& object, const char* member) {
  return object.at(member).get<std::string>();
}

Finding finding_from(const json& f) {
  Finding finding{text_of(f, "severity"), text_of(f, "title"), text_of(f, "file"), std::nullopt,
                  text_of(f, "description"), std::nullopt};
  if (!f.at("line").is_null()) finding.line = f.at("line").get<double>();
  if (f.contains("status")) finding.status = text_of(f, "status");
  return finding;
}

std::vector<Case> shared_cases() {
  const json table = json::parse(read_file(fixtures_dir() + "/findings-cases.json"));
  std::vector<Case> cases;
  for (const json& c : table.at("cases")) {
    Case one{text_of(c, "name"), "", text_of(c, "block"), {}, {}};
    for (size_t i = 0; i < c.at("text").size(); ++i)
      one.text += (i ? "\n" : "") + c.at("text")[i].get<std::string>();
    for (const json& f : c.at("findings")) {
      one.findings.push_back(finding_from(f));
      one.keys.push_back(text_of(f, "key"));
    }
    cases.push_back(std::move(one));
  }
  return cases;
}

TEST(FindingsTest, ParsesEveryCaseOfTheSharedTableAsTheInterfaceDoes) {
  const std::vector<Case> cases = shared_cases();
  ASSERT_GE(cases.size(), 40u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.block == "complete" || c.block == "open" || c.block == "none") << c.block;
    const std::vector<Finding> lenient = parse_findings_lenient(c.text);
    EXPECT_EQ(lenient, c.findings);
    const std::optional<std::vector<Finding>> strict = parse_findings_strict(c.text);
    if (c.block == "complete") {
      EXPECT_EQ(strict, c.findings);
    } else {
      EXPECT_EQ(strict, std::nullopt);
    }
    std::vector<std::string> keys;
    for (const Finding& f : lenient) keys.push_back(finding_key(f));
    EXPECT_EQ(keys, c.keys);
  }
}

}  // namespace
}  // namespace testing
}  // namespace ovelo
