#include "repos/repos.h"

#include "repos/commit_diff.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"
#include "support/github_double.h"

namespace ovelo {
namespace {

using namespace ovelo::testing;

// A real clone-like folder: `git init` plus an origin remote.
void make_clone(const std::string& folder, const std::string& url) {
  std::filesystem::create_directories(folder);
  // `git remote add` only records the address and contacts nobody, so the hosts in these tests
  // needn't exist. Quoting each word lets folder names and addresses hold spaces or shell
  // characters.
  ASSERT_EQ(sh("git init -q " + shell_word(folder) + " && git -C " + shell_word(folder) +
               " remote add origin " + shell_word(url)),
            0);
}

TEST(ResolveGithubRepo, ReadsTheOriginRemoteOfRealClones) {
  FakeTools tools;
  TempDir root;
  // An empty `name` means the address must be refused.
  struct Case {
    std::string url;
    std::optional<std::string> name;
  };
  // Host names are lowercased, but owner and repository keep their case. A port is kept for https
  // unless it is 443 and dropped for ssh, where it says nothing about the web address: 8443 stays
  // in "ghe.example.com:8443/acme/tools", 2222 disappears. On github.com the host itself is left
  // out of the name.
  const std::vector<Case> cases = {
      {"https://github.com/acme/tools.git", "acme/tools"},
      {"https://github.com/Acme/Tools", "Acme/Tools"},
      {"git@github.com:acme/tools.git", "acme/tools"},
      {"ssh://git@github.com/acme/tools", "acme/tools"},
      {"https://github.com/acme/my.repo", std::nullopt},
      {"https://github.com/acme/my.repo.git", std::nullopt},
      {"https://github.com/acme/tools/", std::nullopt},
      {"https://github.com/acme", std::nullopt},
      // Any host: GitHub Enterprise keeps its host (and an https port) before the name.
      {"https://ghe.example.com/acme/tools.git", "ghe.example.com/acme/tools"},
      {"https://GHE.Example.com:8443/acme/tools", "ghe.example.com:8443/acme/tools"},
      {"git@ghe.example.com:acme/tools.git", "ghe.example.com/acme/tools"},
      {"ssh://git@ghe.example.com:2222/acme/tools.git", "ghe.example.com/acme/tools"},
      {"https://user@ghe.example.com/acme/tools", "ghe.example.com/acme/tools"},
      {"ssh://git@ssh.github.com:443/acme/tools.git", "acme/tools"},
      {"https://github.com:443/acme/tools", "acme/tools"},
      // The host is the whole host: none of these is github.com.
      {"https://evilgithub.com/acme/widgets.git", "evilgithub.com/acme/widgets"},
      {"https://github.com.evil.example/acme/widgets", "github.com.evil.example/acme/widgets"},
      {"git@evilgithub.com:acme/widgets.git", "evilgithub.com/acme/widgets"},
      {"https://evil.example/github.com/acme/widgets", std::nullopt},
      {"https://evil.example/x?github.com/acme/widgets", std::nullopt},
      {"/srv/git/github.com/acme/widgets.git", std::nullopt},
      {"https://ghe.example.com/acme/tools/extra", std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Each case gets a folder of its own, since adding `origin` a second time to the same clone
    // would fail.
    const std::string folder = root.file("clone" + std::to_string(i));
    make_clone(folder, c.url);
    auto resolved = resolve_github_repo(folder);
    if (c.name) {
      ASSERT_TRUE(resolved.ok()) << c.url << ": " << resolved.error();
      EXPECT_EQ(*resolved, *c.name) << c.url;
    } else {
      ASSERT_FALSE(resolved.ok()) << c.url << " gave " << *resolved;
      EXPECT_EQ(resolved.error(), "This clone's origin remote is not on GitHub: " + c.url);
    }
    // Parsing the bare address must agree with resolving the clone, for accepted and refused
    // addresses alike.
    EXPECT_EQ(parse_github_remote(c.url), c.name) << c.url;
  }
}

TEST(ResolveGithubRepo, FolderNamesWithShellCharacters) {
  FakeTools tools;
  TempDir root;
  // If a name reached the shell unquoted, the first would break the command at its apostrophe and
  // the second would run `touch` and leave a file behind.
  for (const std::string name : {"it's a repo", "$(touch pwned); `x`"}) {
    const std::string folder = root.file(name);
    make_clone(folder, "git@github.com:acme/quoted.git");
    auto resolved = resolve_github_repo(folder);
    ASSERT_TRUE(resolved.ok()) << name << ": " << resolved.error();
    EXPECT_EQ(*resolved, "acme/quoted");
  }
  // The path is relative, so this looks in the test's working folder, where a `touch` run by the
  // shell would have put the file.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(ResolveGithubRepo, NotAClone) {
  FakeTools tools;
  TempDir plain;
  auto resolved = resolve_github_repo(plain.path());
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error(), "This folder is not a Git repository");

  TempDir no_origin;
  // A repository without any remote, to tell this case apart from a folder that is no repository
  // at all.
  ASSERT_EQ(sh("git init -q " + shell_word(no_origin.path())), 0);
  auto without = resolve_github_repo(no_origin.path());
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error(), "This clone has no origin remote");

  // A missing folder and a plain file are told apart from a folder without git, so each mistake
  // gets its own message with the path in it.
  EXPECT_EQ(resolve_github_repo(plain.file("gone")).error(),
            "This folder does not exist: " + plain.file("gone"));
  write_file(plain.file("notes.txt"), "x");
  EXPECT_EQ(resolve_github_repo(plain.file("notes.txt")).error(),
            "This is a file, not a folder: " + plain.file("notes.txt"));
}

// Only a lone "~" or a leading "~/" stands for HOME, and surrounding whitespace is trimmed first.
// "~other" would be another user's home and stays as typed, as does a tilde further inside the
// path.
TEST(ExpandUserPath, TakesALeadingTildeAsTheHomeFolder) {
  ScopedEnv home("HOME", "/home/me");
  struct Case {
    const char* typed;
    const char* expanded;
  } cases[] = {
      {"~", "/home/me"},
      {"~/code/widgets", "/home/me/code/widgets"},
      {"  ~/code/widgets \n", "/home/me/code/widgets"},
      {"~other/code", "~other/code"},
      {"/srv/~/x", "/srv/~/x"},
      {"code/~", "code/~"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_user_path(c.typed), c.expanded) << c.typed;
}

TEST(ParseGithubRemote, HugeUrlIsRejectedWithoutCrashing) {
  // An owner of 300,000 characters must simply give no name, while an owner of 39 characters with
  // a repository name of 100 must still be read in full.
  const std::string url = "https://github.com/" + std::string(300000, 'a') + "/tools";
  EXPECT_EQ(parse_github_remote(url), std::nullopt);
  EXPECT_EQ(parse_github_remote("https://github.com/" + std::string(39, 'a') + "/" +
                                std::string(100, 'b') + ".git"),
            std::string(39, 'a') + "/" + std::string(100, 'b'));
}

TEST(ResolveGithubRepo, GitThatCannotStart) {
  TempDir dir;
  // The folder exists, so the folder check passes, but PATH holds no `git`, and the error comes
  // from starting the program.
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
  // With this rule git replaces the start of the address with the mirror folder whenever it uses
  // the remote, and `git remote get-url` prints the replaced form. Only the address as configured
  // still leads to "acme/tools".
  ASSERT_EQ(sh("git -C " + shell_word(folder) + " config url." + shell_word(root.file("mirror/")) +
               ".insteadOf https://github.com/"),
            0);
  auto resolved = resolve_github_repo(folder);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(*resolved, "acme/tools");
}

}  // namespace
}  // namespace ovelo

namespace ovelo {
namespace {

using namespace ovelo::testing;

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// A clone whose pull request (#5, on main) changes files of every kind of name in one commit
// made in the clone itself; main moves on afterwards, which must not change the diff.
TEST(CommitDiff, LinesOfTheReviewedCommitWhateverTheFileNames) {
  FakeTools tools;
  TempDir root;
  ScopedEnv gh("FAKE_GH_DIR", root.file("gh"));
  GithubDouble github(root.path(), "acme/tools");
  // These files must be on main before the clone is made, so that the commit below can delete,
  // rename and edit them.
  github.commit_to_main("gone.c", "1\n2\n");
  github.commit_to_main("moved.c", "a\nb\nc\nd\ne\nf\ng\nh\n");
  github.commit_to_main("long.c", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n");
  const std::string clone = root.file("clone");
  github.clone_to(clone);
  const std::string in_clone = "cd " + shell_word(clone) + " && ";
  write_file(clone + "/sp ace.c", "x\n");
  write_file(clone + "/quo\"te.c", "y\nz\n");
  write_file(clone + "/ü.c", "u\n");
  // The explicit length is needed because a string built from the literal alone would end at its
  // first byte, a NUL. Git treats content with a NUL as binary, so the file has no lines to
  // comment on.
  write_file(clone + "/image.bin", std::string("\0\1\2", 3));
  write_file(clone + "/long.c", "1\n2\n3\n4\n5\n6\nsix\n8\n9\n10\n11\n12\n13\n14\nfifteen\n16\n");
  ASSERT_EQ(sh(in_clone + "git rm -q gone.c && git mv moved.c renamed.c && printf 'a\\nb\\nc\\nd\\nE\\nf\\ng\\nh\\n' > renamed.c && "
                          "git add -A && git -c user.name=A -c user.email=a@b commit -q -m change"),
            0);
  // The commit exists only in the clone; it is never pushed, so its content has to be read from
  // there.
  const std::string commit = git_output(clone, "rev-parse HEAD");
  github.commit_to_main("later.c", "later\n");

  auto lines = commentable_lines_at(clone, "acme/tools", 5, commit);
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(lines->files, (std::map<std::string, Ranges>{
                              {"sp ace.c", {{1, 1}}},
                              {"quo\"te.c", {{1, 2}}},
                              {"ü.c", {{1, 1}}},
                              {"renamed.c", {{2, 8}}},
                              {"long.c", {{4, 10}, {12, 16}}},
                          }));
  // The base branch came from GitHub's answer, the commit from the clone.
  EXPECT_EQ(git_output(clone, "rev-parse refs/ovelo/base/5"), git_output(github.bare(), "rev-parse main"));

  // Git would read a value with leading dashes as an option, so anything that isn't a commit id is
  // refused with its own error.
  auto bad = commentable_lines_at(clone, "acme/tools", 5, "--output=x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Not a commit id: --output=x");
  // Forty hex digits are a well-formed id, so this gets past that check and fails because the
  // clone has no such commit.
  auto unknown = commentable_lines_at(clone, "acme/tools", 5, std::string(40, 'e'));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "The reviewed commit " + std::string(40, 'e') + " is not in the clone any more");
}

}  // namespace
}  // namespace ovelo
