/*
 * Answers HTTP requests from a table of handlers keyed by path and keeps a copy of each request.
 * One lambda serves the six registered methods on cpp-httplib's threads, while the test calls On
 * and Requests from its own, so one mutex guards both the table and the log. The constructor binds
 * the port before it starts the listening thread; the destructor stops the listener and then joins
 * that thread.
 */
#include "tests/e2e/server.h"

#include <httplib.h>
#include <strings.h>

#include <thread>

namespace kelp::e2e {

std::string Seen::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

size_t Seen::HeaderCount(const std::string& name) const {
  size_t n = 0;
  for (const auto& [k, v] : headers) n += strcasecmp(k.c_str(), name.c_str()) == 0;
  return n;
}

struct Server::Impl {
  httplib::Server http;
  std::thread thread;
  mutable std::mutex mu;
  std::map<std::string, Handler> routes;
  std::vector<Seen> seen;
};

Server::Server() : impl_(std::make_unique<Impl>()) {
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    Seen s;
    s.method = req.method;
    s.path = req.target;
    for (const auto& [k, v] : req.headers) s.headers.emplace(k, v);
    s.body = req.body;
    Handler h;
    {
      // The handler is copied out and runs after the lock is released, so it may call On or
      // Requests itself without deadlock, and a slow one does not keep others waiting for the
      // mutex.
      std::lock_guard<std::mutex> lock(impl_->mu);
      impl_->seen.push_back(s);
      // Looked up without the query, though s.path keeps it: /a?x=1 is answered by the route /a.
      auto it = impl_->routes.find(req.path);
      if (it != impl_->routes.end()) h = it->second;
    }
    Reply r = h ? h(s) : Reply{404, "{\"error\":\"no route\"}"};
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    if (r.trickle_ms == 0) {
      res.set_content(r.body, r.content_type);
      return;
    }
    // Rounded up so that ten pieces always cover the body: 25 bytes give a piece of 3, sent as
    // eight full pieces and a last one of 1.
    const size_t piece = (r.body.size() + 9) / 10;
    res.set_content_provider(r.body.size(), r.content_type,
                             [body = r.body, piece, pause = r.trickle_ms / 10](
                                 size_t offset, size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                               return sink.write(body.data() + offset,
                                                 std::min(piece, body.size() - offset));
                             });
  };
  const char* pattern = R"(/.*)";
  impl_->http.Get(pattern, serve);
  impl_->http.Post(pattern, serve);
  impl_->http.Put(pattern, serve);
  impl_->http.Patch(pattern, serve);
  impl_->http.Delete(pattern, serve);
  impl_->http.Options(pattern, serve);
  port_ = impl_->http.bind_to_any_port("127.0.0.1");
  // Connections queue on the bound socket until the thread starts accepting.
  impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
}

Server::~Server() {
  impl_->http.stop();
  impl_->thread.join();
}

void Server::On(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes[path] = std::move(handler);
}

void Server::On(const std::string& path, Reply reply) {
  On(path, [reply](const Seen&) { return reply; });
}

std::string Server::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Seen> Server::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->seen;
}

}  // namespace kelp::e2e
