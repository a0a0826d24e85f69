#include "repos/repos.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"

namespace ovelo {
namespace {

using namespace ovelo::testing;

// A real clone-like folder: `git init` plus an origin remote.
void make_clone(const std::string& folder, const std::string& url) {
  std::filesystem::create_directories(folder);
  ASSERT_EQ(sh("git init -q " + shell_word(folder) + " && git -C " + shell_word(folder) +
               " remote add origin " + shell_word(url)),
            0);
}

TEST(ResolveGithubRepo, ReadsTheOriginRemoteOfRealClones) {
  FakeTools tools;
  TempDir root;
  struct Case {
    std::string url;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"https://github.com/acme/tools.git", "acme/tools"},
      {"https://github.com/Acme/Tools", "Acme/Tools"},
      {"git@github.com:acme/tools.git", "acme/tools"},
      {"ssh://git@github.com/acme/tools", "acme/tools"},
      {"https://github.com/acme/my.repo", std::nullopt},
      {"https://github.com/acme/my.repo.git", std::nullopt},
      {"https://github.com/acme/tools/", std::nullopt},
      {"https://gitlab.com/acme/tools.git", std::nullopt},
      {"https://github.com/acme", std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string folder = root.file("clone" + std::to_string(i));
    make_clone(folder, c.url);
    auto resolved = resolve_github_repo(folder);
    if (c.name) {
      ASSERT_TRUE(resolved.ok()) << c.url << ": " << resolved.error();
      EXPECT_EQ(*resolved, *c.name) << c.url;
    } else {
      ASSERT_FALSE(resolved.ok()) << c.url << " gave " << *resolved;
      EXPECT_EQ(resolved.error(), "Could not parse GitHub repo from remote URL: " + c.url);
    }
    EXPECT_EQ(parse_github_remote(c.url), c.name) << c.url;
  }
}

TEST(ResolveGithubRepo, FolderNamesWithShellCharacters) {
  FakeTools tools;
  TempDir root;
  for (const std::string name : {"it's a repo", "$(touch pwned); `x`"}) {
    const std::string folder = root.file(name);
    make_clone(folder, "git@github.com:acme/quoted.git");
    auto resolved = resolve_github_repo(folder);
    ASSERT_TRUE(resolved.ok()) << name << ": " << resolved.error();
    EXPECT_EQ(*resolved, "acme/quoted");
  }
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(ResolveGithubRepo, NotAClone) {
  FakeTools tools;
  TempDir plain;
  auto resolved = resolve_github_repo(plain.path());
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error(),
            "Not a git repository or no origin remote: not a git repository");

  TempDir no_origin;
  ASSERT_EQ(sh("git init -q " + shell_word(no_origin.path())), 0);
  auto without = resolve_github_repo(no_origin.path());
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error(), "Not a git repository or no origin remote: no origin remote");
}

TEST(ParseGithubRemote, HugeUrlIsRejectedWithoutCrashing) {
  const std::string url = "https://github.com/" + std::string(300000, 'a') + "/tools";
  EXPECT_EQ(parse_github_remote(url), std::nullopt);
  EXPECT_EQ(parse_github_remote("https://github.com/" + std::string(39, 'a') + "/" +
                                std::string(100, 'b') + ".git"),
            std::string(39, 'a') + "/" + std::string(100, 'b'));
}

TEST(ResolveGithubRepo, GitThatCannotStart) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path());
  auto resolved = resolve_github_repo(dir.path());
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error(), "Failed to run git: No such file or directory (os error 2)");
}

TEST(ResolveGithubRepo, RewriteRulesDoNotChangeWhichRepositoryItIs) {
  // A mirror (or an ssh rewrite) of GitHub's addresses: git fetches from elsewhere, but the
  // clone is still the GitHub repository the user configured.
  FakeTools tools;
  TempDir root;
  const std::string folder = root.file("clone");
  make_clone(folder, "https://github.com/acme/tools.git");
  ASSERT_EQ(sh("git -C " + shell_word(folder) + " config url." + shell_word(root.file("mirror/")) +
               ".insteadOf https://github.com/"),
            0);
  auto resolved = resolve_github_repo(folder);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(*resolved, "acme/tools");
}

}  // namespace
}  // namespace ovelo
