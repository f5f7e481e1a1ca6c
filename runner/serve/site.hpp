// The server without its sockets: a request (path and query) in, a
// response out. Routing, the checks of every query value, and the cache of
// answers checked against the database's version live here, so the tests
// and the HTTP layer reach the same code.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runner/serve/alerts.hpp"
#include "runner/serve/intervals.hpp"
#include "runner/serve/pool.hpp"
#include "runner/serve/views.hpp"

namespace ixo::serve {

struct Request {
  std::string path;                                        // decoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Answers by URL while the database holds the same runs, at most
// `capacity` of them, the oldest dropped first: a page over a million runs
// is computed once per new run, not once per reader.
class ResponseCache {
 public:
  explicit ResponseCache(std::size_t capacity) : capacity_(capacity) {}
  std::optional<Response> find(const std::string& key, const std::string& version);
  void keep(const std::string& key, const std::string& version, const Response& response);

 private:
  struct Entry {
    std::string version;
    Response response;
    std::list<std::string>::iterator age;
  };
  std::size_t capacity_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::list<std::string> oldest_first_;
};

class Site {
 public:
  // Every page's intervals are kept by the values they were drawn from,
  // whatever the cache of answers holds.
  Site(StorePool& pool, Judging judging, std::size_t cache_entries)
      : pool_(pool), alerts_(pool.db()), judging_(judging), cache_(cache_entries) {
    judging_.bootstraps = &intervals_;
    judging_.alerts = &alerts_;
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;
  Response handle(const Request& request);

 private:
  StorePool& pool_;
  KeptIntervals intervals_;
  KeptAlerts alerts_;
  Judging judging_;
  ResponseCache cache_;
};

}  // namespace ixo::serve
