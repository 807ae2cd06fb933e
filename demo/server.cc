// kelp-demo-server: a tiny JSON API on 127.0.0.1 to try kelp against. It
// hands out bearer tokens, answers who you are, stores items and has one
// moved address. Everything lives in memory and is gone when it stops.
//
//   kelp-demo-server          listen on a free port
//   kelp-demo-server 8080     listen on port 8080
//
// The first line on standard output is the port number, so scripts can read
// it; one line per request goes to standard error.

#include <httplib.h>

#include <boost/json.hpp>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace json = boost::json;

// Every user name is accepted with this password; the example ships carry it.
constexpr std::string_view kPassword = "swordfish";
constexpr int kTokenLifetime = 3600;  // seconds, as reported to the client

// Tokens and items of this run. The server answers on several threads.
class Store {
 public:
  std::string NewToken(const std::string& user) {
    std::lock_guard lock(mu_);
    std::string token = "demo-" + randomHex(24);
    tokens_[token] = user;
    return token;
  }

  // The user a token was issued to, if it was.
  std::optional<std::string> UserOf(const std::string& token) {
    std::lock_guard lock(mu_);
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
  }

  std::string AddItem(json::object item) {
    std::lock_guard lock(mu_);
    std::string id = "item-" + std::to_string(++last_id_);
    item["id"] = id;
    items_[id] = std::move(item);
    return id;
  }

  std::optional<json::object> Item(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::string randomHex(int n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::uniform_int_distribution<int> digit(0, 15);
    std::string s;
    for (int i = 0; i < n; ++i) s += kDigits[digit(rng_)];
    return s;
  }

  std::mutex mu_;
  std::mt19937_64 rng_{std::random_device{}()};
  std::map<std::string, std::string> tokens_;
  std::map<std::string, json::object> items_;
  int last_id_ = 0;
};

void sendJson(httplib::Response& res, int status, const json::value& v) {
  res.status = status;
  res.set_content(json::serialize(v), "application/json");
}

void sendError(httplib::Response& res, int status, std::string_view message) {
  sendJson(res, status, json::object{{"error", message}});
}

// The body as a JSON object, or nullopt (and a 400 answer already set).
std::optional<json::object> objectBody(const httplib::Request& req, httplib::Response& res) {
  std::error_code ec;
  json::value v = json::parse(req.body, ec);
  if (ec || !v.is_object()) {
    sendError(res, 400, "the body must be a JSON object");
    return std::nullopt;
  }
  return v.as_object();
}

// The user behind "Authorization: Bearer <token>", or nullopt (and a 401
// answer already set).
std::optional<std::string> authorize(Store& store, const httplib::Request& req,
                                     httplib::Response& res) {
  static constexpr std::string_view kScheme = "Bearer ";
  std::string auth = req.get_header_value("Authorization");
  if (auth.compare(0, kScheme.size(), kScheme) == 0) {
    if (auto user = store.UserOf(auth.substr(kScheme.size()))) return user;
  }
  res.set_header("WWW-Authenticate", "Bearer");
  sendError(res, 401, "missing or unknown bearer token; POST /login first");
  return std::nullopt;
}

json::object userRecord(const std::string& user) {
  return json::object{{"user", user}, {"greeting", "Ahoy, " + user + "!"}};
}

void addRoutes(httplib::Server& svr, Store& store) {
  svr.Post("/login", [&store](const httplib::Request& req, httplib::Response& res) {
    auto body = objectBody(req, res);
    if (!body) return;
    const json::value* user = body->if_contains("user");
    const json::value* password = body->if_contains("password");
    if (!user || !user->is_string() || user->as_string().empty() || !password ||
        !password->is_string() || password->as_string() != kPassword) {
      sendError(res, 401, "unknown user or wrong password");
      return;
    }
    sendJson(res, 200,
             json::object{{"access_token", store.NewToken(std::string(user->as_string()))},
                          {"token_type", "bearer"},
                          {"expires_in", kTokenLifetime}});
  });

  svr.Get("/me", [&store](const httplib::Request& req, httplib::Response& res) {
    if (auto user = authorize(store, req, res)) sendJson(res, 200, userRecord(*user));
  });

  // The old address of /me, kept as a permanent redirect.
  svr.Get("/old-me",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/me", 301); });

  svr.Post("/items", [&store](const httplib::Request& req, httplib::Response& res) {
    auto user = authorize(store, req, res);
    if (!user) return;
    auto body = objectBody(req, res);
    if (!body) return;
    json::object item = std::move(*body);
    item["owner"] = *user;
    std::string id = store.AddItem(item);
    sendJson(res, 201, *store.Item(id));
  });

  svr.Get(R"(/items/([^/]+))", [&store](const httplib::Request& req, httplib::Response& res) {
    if (!authorize(store, req, res)) return;
    if (auto item = store.Item(req.matches[1])) {
      sendJson(res, 200, *item);
    } else {
      sendError(res, 404, "no such item");
    }
  });

  svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    (void)std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
  });
}

// Port from the command line: 0 (any free port) when absent.
std::optional<int> parsePort(int argc, char** argv) {
  if (argc == 1) return 0;
  if (argc != 2) return std::nullopt;
  std::string_view s = argv[1];
  int port = -1;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  if (ec != std::errc() || end != s.data() + s.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<int> port = parsePort(argc, argv);
  if (!port) {
    std::cerr << "usage: " << argv[0] << " [PORT]\n"
              << "Serves the kelp demo API on 127.0.0.1 (a free port when PORT is absent or 0)\n"
              << "and prints the port on the first line of standard output.\n";
    return 2;
  }

  Store store;
  httplib::Server svr;
  addRoutes(svr, store);

  static constexpr const char* kHost = "127.0.0.1";
  if (*port == 0) {
    *port = svr.bind_to_any_port(kHost);
  } else if (!svr.bind_to_port(kHost, *port)) {
    *port = -1;
  }
  if (*port < 0) {
    std::cerr << argv[0] << ": cannot listen on " << kHost << "\n";
    return 1;
  }
  std::cout << *port << std::endl;  // flushed: a script is waiting for it
  return svr.listen_after_bind() ? 0 : 1;
}
