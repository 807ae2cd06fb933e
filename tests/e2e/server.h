// A local HTTP server for whole-program tests: cpp-httplib on 127.0.0.1 and
// a port the system picks, run on its own thread for the life of the object.
#ifndef KELP_TESTS_E2E_SERVER_H_
#define KELP_TESTS_E2E_SERVER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelp::e2e {

// What the server saw of one request.
struct Seen {
  std::string method;
  std::string path;                                 // with the query
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  // The value of the first header called `name` (any letter case), or "".
  std::string Header(const std::string& name) const;
  size_t HeaderCount(const std::string& name) const;
};

// The answer a handler gives.
struct Reply {
  Reply(int s = 200, std::string b = "", std::string type = "application/json")
      : status(s), body(std::move(b)), content_type(std::move(type)) {}
  int status;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body goes out in ten pieces spread over this many
  // milliseconds, with its length announced.
  int trickle_ms = 0;
};

class Server {
 public:
  using Handler = std::function<Reply(const Seen&)>;
  Server();
  ~Server();

  // Answers every method on `path` with `handler`.
  void On(const std::string& path, Handler handler);
  // Answers every method on `path` with `reply`.
  void On(const std::string& path, Reply reply);

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path
  std::string Url(const std::string& path = "") const;
  // Every request seen so far, in order of arrival.
  std::vector<Seen> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace kelp::e2e

#endif  // KELP_TESTS_E2E_SERVER_H_
