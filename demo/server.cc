// kelp-demo-server: a tiny JSON API on 127.0.0.1 to try kelp against. It
// hands out bearer tokens, answers who you are, stores items and has one
// moved address. Everything lives in memory and is gone when it stops.
//
//   kelp-demo-server                 listen on a free port
//   kelp-demo-server 8080            listen on port 8080
//   kelp-demo-server --ships DIR     and point the ships in DIR at it
//
// The first line on standard output is the port number, so scripts can read
// it; with --ships, the ships' base_url already names the port by then. Each
// request is logged on standard error. Ctrl-C (or SIGTERM) stops it and puts
// the ships' base_url back as it was.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

struct Args {
  int port = 0;  // 0: any free port
  std::string ships;
};

// [--ships DIR] [PORT], or nullopt when the words are not that.
std::optional<Args> parseArgs(int argc, char** argv) {
  Args a;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view w = argv[i];
    if (w == "--ships" && i + 1 < argc) {
      a.ships = argv[++i];
      continue;
    }
    if (w.starts_with("--ships=")) {
      a.ships = w.substr(8);
      continue;
    }
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), a.port);
    if (have_port || w.empty() || ec != std::errc() || end != w.data() + w.size() || a.port < 0 ||
        a.port > 65535) {
      return std::nullopt;
    }
    have_port = true;
  }
  return a;
}

// Why binding 127.0.0.1:port fails, asked of the system directly with the
// server's socket options (the HTTP library only says that it failed).
std::string bindFailure(const char* host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::strerror(errno);
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host, &a.sin_addr);
  std::string reason = "the HTTP library could not set up the socket";
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) reason = std::strerror(errno);
  close(fd);
  return reason;
}

// The ships of a directory whose crew base_url is pointed at this server for
// as long as it runs.
class PointedShips {
 public:
  // Sets base_url in every DIR/**/*.json that has one; returns the ship
  // names, or an error text.
  std::optional<std::string> Point(const std::string& dir, const std::string& url,
                                   std::vector<std::string>* names) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return "no such directory: " + dir;
    url_ = url;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (!it->is_regular_file() || p.extension() != ".json") continue;
      std::string text;
      if (!read(p, &text)) return "cannot read " + p.string();
      std::smatch m;
      if (!std::regex_search(text, m, baseUrl())) continue;
      const std::string old_url = m[2];
      if (!write(p, m.prefix().str() + m[1].str() + url + m[3].str() + m.suffix().str())) {
        return "cannot write " + p.string();
      }
      pointed_.push_back({p, old_url});
      std::string name = fs::relative(p, dir, ec).replace_extension().string();
      names->push_back(name);
    }
    return std::nullopt;
  }

  // Puts each base_url back where it still names this server, so edits
  // made meanwhile stay.
  void Restore() {
    for (const auto& [path, old_url] : pointed_) {
      std::string text;
      std::smatch m;
      if (!read(path, &text) || !std::regex_search(text, m, baseUrl()) || m[2] != url_) continue;
      write(path, m.prefix().str() + m[1].str() + old_url + m[3].str() + m.suffix().str());
    }
  }

 private:
  // "base_url": "..." with the value in group 2.
  static const std::regex& baseUrl() {
    static const std::regex re(R"(("base_url"\s*:\s*")([^"\\]*)("))");
    return re;
  }
  static bool read(const std::filesystem::path& p, std::string* text) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return static_cast<bool>(in);
  }
  static bool write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
  }

  std::string url_;
  std::vector<std::pair<std::filesystem::path, std::string>> pointed_;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<Args> args = parseArgs(argc, argv);
  if (!args) {
    std::cerr << "usage: " << argv[0] << " [--ships DIR] [PORT]\n"
              << "Serves the kelp demo API on 127.0.0.1 (a free port when PORT is absent or 0)\n"
              << "and prints the port on the first line of standard output. With --ships, the\n"
              << "base_url of each ship in DIR names this server until it stops.\n";
    return 2;
  }

  // SIGINT and SIGTERM are taken by one thread, which stops the server so
  // that the ships are put back; every thread started later inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Store store;
  httplib::Server svr;
  addRoutes(svr, store);
  // The library's default adds SO_REUSEPORT, which lets a second server take
  // a port that one already listens on: requests would then go to either.
  svr.set_socket_options([](int fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  static constexpr const char* kHost = "127.0.0.1";
  int port = args->port;
  bool bound = false;
  if (port == 0) {
    port = svr.bind_to_any_port(kHost);
    bound = port > 0;
  } else {
    bound = svr.bind_to_port(kHost, port);
  }
  if (!bound) {
    std::cerr << argv[0] << ": cannot listen on " << kHost << ":" << args->port << ": "
              << bindFailure(kHost, args->port) << "\n";
    if (args->port != 0) {
      std::cerr << argv[0] << ": leave the port out and it listens on a free one\n";
    }
    return 1;
  }

  const std::string url = "http://" + std::string(kHost) + ":" + std::to_string(port);
  PointedShips ships;
  if (!args->ships.empty()) {
    std::vector<std::string> names;
    if (auto err = ships.Point(args->ships, url, &names)) {
      ships.Restore();
      std::cerr << argv[0] << ": " << *err << "\n";
      return 1;
    }
    std::sort(names.begin(), names.end());
    std::cerr << argv[0] << ": the ships";
    for (size_t i = 0; i < names.size(); ++i) std::cerr << (i == 0 ? " " : ", ") << names[i];
    std::cerr << " point at " << url << " until it stops\n";
  }

  std::thread([&svr, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // A signal may come before the server runs, and stop() is heard only
    // once it does.
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    svr.stop();
  }).detach();

  std::cerr << argv[0] << ": listening on " << url << " (Ctrl-C stops it)\n";
  std::cout << port << std::endl;  // flushed: a script is waiting for it
  const bool served = svr.listen_after_bind();
  ships.Restore();
  return served ? 0 : 1;
}
