// Every URL the server answers, as a table of routes: each names the query
// parameters it takes, so an unknown or repeated one is a 400 rather than
// silently ignored, and the page and the API share one view function.
#include "runner/serve/site.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <set>

#include "runner/serve/api.hpp"
#include "runner/serve/pages.hpp"

namespace ixo::serve {

// A hit needs the same version as well as the same key. An entry of an older version counts as a
// miss and stays until keep() replaces it or it is dropped as the oldest. The response is copied
// out under the lock, so the caller holds nothing another thread could erase.
std::optional<Response> ResponseCache::find(const std::string& key, const std::string& version) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || found->second.version != version) return std::nullopt;
  return found->second.response;
}

void ResponseCache::keep(const std::string& key, const std::string& version,
                         const Response& response) {
  // With a capacity of zero the loop below would find 0 >= 0 and take the front of an empty list,
  // so this return has to come first.
  if (capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  // A key already held is taken out of both containers and put back as the newest. find() does not
  // touch the order, so age counts from the last keep(), not from the last read.
  if (const auto found = entries_.find(key); found != entries_.end()) {
    oldest_first_.erase(found->second.age);
    entries_.erase(found);
  }
  while (entries_.size() >= capacity_) {
    // The map entry goes first, because its key is read from the list's front, which pop_front()
    // then destroys.
    entries_.erase(oldest_first_.front());
    oldest_first_.pop_front();
  }
  oldest_first_.push_back(key);
  // The entry holds its own place in the list, so replacing it needs no search. List iterators
  // stay valid while other elements come and go.
  entries_.emplace(key, Entry{version, response, std::prev(oldest_first_.end())});
}

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";

// The query values a route was given, each at most once.
class Query {
 public:
  // Nothing is returned for a name not given, and an empty string for one given without a value;
  // several routes tell the two apart.
  std::optional<std::string> get(const std::string& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? std::nullopt : std::optional(found->second);
  }
  std::map<std::string, std::string> values_;
};

Problem bad_request(std::string message) { return {400, "bad request", std::move(message), {}}; }

// Stops at the first name the route does not take or the first one repeated. The allowed names
// come from a sorted set, so the message lists them alphabetically.
Viewed<Query> read_query(const Request& request, const std::set<std::string>& allowed) {
  Query query;
  for (const auto& [name, value] : request.query) {
    if (!allowed.contains(name)) {
      std::string names;
      for (const std::string& a : allowed) names += (names.empty() ? "" : ", ") + a;
      return std::unexpected(bad_request(fmt::format(
          "unknown parameter \"{}\" (this page takes: {})", name, names.empty() ? "none" : names)));
    }
    // emplace() leaves an existing value alone and reports false, which is how a repeat such as
    // a=x&a=y is noticed.
    if (!query.values_.emplace(name, value).second) {
      return std::unexpected(bad_request(fmt::format("parameter \"{}\" given twice", name)));
    }
  }
  return query;
}

Viewed<bench::Metric> read_metric(const Query& query) {
  const auto name = query.get("metric");
  // An absent metric means the runtime, the same default under which the link builders leave the
  // parameter out. A name that is given but unknown is a 400, not the default.
  if (!name) return bench::Metric::Runtime;
  if (const auto metric = bench::metric_named(*name)) return *metric;
  return std::unexpected(bad_request(
      fmt::format("metric \"{}\" is not a metric (one of {})", *name, bench::metric_names())));
}

Viewed<std::size_t> read_count(const Query& query, const std::string& name, std::size_t fallback,
                               std::size_t least, std::size_t most) {
  const auto text = query.get(name);
  if (!text) return fallback;
  std::size_t value = 0;
  // from_chars skips no spaces and takes no plus sign, and for an unsigned type no minus either.
  // The end must also be the end of the text: "12x" parses as 12 but stops early and is refused,
  // as are an empty value and one too large for size_t.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc{} || end != text->data() + text->size() || value < least || value > most) {
    return std::unexpected(bad_request(
        fmt::format("{}={}: must be a whole number from {} to {}", name, *text, least, most)));
  }
  return value;
}

Viewed<std::string> read_label(const Query& query, const std::string& name) {
  const auto value = query.get(name);
  // An empty label is treated like a missing one, so the view is not asked about a label without a
  // name.
  if (!value || value->empty()) {
    return std::unexpected(bad_request(fmt::format("parameter \"{}\" (a label) is needed", name)));
  }
  return *value;
}

// A view's answer as a page or as JSON.
template <typename View>
Response answer(const Viewed<View>& view, bool api, std::string (*page)(const View&),
                std::string (*data)(const View&)) {
  // The status comes from the problem, so a view chooses between a 404 and a 503 and this function
  // only picks the format.
  if (!view) {
    const Problem& p = view.error();
    return {p.status, api ? kJson : kHtml, api ? problem_json(p) : problem_page(p)};
  }
  return {200, api ? kJson : kHtml, api ? data(*view) : page(*view)};
}

Response problem(const Problem& p, bool api) {
  return {p.status, api ? kJson : kHtml, api ? problem_json(p) : problem_page(p)};
}

// With takes_name the prefix ends in a slash and the rest of the path is the name; without it the
// path must equal the prefix.
struct Route {
  std::string prefix;  // the path, or its start where a name follows
  bool takes_name;
  std::set<std::string> parameters;
  std::function<Response(results::Store&, const std::string& name, const Query&, bool api,
                         const Judging&)>
      respond;
};

const std::vector<Route>& routes() {
  // Built once, on the first call, and kept until the program ends, so the pointers route_of()
  // returns stay valid. Threads calling it for the first time together wait for the one building
  // it.
  static const std::vector<Route> table = {
      {"/overview",
       false,
       {"baseline", "labels"},
       [](results::Store& store, const std::string&, const Query& q, bool api, const Judging& j) {
         const auto labels = read_count(q, "labels", kOverviewLabels, 1, kMaxLabelsPerPage);
         if (!labels) return problem(labels.error(), api);
         // No baseline lets each machine choose its own, while an empty one is refused, since it
         // would otherwise be looked up as a label.
         const auto baseline = q.get("baseline");
         if (baseline && baseline->empty()) {
           return problem(bad_request("baseline= is empty: give a label, or no baseline"), api);
         }
         auto view = overview(store, {baseline, *labels}, j);
         // The count of open alerts is added here, not in overview(). A failure to get the alerts
         // replaces the whole page, so no page is shown with the count missing.
         if (view && j.alerts != nullptr) {
           const auto alerts = j.alerts->of(store, j);
           if (!alerts) return problem(alerts.error(), api);
           view->open_alerts = open_alerts(*alerts->alerts);
         }
         return answer(view, api, overview_page, overview_json);
       }},
      {"/compare",
       false,
       {"a", "b", "machine", "metric"},
       [](results::Store& store, const std::string&, const Query& q, bool api, const Judging& j) {
         const auto a = read_label(q, "a");
         if (!a) return problem(a.error(), api);
         const auto b = read_label(q, "b");
         if (!b) return problem(b.error(), api);
         const auto metric = read_metric(q);
         if (!metric) return problem(metric.error(), api);
         // The machine is passed on as given, even when empty: an empty name stands for runs whose
         // machine was not recorded, and the links of compare() use it.
         return answer(compare(store, {*a, *b, q.get("machine"), *metric}, j), api, compare_page,
                       compare_json);
       }},
      {"/benchmark/",
       true,
       {"machine", "metric", "limit", "page"},
       [](results::Store& store, const std::string& name, const Query& q, bool api,
          const Judging& j) {
         const auto metric = read_metric(q);
         if (!metric) return problem(metric.error(), api);
         // The default comes from BenchmarkQuery itself, which benchmark_href() also compares
         // with, so a link without a limit leads to the same page size.
         const auto limit = read_count(q, "limit", BenchmarkQuery{}.limit, 1, kMaxLabelsPerPage);
         if (!limit) return problem(limit.error(), api);
         const auto page = read_count(q, "page", 0, 0, 1'000'000);
         if (!page) return problem(page.error(), api);
         return answer(benchmark(store, {name, q.get("machine"), *metric, *limit, *page}, j), api,
                       benchmark_page, benchmark_json);
       }},
      {"/alerts",
       false,
       {"machine", "metric"},
       [](results::Store& store, const std::string&, const Query& q, bool api, const Judging& j) {
         // Left empty when no metric is named. read_metric() would answer with the runtime then,
         // and the view could not tell that from a request for the runtime.
         std::optional<bench::Metric> metric;
         if (q.get("metric")) {
           const auto named = read_metric(q);
           if (!named) return problem(named.error(), api);
           metric = *named;
         }
         return answer(alerts(store, {q.get("machine"), metric}, j), api, alerts_page,
                       alerts_json);
       }},
      {"/session/",
       true,
       {},
       [](results::Store& store, const std::string& name, const Query&, bool api, const Judging&) {
         std::int64_t id = 0;
         // The whole name must be a number: "12a" is refused for its tail, "-3" parses but is
         // below 1, and a number beyond 64 bits is an error.
         const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
         if (error != std::errc{} || end != name.data() + name.size() || id < 1) {
           return problem(
               bad_request(fmt::format("session \"{}\": a session is a number from 1", name)), api);
         }
         return answer(session(store, id), api, session_page, session_json);
       }},
  };
  return table;
}

// An entry with an empty second value is a pattern with placeholders such as LABEL, which has no
// address of its own to link to.
Problem unknown_path(const std::string& path) {
  return {404,
          "not found",
          fmt::format("nothing is at \"{}\"; the server answers these:", path),
          {{"/[?baseline=LABEL][&labels=N] (machines, labels and the newest verdicts)", "/"},
           {"/compare?a=LABEL&b=LABEL[&machine=M][&metric=NAME]", ""},
           {"/benchmark/NAME[?machine=M][&metric=NAME][&limit=N][&page=P]", ""},
           {"/session/ID", ""},
           {"/alerts[?machine=M][&metric=NAME] (the steps of every series, newest first)",
            "/alerts"},
           {"/api (the same as JSON)", "/api"}}};
}

// The parameters are sorted, so ?a=x&b=y and ?b=y&a=x share one answer. The path still has its
// /api, which keeps the JSON apart from the page. Names and values are already decoded and may
// contain & or =, so control characters separate them.
std::string cache_key(const Request& request) {
  std::vector<std::pair<std::string, std::string>> sorted = request.query;
  std::sort(sorted.begin(), sorted.end());
  std::string key = request.path;
  for (const auto& [name, value] : sorted) {
    key += '\x1f' + name + '\x1e' + value;
  }
  return key;
}

// What /api answers itself: the list of what it serves.
Response api_index(const Request& request) {
  if (!request.query.empty()) return problem(bad_request("/api takes no parameters"), true);
  return {200, kJson, index_json()};
}

// A request once routed: its route, the name its path gives the route, and
// its query values checked against the route's parameters.
struct Routed {
  const Route* route;
  std::string name;
  Query query;
  bool api;
};

// The route of `path` (the request's, without its /api), if one answers it.
const Route* route_of(const std::string& path) {
  for (const Route& r : routes()) {
    // A bare "/benchmark/" matches nothing, since a name has to follow the prefix.
    if (r.takes_name ? path.starts_with(r.prefix) && path.size() > r.prefix.size()
                     : path == r.prefix) {
      return &r;
    }
  }
  return nullptr;
}

Viewed<Routed> route_request(const Request& request, const std::string& path, bool api) {
  const Route* route = route_of(path);
  // The message quotes the path as the client sent it, while `path` has lost its /api or become
  // /overview.
  if (route == nullptr) return std::unexpected(unknown_path(request.path));
  auto query = read_query(request, route->parameters);
  if (!query) return std::unexpected(query.error());
  return Routed{route, route->takes_name ? path.substr(route->prefix.size()) : "",
                std::move(*query), api};
}

Response database_unavailable(const std::string& message, bool api) {
  return problem({503, "database unavailable", message, {}}, api);
}

// The route's answer while the database holds the same runs, computed once
// per version of them. A connection that failed is dropped rather than
// handed to the next request, and its 503 is never kept.
Response answer_from_store(StorePool& pool, ResponseCache& cache, const Judging& judging,
                           const std::string& key, const Routed& routed) {
  // The connection is taken before the cache is looked at, because a cached answer counts only
  // once the database has said which version it holds.
  auto lease = pool.acquire();
  if (!lease) return database_unavailable(lease.error().message, routed.api);
  // The version is read before the answer is computed. If runs arrive in between, the newer answer
  // is kept under the older version and the next request computes it again; read afterwards, an
  // old answer could pass as current.
  const auto version = lease->store().data_version();
  if (!version) {
    lease->discard();
    return database_unavailable(version.error().message, routed.api);
  }
  // Kept by the database's version as this connection read it, and by
  // which database it read: a file put in place of another may hold the
  // same ids.
  const std::string kept_as = std::to_string(lease->generation()) + ":" + *version;
  if (auto cached = cache.find(key, kept_as)) return *cached;
  Response response =
      routed.route->respond(lease->store(), routed.name, routed.query, routed.api, judging);
  if (response.status == 503) {
    lease->discard();
    return response;
  }
  // Problems other than a 503 are kept too. A 404 for an unknown label is answered from the cache
  // until the version changes, and new runs may then make the label known.
  cache.keep(key, kept_as, response);
  return response;
}

}  // namespace

Response Site::handle(const Request& request) {
  std::string path = request.path;
  const bool api = path == "/api" || path.starts_with("/api/");
  // "/api/compare" becomes "/compare" and shares the page's route, while a path like "/apiary" is
  // not taken for the API.
  if (api) path.erase(0, 4);
  if (api && (path.empty() || path == "/")) return api_index(request);
  // The overview page has one address, "/", which is turned into its route name below. "/overview"
  // is therefore a 404 as a page, though "/api/overview" answers with its JSON.
  if (!api && path == "/overview") return problem(unknown_path(request.path), false);
  if (!api && path == "/") path = "/overview";
  const auto routed = route_request(request, path, api);
  if (!routed) return problem(routed.error(), api);
  return answer_from_store(pool_, cache_, judging_, cache_key(request), *routed);
}

}  // namespace ixo::serve
