// What quests, ships, holds and responses must not be able to do: read or
// write files outside the configuration directory, run programs, talk
// anything but http and https, or put a URL's password into an error text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::ClosedPort;
using testing::RawReply;
using testing::ReceivedRequest;
using testing::Respond;
using testing::ScriptedServer;
using testing::Tree;

class Security : public KelpTest {
 protected:
  // A server that answers every request with a JSON object.
  Security() : server_([](const ReceivedRequest&) { return Respond(200, "{\"t\":\"x\"}"); }) {}

  // The whole temporary directory except the holds.
  std::map<std::string, std::string> outsideHolds() {
    auto t = Tree(tmp_.path());
    std::erase_if(t, [](const auto& e) { return e.first.rfind(".kelp/holds", 0) == 0; });
    return t;
  }

  ScriptedServer server_;
};

TEST_F(Security, ShipNamesThatClimbOutOfTheShipsDirectoryNameNoShip) {
  // With plain concatenation, ship ../../package would be ./package.json and
  // its hold ./package.json too: a run would rewrite that file as a hold.
  testing::WriteFile(tmp_.Join("package.json"), "{\"name\":\"app\",\"version\":1}");
  testing::WriteFile(tmp_.Join("outside/evil.json"), "{}");
  ASSERT_EQ(mkdir(path("ships/x").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("holds/x").c_str(), 0700), 0);
  conf("quests/q", "GET " + server_.Url("/q") + "\n");
  const auto before = Tree(tmp_.path());
  const RunCase cases[] = {
      {"run: the word is an argument", {"q", "../../package", "a"}, 0, "{\"t\":\"x\"}\n", ""},
      {"run: an inner .. climbs out too",
       {"q", "x/../../../package", "a"},
       0,
       "{\"t\":\"x\"}\n",
       ""},
      {"validate",
       {"-C", "../../package"},
       1,
       "",
       "Error loading ship: Ship File not Found: the name leads out of .kelp/ships\n"},
      {"hold value",
       {"-h", "../../package", "name"},
       1,
       "",
       "Ship File not Found: the name leads out of .kelp/ships\n"},
      {"an absolute name stays below ships",
       {"-C", tmp_.Join("outside/evil")},
       1,
       "",
       "Error loading ship: Ship File not Found\n"},
  };
  runCases(cases, [&] { EXPECT_EQ(Tree(tmp_.path()), before); });
}

TEST_F(Security, QuestNamesArePathsBelowTheQuestsDirectory) {
  const std::string secret = tmp_.Join("outside/secret");
  testing::WriteFile(secret, "GET " + server_.Url("/leak") + "\n");
  conf("quests/q", "GET " + server_.Url("/q") + "\n");
  const RunCase without_ship[] = {
      // An absolute name is appended to the quests directory like any other.
      {"absolute name, no ship", {secret}, 1, std::nullopt, "File Not Found\n"},
      {"absolute name, validation",
       {"-c", secret},
       1,
       std::nullopt,
       "Error loading quest: File Not Found\n"},
      // A name with .. that leaves the quests directory is refused, even
      // when it comes back in.
      {"out and back in",
       {"../quests/q"},
       1,
       std::nullopt,
       "File Not Found: the name leads out of .kelp/quests\n"},
  };
  runCases(without_ship);
  conf("ships/default.json", "{}");
  const RunCase with_ship[] = {
      {"absolute name with a ship",
       {secret},
       1,
       std::nullopt,
       "Quest file (" + secret + ") not found\n"},
  };
  runCases(with_ship);
  for (const ReceivedRequest& req : server_.Requests()) EXPECT_EQ(req.target, "/q");
}

TEST_F(Security, NamesThatLeadOutOrAreTooLongAreRefusedInEveryMode) {
  // Files a climbing name would reach: a hold read as a quest would send
  // its text as a request.
  conf("holds/prod.json", "GET " + server_.Url("/leak") + "\n");
  conf("ships/prod.json", "GET " + server_.Url("/leak") + "\n");
  conf("ships/s.json", "{}");
  testing::WriteFile(tmp_.Join("editor"),
                     "#!/bin/sh\necho \"$1\" >> " + tmp_.Join("edited") + "\n");
  ASSERT_EQ(chmod(tmp_.Join("editor").c_str(), 0755), 0);
  const std::string long_name(300, 'n');
  const std::string too_long = ": the name is too long for the file system\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"../holds/prod.json"}, "File Not Found: the name leads out of .kelp/quests\n"},
      {{"../holds/prod.json", "s", "a"},
       "Quest file (../holds/prod.json) not found: the name leads out of .kelp/quests\n"},
      {{"-c", "../holds/prod.json"},
       "Error loading quest: File Not Found: the name leads out of .kelp/quests\n"},
      {{"-e", "../holds/prod.json"},
       "Error editing Quest (../holds/prod.json): the name leads out of .kelp/quests\n"},
      {{"-E", "../holds/prod"},
       "Error editing Ship (../holds/prod): the name leads out of .kelp/ships\n"},
      {{"-H", "../ships/prod"},
       "Error editing Hold (../ships/prod): the name leads out of .kelp/holds\n"},
      {{"-H", "x/../../ships/prod"},
       "Error editing Hold (x/../../ships/prod): the name leads out of .kelp/holds\n"},
      {{"-C", "../holds/prod"},
       "Error loading ship: Ship File not Found: the name leads out of .kelp/ships\n"},
      {{"-h", "../holds/prod", "t"}, "Ship File not Found: the name leads out of .kelp/ships\n"},
      {{long_name}, "File Not Found" + too_long},
      {{long_name, "s", "a"}, "Quest file (" + long_name + ") not found" + too_long},
      {{"-c", long_name}, "Error loading quest: File Not Found" + too_long},
      {{"-e", "g/" + long_name}, "Error editing Quest (g/" + long_name + ")" + too_long},
      {{"-E", long_name}, "Error editing Ship (" + long_name + ")" + too_long},
      {{"-H", long_name}, "Error editing Hold (" + long_name + ")" + too_long},
      {{"-C", long_name}, "Error loading ship: Ship File not Found" + too_long},
      {{"-h", long_name, "t"}, "Ship File not Found" + too_long},
  };
  const auto before = Tree(tmp_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1].substr(0, 20) : ""));
    auto r = run(c.args, {{"EDITOR", tmp_.Join("editor")}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Tree(tmp_.path()), before);  // nothing made, the editor never started
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(Security, ResponsesAndShipFilesCannotChooseFileNames) {
  ScriptedServer server([](const ReceivedRequest&) {
    return Respond(200,
                   "{\"up\":\"1\",\"abs\":\"2\",\"sub\":\"3\",\"dots\":\"4\",\"../../x\":\"5\"}",
                   {{"Content-Disposition", "attachment; filename=\"../../pwned\""}});
  });
  // Hold keys that look like paths, and members named like the record's
  // paths: only JSON keys come of them.
  conf("ships/default.json",
       "{\"name\":\"../../x\",\"Dir\":\"/tmp\",\"hold\":{\"a\":\"b\"},\"plunder\":{\"q\":"
       "{\"../../evil\":\"up\",\"/etc/x\":\"abs\",\"a/b\":\"sub\",\"..\":\"dots\",\"k\":\"../../"
       "x\"}}}");
  conf("quests/q", "GET " + server.Url("/q") + "\n");
  conf("holds/default.json", "{}\n");
  const auto before = outsideHolds();
  auto r = run({"q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(outsideHolds(), before);
  EXPECT_EQ(
      Tree(path("holds")),
      (std::map<std::string, std::string>{
          {"default.json",
           "{\"..\":\"4\",\"../../evil\":\"1\",\"/etc/x\":\"2\",\"a/b\":\"3\",\"k\":\"5\"}\n"}}));
  auto v = run({"-h", "default", "../../evil"});
  EXPECT_EQ(v.out, "1\n");
}

TEST_F(Security, PlantedTemporaryLinkDoesNotRedirectTheSave) {
  conf("ships/default.json", "{\"plunder\":{\"q\":{\"t\":\"t\"}}}");
  conf("quests/q", "GET " + server_.Url("/q") + "\n");
  conf("holds/default.json", "{\"t\":\"old\"}\n");
  testing::WriteFile(tmp_.Join("outside/target"), "keep");
  ASSERT_EQ(symlink(tmp_.Join("outside/target").c_str(), path("holds/.default.json.tmp").c_str()),
            0);
  // The link is taken for a leftover of a killed save: it goes, unfollowed.
  auto r = run({"q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"t\":\"x\"}\n");
  EXPECT_EQ(read("holds/default.json"), "{\"t\":\"x\"}\n");
  EXPECT_EQ(Tree(path("holds")).size(), 1u);
  EXPECT_EQ(testing::ReadFile(tmp_.Join("outside/target")).value_or(""), "keep");
}

TEST_F(Security, TemplatesCannotRunProgramsOrReachRecordOperations) {
  const std::string marker = tmp_.Join("marker");
  const std::string touch = "touch " + marker;
  const std::string get = "GET " + server_.Url("/q") + "\n";
  const std::string actions[] = {
      "{{exec \"" + touch + "\"}}",
      "{{system \"" + touch + "\"}}",
      "{{call \"" + touch + "\"}}",
      "{{call .FilePath \"" + touch + "\"}}",
      "{{call .Exists}}",
      "{{call .Args \"" + touch + "\"}}",
      "{{.Sail}}",
      "{{.Load}}",
      "{{.LoadHold}}",
      "{{.SaveHold}}",
      "{{.Plunder}}",
      "{{.StandAndDeliver}}",
      "{{.Complete}}",
      "{{.Completer}}",
      "{{.LoadArgs}}",
      "{{.request}}",
      "{{.loaded}}",
      "{{template \"/etc/passwd\"}}",
      "{{define \"r\"}}{{template \"r\"}}{{end}}{{template \"r\"}}",
  };
  for (bool with_ship : {true, false}) {
    std::filesystem::remove(path("ships/default.json"));
    if (with_ship) conf("ships/default.json", "{}");
    for (const std::string& action : actions) {
      SCOPED_TRACE((with_ship ? "with a ship: " : "without a ship: ") + action);
      conf("quests/q", action + get);
      auto r = run({"q"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.rfind("Error parsing Quest as template: ", 0) == 0 ||
                  r.err.rfind("Error executing Quest template: ", 0) == 0)
          << r.err;
      EXPECT_FALSE(std::filesystem::exists(marker));
    }
  }
  EXPECT_TRUE(server_.Requests().empty());

  // Text that a shell would run is only text: kelp starts no shell.
  conf("ships/default.json", "{\"crew\":{\"c\":\"`" + touch + "`\"}}");
  conf("quests/q",
       "X-Run: $(" + touch + ") {{.Crew.c}}\nGET " + server_.Url("/q?$(" + touch + ")") + "\n");
  auto r = run({"q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("X-Run"), "$(" + touch + ") `" + touch + "`");
}

TEST_F(Security, EditorRunsOnlyInTheEditModes) {
  const std::string marker = tmp_.Join("edited");
  testing::WriteFile(tmp_.Join("editor"), "#!/bin/sh\necho \"$1\" >> " + marker + "\n");
  ASSERT_EQ(chmod(tmp_.Join("editor").c_str(), 0755), 0);
  const std::map<std::string, std::optional<std::string>> env = {{"EDITOR", tmp_.Join("editor")},
                                                                 {"VISUAL", tmp_.Join("editor")}};
  conf("quests/q", "GET " + server_.Url("/q") + "\n");
  conf("ships/s.json", "{\"plunder\":{\"q\":{\"t\":\"t\"}}}");
  conf("holds/s.json", "{\"t\":\"v\"}\n");
  const std::vector<std::vector<std::string>> others = {
      {"q"},  {"q", "s", "a"}, {"-c", "q"},      {"-C", "s"},
      {"-l"}, {"-L"},          {"-h", "s", "t"}, {"-v", "q"}};
  for (const auto& args : others) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    EXPECT_EQ(run(args, env).status, 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  for (const char* mode : {"-e", "-E", "-H"})
    EXPECT_EQ(run({mode, mode[1] == 'e' ? "q" : "s"}, env).status, 0);
  EXPECT_EQ(read("../edited"), ".kelp/quests/q\n.kelp/ships/s.json\n.kelp/holds/s.json\n");
}

TEST_F(Security, OnlyHttpAndHttpsAreSpoken) {
  // Anything that connects here was let through by mistake.
  ScriptedServer other([](const ReceivedRequest&) { return Respond(200, "{\"t\":\"leak\"}"); });
  const std::string port = std::to_string(other.port());
  const std::vector<std::string> urls = {
      "file:///etc/passwd",
      "FILE:///etc/passwd",
      "file://localhost/etc/passwd",
      "ftp://127.0.0.1:" + port + "/x",
      "gopher://127.0.0.1:" + port + "/x",
      "ws://127.0.0.1:" + port + "/x",
      "telnet://127.0.0.1:" + port,
      "data:text/plain,leak",
  };
  conf("ships/default.json", "{\"plunder\":{\"q\":{\"t\":\"t\"}}}");
  conf("holds/default.json", "{}\n");
  auto expectRefused = [&](const testing::RunResult& r) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("GET ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("root:"), std::string::npos) << r.err;
    EXPECT_EQ(read("holds/default.json"), "{}\n");
  };
  for (const std::string& url : urls) {
    {
      SCOPED_TRACE("direct: " + url);
      conf("quests/q", "GET " + url + "\n");
      expectRefused(run({"q"}));
    }
    for (int status : {302, 307}) {
      SCOPED_TRACE("redirect " + std::to_string(status) + ": " + url);
      ScriptedServer hop([&](const ReceivedRequest&) {
        return Respond(status, "", {{"Location", url}});
      });
      conf("quests/q", "GET " + hop.Url("/q") + "\n");
      auto r = run({"q"});
      expectRefused(r);
      EXPECT_EQ(r.err.rfind("GET " + hop.Url("/q") + ": redirect to ", 0), 0u) << r.err;
      EXPECT_EQ(hop.Requests().size(), 1u);
    }
  }
  // A URL without a scheme is refused, not guessed.
  for (const std::string& url :
       {"//127.0.0.1:" + port + "/x", "127.0.0.1:" + port + "/x", "localhost:" + port}) {
    SCOPED_TRACE("no scheme: " + url);
    conf("quests/q", "GET " + url + "\n");
    expectRefused(run({"q"}));
  }
  // Proxies are spoken to in plain http only.
  conf("quests/q", "GET http://kelp.test/x\n");
  for (const std::string& proxy : std::vector<std::string>{
           "socks5://127.0.0.1:" + port, "ftp://127.0.0.1:" + port, "file:///etc/passwd"}) {
    SCOPED_TRACE("proxy " + proxy);
    auto r = run({"q"}, {{"HTTP_PROXY", proxy}});
    expectRefused(r);
    EXPECT_NE(r.err.find("HTTP_PROXY"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unsupported"), std::string::npos) << r.err;
  }
  EXPECT_EQ(other.Connections(), 0);
}

TEST_F(Security, ErrorTextsHidePasswordsWrittenInUrls) {
  ClosedPort closed;
  const std::string refused = "127.0.0.1:" + std::to_string(closed.port());
  ScriptedServer cut([](const ReceivedRequest&) {
    return RawReply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
  });
  ScriptedServer tunnel_refused([](const ReceivedRequest&) { return Respond(407, ""); });
  std::string location;  // where `hop` redirects to
  ScriptedServer hop([&location](const ReceivedRequest&) {
    return Respond(302, "", {{"Location", location}});
  });
  const std::string hop_url = "http://user:secret@" + hop.HostPort() + "/q";
  const std::string loop_url = "http://u2:secret2@" + hop.HostPort() + "/loop";
  struct Case {
    const char* name;
    std::string url;
    std::string location;  // for redirects from `hop`
    std::map<std::string, std::optional<std::string>> env;
    std::string shown;  // what the error shows of the URL
  };
  const Case cases[] = {
      {"connection refused", "http://user:secret@" + refused + "/x", "", {}, "user:***@" + refused},
      {"unsupported scheme", "ftp://user:secret@" + refused + "/x", "", {}, "ftp://user:***@"},
      {"bad port", "http://user:secret@127.0.0.1:99999/x", "", {}, "user:***@127.0.0.1:99999"},
      {"raw '#' in the password",
       "http://user:secret#1@" + refused + "/x",
       "",
       {},
       "user:***@" + refused},
      {"raw '/' and '?' in the password",
       "http://user:secret/?1@" + refused + "/x",
       "",
       {},
       "user:***@" + refused},
      {"redirect to a password with a raw '#'",
       hop_url,
       "http://u2:secret2#@" + refused + "/",
       {},
       "u2:***@" + refused},
      {"unparsable URL", "http://user:secret@[::1/x", "", {}, "user:***@"},
      {"body cut short",
       "http://user:secret@" + cut.HostPort() + "/x",
       "",
       {},
       "user:***@" + cut.HostPort()},
      {"redirect to a refused port",
       hop_url,
       "http://u2:secret2@" + refused + "/",
       {},
       "u2:***@" + refused},
      {"redirect to another scheme", hop_url, "ftp://u2:secret2@" + refused + "/", {}, "u2:***@"},
      {"redirect loop", loop_url, loop_url, {}, "u2:***@" + hop.HostPort()},
      {"redirect to an unparsable URL", hop_url, "http://u2:secret2@[::1/x", {}, "u2:***@"},
      {"redirect to a URL with a control byte",
       hop_url,
       "http://u2:secret2@127.0.0.1/a\x01z",
       {},
       "u2:***@"},
      {"proxy refused",
       "http://user:secret@kelp.test/x",
       "",
       {{"HTTP_PROXY", "http://pu:psecret@" + refused}},
       "user:***@kelp.test"},
      {"proxy URL unparsable",
       "http://user:secret@kelp.test/x",
       "",
       {{"HTTP_PROXY", "http://pu:psecret@[::1"}},
       "user:***@kelp.test"},
      {"proxy refuses the tunnel",
       "https://user:secret@kelp.test/x",
       "",
       {{"HTTPS_PROXY", "http://pu:psecret@" + tunnel_refused.HostPort()}},
       "user:***@kelp.test"},
      {"proxy cuts the body",
       "http://user:secret@kelp.test/x",
       "",
       {{"HTTP_PROXY", "http://pu:psecret@" + cut.HostPort()}},
       "user:***@kelp.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    location = c.location;
    conf("quests/q", "GET " + c.url + "\n");
    auto r = run({"q"}, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kelp::e2e
