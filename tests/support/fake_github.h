// A fake GitHub (Enterprise) server for running the real `gh` CLI offline: HTTPS on 127.0.0.1
// with a certificate made by `openssl` when it starts, which gh trusts through SSL_CERT_FILE.
// gh reaches it as the enterprise host "localhost:<port>" (GH_HOST, GH_ENTERPRISE_TOKEN):
// REST under /api/v3/, GraphQL at /api/graphql.
//
// It answers what Ovelo asks through gh: the review-request search (`gh pr list --search`,
// GraphQL PullRequestSearch, in pages of the size gh asks for), the states of pull requests
// (one aliased query), a pull request's base branch and state (`gh pr view`), the default
// branch (`gh repo view`), the files of a pull request in pages linked by `Link` headers, review
// posts, and a pull request's description, comments and reviews. Every request is recorded. A failure set with `fail_every_request` answers
// every request from then on.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ovelo::testing {

class ScopedEnv;

class FakeGithub {
 public:
  struct PullRequest {
    int64_t number = 0;
    std::string title;
    std::optional<std::string> author;  // login; nothing: a deleted account (author null)
    std::optional<std::string> author_name;
    bool bot = false;
    std::string head;  // headRefOid
    bool draft = false;
    std::string state = "OPEN";
    std::string base = "main";
  };
  struct Request {
    std::string method;
    std::string path;    // without the query
    std::string target;  // with it
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    nlohmann::json json;  // the body parsed; a discarded value when it is not JSON
  };

  // Makes the certificate in `folder` and starts serving.
  explicit FakeGithub(const std::string& folder);
  ~FakeGithub();
  FakeGithub(const FakeGithub&) = delete;
  FakeGithub& operator=(const FakeGithub&) = delete;

  bool running() const { return port_ > 0; }
  std::string host() const { return "localhost:" + std::to_string(port_); }
  // The repository as Ovelo names one on this host: "localhost:<port>/<owner/name>".
  std::string repo(const std::string& owner_name) const { return host() + "/" + owner_name; }
  // "https://localhost:<port>/<owner/name>/pull/<number>".
  std::string pr_url(const std::string& owner_name, int64_t number) const;

  // The pull requests of a repository ("owner/name"); those with `requested` are what the
  // review-request search finds.
  void add_pull_request(const std::string& owner_name, PullRequest pr, bool requested = true);
  void set_requested(const std::string& owner_name, int64_t number, bool requested);
  void set_state(const std::string& owner_name, int64_t number, const std::string& state);
  void set_default_branch(const std::string& owner_name, const std::string& branch);
  // The files API's answer for a pull request, `per_page` files a page.
  void set_files(const std::string& owner_name, int64_t number, nlohmann::json files,
                 size_t per_page);
  // What GitHub holds of a pull request's description, comments and reviews: the GraphQL
  // `pullRequest` object a query for them gets (`fetch_pr_discussion`). Its `$number` must come
  // as an integer, as GitHub's Int! requires.
  void set_discussion(const std::string& owner_name, int64_t number, nlohmann::json pull_request);
  // Every request from now on gets this status, body and headers.
  void fail_every_request(int status, nlohmann::json body,
                          std::map<std::string, std::string> headers = {});

  std::vector<Request> requests() const;
  // The GraphQL requests' bodies, in order.
  std::vector<nlohmann::json> graphql() const;

  // The environment gh needs to reach this server and nothing else: its token for the host, the
  // certificate, a configuration folder of its own, no prompts or update checks.
  std::vector<std::unique_ptr<ScopedEnv>> gh_environment() const;

 private:
  struct Repository {
    std::map<int64_t, PullRequest> prs;
    std::map<int64_t, bool> requested;
    std::string default_branch = "main";
    std::map<int64_t, std::pair<nlohmann::json, size_t>> files;
    std::map<int64_t, nlohmann::json> discussions;
  };
  struct Answer {
    Answer(int status = 200, nlohmann::json body = nullptr,
           std::map<std::string, std::string> headers = {})
        : status(status), body(std::move(body)), headers(std::move(headers)) {}
    int status;
    nlohmann::json body;
    std::map<std::string, std::string> headers;
  };
  Answer answer(const Request& request);
  Answer answer_graphql(const nlohmann::json& body);
  Answer answer_rest(const Request& request);
  nlohmann::json pr_node(const std::string& owner_name, const PullRequest& pr) const;

  std::string folder_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Repository> repos_;
  std::vector<Request> requests_;
  std::optional<Answer> failure_;
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace ovelo::testing
