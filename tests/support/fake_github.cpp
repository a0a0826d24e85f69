/*
 * Serves GitHub answers over HTTPS from repositories held in memory. The constructor makes the
 * certificate, binds a port and starts a listening thread; one handler records each GET, POST,
 * PUT, PATCH or DELETE and picks its reply: the failure set by the test, a 401 when there is no
 * authorization header, or what the GraphQL or REST side finds. The test's setters and the handler
 * meet in repos_, requests_ and failure_, guarded by mutex_, so answers can change between
 * requests. The answering functions take no lock themselves and rely on the handler holding it.
 */
#include "support/fake_github.h"

#include <httplib.h>

#include <regex>
#include <thread>

#include "support/fixtures.h"

namespace ovelo::testing {

using nlohmann::json;

// Defined here so that the header needs no httplib. The unique_ptr to it is destroyed in this file
// too, where the type is complete.
struct FakeGithub::Server {
  Server(const std::string& cert, const std::string& key) : http(cert.c_str(), key.c_str()) {}
  httplib::SSLServer http;
  std::thread thread;
};

namespace {

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

json graphql_error(const std::string& message) {
  return {{"type", "NOT_FOUND"}, {"message", message}};
}

}  // namespace

FakeGithub::FakeGithub(const std::string& folder) : folder_(folder) {
  const std::string cert = folder + "/github-cert.pem";
  const std::string key = folder + "/github-key.pem";
  // When openssl fails, server_ stays null and port_ stays 0, so running() is false and no
  // exception is thrown; a test has to check running() itself.
  if (sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
         "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
         shell_word(key) + " -out " + shell_word(cert) + " >/dev/null 2>&1") != 0)
    return;
  server_ = std::make_unique<Server>(cert, key);
  if (!server_->http.is_valid()) return;
  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    request.path = in.path;
    request.target = in.target;
    // Header names compare without regard to case in HTTP; lowering them lets the lookup of
    // "authorization" below, and those in tests, use one spelling.
    for (const auto& [name, value] : in.headers) request.headers[lower(name)] = value;
    request.body = in.body;
    // With exceptions turned off, a body that is not JSON, such as the empty one of a GET, becomes
    // a discarded value. That is no object, which is what the answer functions test for.
    request.json = json::parse(in.body, nullptr, false);
    Answer reply;
    {
      // Held until the reply is chosen, so that a setter cannot change a repository halfway
      // through an answer. Recording comes first: refused and failed requests show up in
      // requests() as well.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      // GitHub answers the rate limit's own endpoint even while the limit is reached.
      if (failure_ && !(failure_->status == 403 && request.path == "/api/v3/rate_limit"))
        reply = *failure_;
      else if (!request.headers.count("authorization"))
        reply = Answer(401, {{"message", "Requires authentication"}});
      else
        reply = answer(request);
    }
    out.status = reply.status;
    for (const auto& [name, value] : reply.headers) out.set_header(name, value);
    // A null body, the default of Answer, is sent as empty content and not as the text "null".
    out.set_content(reply.body.is_null() ? std::string() : reply.body.dump(),
                    "application/json; charset=utf-8");
  };
  server_->http.Get(".*", handle);
  server_->http.Post(".*", handle);
  server_->http.Put(".*", handle);
  server_->http.Patch(".*", handle);
  server_->http.Delete(".*", handle);
  // Bound here and not in the thread, so that the port is known to host() and pr_url() as soon as
  // the constructor returns.
  const int port = server_->http.bind_to_any_port("127.0.0.1");
  if (port <= 0) return;
  port_ = port;
  server_->thread = std::thread([this] { server_->http.listen_after_bind(); });
}

FakeGithub::~FakeGithub() {
  if (!server_) return;
  // stop() makes listen_after_bind return, which lets the join finish. Destroying a thread that is
  // still joinable would end the program. The thread was never started if the certificate was
  // invalid or binding failed, hence the check.
  server_->http.stop();
  if (server_->thread.joinable()) server_->thread.join();
}

std::string FakeGithub::pr_url(const std::string& owner_name, int64_t number) const {
  return "https://" + host() + "/" + owner_name + "/pull/" + std::to_string(number);
}

void FakeGithub::add_pull_request(const std::string& owner_name, PullRequest pr,
                                  bool requested) {
  std::lock_guard lock(mutex_);
  Repository& repo = repos_[owner_name];
  // The number is read here before the next line moves `pr` away. Adding the same number again
  // replaces both the pull request and its flag.
  repo.requested[pr.number] = requested;
  repo.prs[pr.number] = std::move(pr);
}

void FakeGithub::set_requested(const std::string& owner_name, int64_t number, bool requested) {
  std::lock_guard lock(mutex_);
  // The flag is kept apart from the pull request; the search walks `prs`, so a flag without a pull
  // request finds nothing.
  repos_[owner_name].requested[number] = requested;
}

void FakeGithub::set_state(const std::string& owner_name, int64_t number,
                           const std::string& state) {
  std::lock_guard lock(mutex_);
  // Belongs after add_pull_request, which replaces the whole entry and with it the state.
  repos_[owner_name].prs[number].state = state;
}

void FakeGithub::set_default_branch(const std::string& owner_name, const std::string& branch) {
  std::lock_guard lock(mutex_);
  repos_[owner_name].default_branch = branch;
}

void FakeGithub::set_discussion(const std::string& owner_name, int64_t number,
                                json pull_request) {
  std::lock_guard lock(mutex_);
  repos_[owner_name].discussions[number] = std::move(pull_request);
}

void FakeGithub::set_files(const std::string& owner_name, int64_t number, json files,
                           size_t per_page) {
  std::lock_guard lock(mutex_);
  // `per_page` must be at least 1: with 0 each page would be empty and still link to a next one.
  repos_[owner_name].files[number] = {std::move(files), per_page};
}

void FakeGithub::fail_every_request(int status, json body,
                                    std::map<std::string, std::string> headers) {
  std::lock_guard lock(mutex_);
  // Checked before the authorization header, so it also answers requests without a token. A second
  // call replaces the first failure whole.
  failure_ = Answer{status, std::move(body), std::move(headers)};
}

std::vector<FakeGithub::Request> FakeGithub::requests() const {
  // Returns a copy made under the lock, so a test can walk through it while the server goes on
  // recording.
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<json> FakeGithub::graphql() const {
  std::vector<json> bodies;
  // Takes no lock here: requests() does, and mutex_ cannot be locked twice by one thread.
  for (const Request& request : requests())
    if (request.path == "/api/graphql") bodies.push_back(request.json);
  return bodies;
}

std::vector<std::unique_ptr<ScopedEnv>> FakeGithub::gh_environment() const {
  std::vector<std::unique_ptr<ScopedEnv>> env;
  // Each change lasts as long as its ScopedEnv, so the caller must keep the returned vector while
  // gh runs. No name occurs twice, so the order of restoring does not matter.
  auto set = [&](const char* name, std::optional<std::string> value) {
    env.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  };
  set("GH_ENTERPRISE_TOKEN", "fake-enterprise-token");
  set("GH_TOKEN", std::nullopt);
  set("GITHUB_TOKEN", std::nullopt);
  set("GITHUB_ENTERPRISE_TOKEN", std::nullopt);
  set("GH_HOST", std::nullopt);
  set("GH_CONFIG_DIR", folder_ + "/gh-config");
  set("SSL_CERT_FILE", folder_ + "/github-cert.pem");
  set("GH_NO_UPDATE_NOTIFIER", "1");
  set("GH_PROMPT_DISABLED", "1");
  set("NO_COLOR", "1");
  set("GH_PAGER", "cat");
  return env;
}

json FakeGithub::pr_node(const std::string& owner_name, const PullRequest& pr) const {
  // Stays null for a deleted account. Bots get no id or name, and a user without a display name
  // gets "" for it, not null.
  json author = nullptr;
  if (pr.author) {
    author = {{"__typename", pr.bot ? "Bot" : "User"}, {"login", *pr.author}};
    if (!pr.bot) {
      author["id"] = "U_" + *pr.author;
      author["name"] = pr.author_name ? json(*pr.author_name) : json("");
    }
  }
  return {{"__typename", "PullRequest"},
          {"id", "PR_" + std::to_string(pr.number)},
          {"number", pr.number},
          {"title", pr.title},
          {"url", pr_url(owner_name, pr.number)},
          {"author", author},
          {"headRefOid", pr.head},
          {"isDraft", pr.draft},
          {"state", pr.state},
          {"baseRefName", pr.base},
          {"closed", pr.state != "OPEN"}};
}

FakeGithub::Answer FakeGithub::answer(const Request& request) {
  if (request.method == "POST" && request.path == "/api/graphql")
    return answer_graphql(request.json);
  return answer_rest(request);
}

FakeGithub::Answer FakeGithub::answer_graphql(const json& body) {
  // Also catches the discarded value of a body that was not JSON.
  if (!body.is_object() || !body.contains("query") || !body["query"].is_string())
    return {400, {{"message", "Problems parsing JSON"}}};
  const std::string query = body["query"].get<std::string>();
  const json variables = body.value("variables", json::object());

  // The review-request search: "<search> repo:<owner>/<name> state:open type:pr".
  if (query.find("search(") != std::string::npos) {
    const std::string q = variables.value("q", "");
    // Only the repository is taken from the search text: "repo:acme/app state:open" gives
    // "acme/app". State and review request are judged from the stored data below, and the other
    // terms are ignored.
    static const std::regex repo_term(R"(repo:(\S+))");
    std::smatch match;
    std::vector<json> found;
    if (std::regex_search(q, match, repo_term)) {
      const std::string owner_name = match[1].str();
      auto repo = repos_.find(owner_name);
      if (repo != repos_.end()) {
        // Newest first, as GitHub sorts a search by default.
        for (auto it = repo->second.prs.rbegin(); it != repo->second.prs.rend(); ++it) {
          if (it->second.state == "OPEN" && repo->second.requested[it->first])
            found.push_back(pr_node(owner_name, it->second));
        }
      }
    }
    // The cursor is the offset of the next result as text. With 5 results and a limit of 2, the
    // pages end at "2", "4" and "5", and hasNextPage turns false at 5.
    const size_t limit = variables.value("limit", 30);
    size_t start = 0;
    if (variables.contains("endCursor") && variables["endCursor"].is_string())
      start = std::stoul(variables["endCursor"].get<std::string>());
    json nodes = json::array();
    for (size_t i = start; i < found.size() && i < start + limit; ++i) nodes.push_back(found[i]);
    const size_t end = start + nodes.size();
    return {200,
            {{"data",
              {{"search",
                {{"issueCount", found.size()},
                 {"nodes", nodes},
                 {"pageInfo",
                  {{"hasNextPage", end < found.size()}, {"endCursor", std::to_string(end)}}}}}}}}};
  }

  // Questions about one repository.
  if (query.find("repository(") != std::string::npos) {
    const std::string owner = variables.value("owner", "");
    // The repository name is accepted under either variable, `repo` first.
    const std::string name = variables.contains("repo") ? variables.value("repo", "")
                                                         : variables.value("name", "");
    const std::string owner_name = owner + "/" + name;
    auto repo = repos_.find(owner_name);
    if (repo == repos_.end())
      return {200,
              {{"data", {{"repository", nullptr}}},
               {"errors",
                {graphql_error("Could not resolve to a Repository with the name '" + owner_name +
                               "'.")}}}};
    json repository = {{"id", "R_" + owner_name},
                       {"name", name},
                       {"owner", {{"login", owner}}},
                       {"defaultBranchRef", {{"name", repo->second.default_branch}}}};
    json errors = json::array();
    // An unknown number gives null in its field and an entry in `errors`, so the other fields of
    // the same query still get their data.
    auto pr_field = [&](int64_t number) -> json {
      auto pr = repo->second.prs.find(number);
      if (pr == repo->second.prs.end()) {
        errors.push_back(graphql_error("Could not resolve to a PullRequest with the number of " +
                                       std::to_string(number) + "."));
        return nullptr;
      }
      return pr_node(owner_name, pr->second);
    };
    // A pull request's description, comments and reviews, asked with `$number: Int!`.
    if (query.find("reviews(") != std::string::npos && variables.contains("number")) {
      // The string "7" is refused here; the refusal comes with status 200, as GraphQL reports
      // errors in the body.
      if (!variables["number"].is_number_integer())
        return {200,
                {{"errors", {graphql_error("Variable $number of type Int! was provided invalid "
                                           "value")}}}};
      const int64_t number = variables["number"].get<int64_t>();
      // A stored discussion is sent as it is, even if that pull request was never added. Without
      // one the plain node is the answer, which has no comments or reviews.
      auto found = repo->second.discussions.find(number);
      if (found == repo->second.discussions.end()) {
        repository["pullRequest"] = pr_field(number);
      } else {
        repository["pullRequest"] = found->second;
      }
    }
    if (variables.contains("pr_number") && variables["pr_number"].is_number_integer())
      repository["pullRequest"] = pr_field(variables["pr_number"].get<int64_t>());
    // Answers several pull requests in one query: "pr7: pullRequest(number: 7)" fills the field
    // "pr7". Only literal digits match, so a number passed as a variable is left to the branches
    // above.
    static const std::regex aliased(R"((\w+)\s*:\s*pullRequest\(number:\s*(\d+)\))");
    for (std::sregex_iterator it(query.begin(), query.end(), aliased), end; it != end; ++it)
      repository[(*it)[1].str()] = pr_field(std::stoll((*it)[2].str()));
    json answer = {{"data", {{"repository", repository}}}};
    // GraphQL wants the key absent when there are no errors.
    if (!errors.empty()) answer["errors"] = errors;
    return {200, answer};
  }
  return {200, {{"errors", {graphql_error("The fake GitHub does not answer this query")}}}};
}

FakeGithub::Answer FakeGithub::answer_rest(const Request& request) {
  static const std::regex files(R"(^/api/v3/repos/([^/]+/[^/]+)/pulls/(\d+)/files$)");
  static const std::regex reviews(R"(^/api/v3/repos/([^/]+/[^/]+)/pulls/(\d+)/reviews$)");
  std::smatch match;
  if (request.method == "GET" && std::regex_match(request.path, match, files)) {
    auto repo = repos_.find(match[1].str());
    const int64_t number = std::stoll(match[2].str());
    if (repo == repos_.end() || !repo->second.files.count(number))
      return {404, {{"message", "Not Found"}}};
    const auto& [all, per_page] = repo->second.files.at(number);
    size_t page = 1;
    // The leading ? or & keeps "per_page=100" from being read as a page: "?per_page=100&page=2"
    // gives 2. The page size asked for is ignored in favour of the one from set_files.
    static const std::regex page_term(R"([?&]page=(\d+))");
    std::smatch page_match;
    if (std::regex_search(request.target, page_match, page_term))
      page = std::stoul(page_match[1].str());
    json slice = json::array();
    // Pages count from 1. With 5 files and 2 a page, page 2 holds files 2 and 3 and links to page
    // 3, as 4 < 5; page 3 holds file 4 and has no link.
    for (size_t i = (page - 1) * per_page; i < all.size() && i < page * per_page; ++i)
      slice.push_back(all[i]);
    Answer reply{200, slice, {}};
    if (page * per_page < all.size())
      reply.headers["Link"] = "<https://" + host() + request.path + "?page=" +
                              std::to_string(page + 1) + ">; rel=\"next\"";
    return reply;
  }
  if (request.method == "POST" && std::regex_match(request.path, match, reviews)) {
    // Only the body's being an object is checked; a test looks up what was posted through
    // requests().
    if (!request.json.is_object()) return {400, {{"message", "Problems parsing JSON"}}};
    const std::string number = match[2].str();
    return {200,
            {{"id", 7},
             {"state", "COMMENTED"},
             {"html_url", "https://" + host() + "/" + match[1].str() + "/pull/" + number +
                              "#pullrequestreview-7"}}};
  }
  if (request.method == "GET" && request.path == "/api/v3/rate_limit") {
    // Reports the limit as used up, to go with a 403 set through fail_every_request, which spares
    // this path.
    const json limit = {{"limit", 5000}, {"remaining", 0}, {"reset", 4102444800}, {"used", 5000}};
    return {200, {{"resources", {{"core", limit}, {"graphql", limit}}}, {"rate", limit}}};
  }
  return {404, {{"message", "Not Found"}, {"documentation_url", "https://docs.github.com/rest"}}};
}

}  // namespace ovelo::testing
