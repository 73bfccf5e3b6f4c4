// The updater against a loopback update feed over real HTTPS (a test certificate
// authority): endpoint fallback, versions that are not newer, https only (redirects
// too), downloads with and without an announced length, signatures made by the minisign
// tool, and a whole update through the page commands into a scratch per-user install.
#include <httplib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_authority.h"
#include "fakes/app_fixture.h"
#include "fakes/minisign_tool.h"
#include "fakes/tar_builder.h"
#include "framework/updater/commands.h"
#include "framework/updater/updater.h"
#include "support/base64.h"

namespace vexaro::fw::updater {
namespace {

namespace fs = std::filesystem;
using testing::MinisignTool;
using testing::TestPki;
using testing::TlsFiles;

// A loopback server whose answers the test sets per path.
class FeedServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Without certificate files the server speaks plain http. SSLServer derives from Server, so one
  // pointer holds either and the rest of the class need not tell them apart.
  explicit FeedServer(const TlsFiles* tls) : tls_(tls != nullptr) {
    if (tls)
      server_ = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    else
      server_ = std::make_unique<httplib::Server>();
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Copied out under the lock and called after it is released, so a slow answer holds up
      // neither other requests nor a test that calls on() or paths().
      Handler h;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so requests that end in 404 are listed too; the tests read
        // the order of attempts from this.
        paths_.push_back(req.path);
        auto it = routes_.find(req.path);
        if (it != routes_.end()) h = it->second;
      }
      if (h)
        h(req, res);
      else
        res.status = 404;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind() return; joining first would wait for ever.
  ~FeedServer() {
    server_->stop();
    thread_.join();
  }

  std::string origin() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  // Replaces an earlier handler for the same path and may be called while the server runs; the
  // loops below rely on this to publish a new feed on each turn.
  void on(const std::string& path, Handler h) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(h);
  }
  void serve(const std::string& path, std::string body, std::string type = "application/json") {
    // The handler owns its copy of the body, so the caller's string may go away while the route
    // remains.
    on(path, [body = std::move(body), type = std::move(type)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type);
    });
  }
  void redirect(const std::string& path, std::string to) {
    on(path, [to = std::move(to)](const httplib::Request&, httplib::Response& res) { res.set_redirect(to, 302); });
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  // Guards routes_ and paths_, which the test's thread and the server's threads share.
  std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<std::string> paths_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program's text is the parameter, so a test can read the installed file and tell which
// release it came from. The larger second file gives the archive more to unpack than one tiny
// program.
std::string package_with(const std::string& program) {
  using testing::tar_dir;
  using testing::tar_file;
  return testing::make_tar_gz({tar_dir("./"), tar_dir("./bin"), tar_file("./bin/vexaro-desktop", program, 0755),
                               tar_dir("./share"), tar_file("./share/vexaro-desktop.txt", std::string(300'000, 'v'))});
}

// signature_file is the text of a minisign signature, and the feed carries it in Base64. The
// address and the signature stand under the platform's key; the bad signature test uses the flat
// form, with both at the top level.
json feed_for(const std::string& version, const std::string& url, const std::string& signature_file) {
  return json{{"version", version},
              {"notes", "Faster tabs"},
              {"pub_date", "2025-05-01T12:00:00Z"},
              {"platforms", json{{"linux-x86_64", json{{"url", url}, {"signature", base64_encode(signature_file)}}}}}};
}

// The authority, the certificate, the minisign tool and the publisher's key are made once for the
// suite. Each test gets its own scratch install of 0.1.46, and most then publish a release on a
// FeedServer, run an Updater built from options(), and check where the `current` link points.
class UpdaterOverHttps : public ::testing::Test {
 protected:
  // A proxy set in the environment could otherwise be asked for the loopback addresses. Both
  // spellings are set because programs differ in which one they read.
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    pki_ = new TestPki();
    tls_ = new TlsFiles(pki_->server("feed", "IP:127.0.0.1"));
    tool_ = new MinisignTool();
    key_ = new MinisignTool::Key(tool_->generate("publisher"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete tool_;
    delete tls_;
    delete pki_;
  }

  // Builds an install as the updater expects it: the program under versions/0.1.46/bin and a
  // `current` link beside versions. The link is relative, so its target reads "versions/0.1.46".
  void SetUp() override {
    root_ = scratch_.path() / "opt" / "vexaro-desktop";
    fs::create_directories(root_ / "versions/0.1.46/bin");
    std::ofstream(root_ / "versions/0.1.46/bin/vexaro-desktop") << "old program";
    fs::permissions(root_ / "versions/0.1.46/bin/vexaro-desktop", fs::perms(0755));
    fs::create_directory_symlink("versions/0.1.46", root_ / "current");
  }

  Updater::Options options(std::vector<std::string> endpoints) {
    Updater::Options o;
    o.settings.endpoints = std::move(endpoints);
    o.settings.pubkey = key_->pubkey_setting;
    o.current_version = "0.1.46";
    // The layout is found from the program in the scratch install, so an update goes there and not
    // to wherever the test itself runs.
    o.layout = find_install_layout(root_ / "versions/0.1.46/bin/vexaro-desktop");
    // The feed and the package have separate HTTP settings. Both need the test authority, and the
    // timeouts turn a hanging connection into a failed test.
    for (auto* h : {&o.feed_http, &o.package_http}) {
      h->base.ca_file = pki_->ca_file();
      h->base.connect_timeout = std::chrono::seconds(5);
      h->base.total_timeout = std::chrono::seconds(20);
    }
    // 4 << 20 is 4,194,304 bytes, ample for the packages made here; the size limit test lowers it
    // to 1000.
    o.package_http.base.max_body_bytes = 4 << 20;
    return o;
  }

  // Serves a signed package of version `version` and its feed at /feed.json.
  std::string publish(FeedServer& server, const std::string& version, const std::string& program = "new program") {
    const std::string package = package_with(program);
    server.serve("/vexaro-desktop-" + version + ".tar.gz", package, "application/gzip");
    const std::string url = server.origin() + "/vexaro-desktop-" + version + ".tar.gz";
    // There is one feed path per server, so a second call replaces the release on offer, while the
    // earlier package stays at its own address.
    server.serve("/feed.json", feed_for(version, url, release_signature(package, version)).dump());
    return package;
  }

  // Gives the link's stored target without resolving it, which is why the tests compare with
  // "versions/0.1.46" and not with a full path.
  std::string current() const { return fs::read_symlink(root_ / "current").string(); }

  // The publisher's signature of `package` as release `version` of this platform.
  static std::string release_signature(const std::string& package, const std::string& version = "0.1.47") {
    // The last argument is the signed comment, naming product, version and platform. The updater
    // compares this version with the feed's, so signing for one release and offering another
    // fails.
    return tool_->sign(*key_, package, false,
                       "vexaro-desktop " + version + " " + platform_key(fw::updater::kTarget, fw::updater::kArch));
  }

  static TestPki* pki_;
  static TlsFiles* tls_;
  static MinisignTool* tool_;
  static MinisignTool::Key* key_;
  testing::ScratchDir scratch_{"vexaro-updater"};
  fs::path root_;
};
TestPki* UpdaterOverHttps::pki_ = nullptr;
TlsFiles* UpdaterOverHttps::tls_ = nullptr;
MinisignTool* UpdaterOverHttps::tool_ = nullptr;
MinisignTool::Key* UpdaterOverHttps::key_ = nullptr;

TEST_F(UpdaterOverHttps, EndpointsAreTriedInOrderUntilOneAnswersAFeed) {
  FeedServer server(tls_);
  publish(server, "0.1.47");
  server.serve("/broken.json", "{not json");
  // Port 9 (discard) has no listener here: the connection is refused.
  Updater updater(options({"https://127.0.0.1:9/latest-{{target}}-{{arch}}.json", server.origin() + "/missing.json",
                           server.origin() + "/broken.json", server.origin() + "/feed.json",
                           server.origin() + "/never-asked.json"}));
  auto found = updater.check();
  // The outer result tells whether a feed could be read, the inner one whether it offers an
  // update; hence two checks here and two stars below.
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  const json& update = **found;
  // A new Updater numbers its first update 1, the id that the other tests pass to download() and
  // install().
  EXPECT_EQ(update.at("rid"), 1);
  EXPECT_EQ(update.at("currentVersion"), "0.1.46");
  EXPECT_EQ(update.at("version"), "0.1.47");
  EXPECT_EQ(update.at("date"), "2025-05-01T12:00:00Z");
  EXPECT_EQ(update.at("body"), "Faster tabs");
  EXPECT_EQ(update.at("rawJson").at("version"), "0.1.47");
  // The refused port leaves no trace here. The 404 and the broken JSON each lead on to the next
  // endpoint, and the one after the good feed is not asked.
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/missing.json", "/broken.json", "/feed.json"}));

  // When every endpoint fails the check fails, naming each failure.
  Updater nothing(options({server.origin() + "/missing.json", server.origin() + "/broken.json"}));
  auto failed = nothing.check();
  ASSERT_FALSE(failed);
  // The reasons stand in the order of the endpoints, joined by semicolons.
  EXPECT_EQ(failed.error(), "no update feed could be read: answered 404 Not Found; the update feed is not a JSON object");
}

TEST_F(UpdaterOverHttps, AVersionThatIsNotNewerIsNoUpdate) {
  FeedServer server(tls_);
  // By the rules of semantic versioning a pre-release such as 0.1.46-rc.1 comes before 0.1.46, and
  // build data after a plus sign does not count, so none of these is newer.
  for (const char* version : {"0.1.45", "0.1.46", "0.1.46-rc.1", "0.1.46+rebuild"}) {
    publish(server, version);
    Updater updater(options({server.origin() + "/feed.json"}));
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found) << version;
    // No update was offered, so no id was given out, and 1 must be refused.
    EXPECT_FALSE(updater.install(1)) << version;
  }
  // 204: the feed has nothing to offer; the next endpoint is not asked.
  server.on("/empty.json", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  Updater updater(options({server.origin() + "/empty.json", server.origin() + "/feed.json"}));
  auto found = updater.check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
  EXPECT_EQ(current(), "versions/0.1.46");
}

TEST_F(UpdaterOverHttps, OnlyHttpsWithAVerifiedCertificateIsSpoken) {
  FeedServer secure(tls_);
  FeedServer plain(nullptr);
  auto self_signed = pki_->self_signed("untrusted");
  FeedServer untrusted(&self_signed);
  // All three offer the same properly signed release, so the differing outcomes come from the
  // connection alone.
  for (auto* s : {&secure, &plain, &untrusted}) publish(*s, "0.1.47");
  secure.redirect("/to-plain.json", plain.origin() + "/feed.json");
  secure.redirect("/to-secure.json", secure.origin() + "/feed.json");

  struct Case {
    const char* name;
    std::string endpoint;
    std::string error;  // empty: the update is offered
  } cases[] = {
      {"an http endpoint", plain.origin() + "/feed.json", "only https addresses are fetched: http://"},
      {"a redirect from https to http", secure.origin() + "/to-plain.json", "a redirect left https"},
      {"a certificate nobody vouches for", untrusted.origin() + "/feed.json", "SSL"},
      {"a redirect within https", secure.origin() + "/to-secure.json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updater updater(options({c.endpoint}));
    auto found = updater.check();
    if (c.error.empty()) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_TRUE(*found);
    } else {
      ASSERT_FALSE(found);
      // Looks for a part of the text, since the rest holds addresses or the TLS library's own
      // wording.
      EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
    }
  }
  // Neither the http endpoint nor the redirect to http led to a request: both were refused before
  // the plain server was contacted.
  EXPECT_TRUE(plain.paths().empty());

  // A package whose download is redirected to http is refused; nothing is installed.
  const std::string package = package_with("new program");
  secure.redirect("/package-elsewhere.tar.gz", plain.origin() + "/vexaro-desktop-0.1.47.tar.gz");
  // The feed comes over https and the signature is good, so the package's redirect is the one
  // thing left to fail.
  secure.serve("/feed.json", feed_for("0.1.47", secure.origin() + "/package-elsewhere.tar.gz", release_signature(package)).dump());
  Updater updater(options({secure.origin() + "/feed.json"}));
  ASSERT_TRUE(updater.check());
  auto downloaded = updater.download(1, {});
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the update could not be downloaded: a redirect left https");
  EXPECT_TRUE(plain.paths().empty());
  EXPECT_EQ(current(), "versions/0.1.46");
}

TEST_F(UpdaterOverHttps, DownloadsReportProgressWithAndWithoutAnAnnouncedLength) {
  FeedServer server(tls_);
  const std::string package = publish(server, "0.1.47");
  const std::string signature = release_signature(package);
  server.on("/chunked.tar.gz", [package](const httplib::Request&, httplib::Response& res) {
    // Called again and again with the offset reached so far, and sends at most 4096 bytes a time:
    // 10,000 bytes would go as 4096, 4096 and 1808. done() ends the answer. The package is
    // captured by value because this runs after the handler has returned.
    res.set_chunked_content_provider("application/gzip", [package](std::size_t offset, httplib::DataSink& sink) {
      const std::size_t n = std::min<std::size_t>(4096, package.size() - offset);
      sink.write(package.data() + offset, n);
      if (offset + n == package.size()) sink.done();
      return true;
    });
  });
  server.serve("/chunked-feed.json", feed_for("0.1.47", server.origin() + "/chunked.tar.gz", signature).dump());

  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "Content-Length" : "chunked");
    Updater updater(options({server.origin() + (announced ? "/feed.json" : "/chunked-feed.json")}));
    ASSERT_TRUE(updater.check());
    std::vector<json> events;
    auto done = updater.download(1, [&](const json& e) { events.push_back(e); });
    ASSERT_TRUE(done) << done.error();
    // One Started, at least one Progress and one Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().at("event"), "Started");
    // A chunked answer has no length to announce, so the event carries null in place of a number.
    EXPECT_EQ(events.front().at("data").at("contentLength"), announced ? json(package.size()) : json(nullptr));
    EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
    std::uint64_t sum = 0;
    // Skips the first and the last event; writing i + 1 on the left avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].at("event"), "Progress");
      sum += events[i].at("data").at("chunkLength").get<std::uint64_t>();
    }
    EXPECT_EQ(sum, package.size());
  }
  EXPECT_EQ(current(), "versions/0.1.46");  // downloading installs nothing
}

// The check succeeds in every case, because the signature is examined when the package is
// downloaded. A failed download must leave nothing behind that install() would take.
TEST_F(UpdaterOverHttps, BadSignaturesNeverInstallAnything) {
  FeedServer server(tls_);
  MinisignTool::Key other = tool_->generate("someone-else");
  const std::string package = package_with("new program");
  std::string tampered = package;
  // Flips one bit in the middle, so the length stays the same and just the signature can tell the
  // difference.
  tampered[tampered.size() / 2] ^= 0x40;
  server.serve("/good.tar.gz", package, "application/gzip");
  server.serve("/tampered.tar.gz", tampered, "application/gzip");

  const std::string platform = platform_key(fw::updater::kTarget, fw::updater::kArch);
  const char* builtin_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDg4QzMzOEQ0MEMzNjBFRDEKUldUUkRqWU0xRGpEaUJobzd0VWFGRUdiSFVVc2NFZDY0TVJ2STR5TXQ2RVFaSHVUbzZXRVZ0U2UK";
  struct Case {
    const char* name;
    std::string url;
    std::string signature_base64;
    std::string pubkey;  // empty: the publisher's
    // Compared as a prefix, since the messages that end in "made with key " go on with a key's
    // identifier.
    std::string error;
  } cases[] = {
      {"a package changed after signing", "/tampered.tar.gz", base64_encode(release_signature(package)), "",
       "the update's signature is not valid: the signature does not match the file"},
      {"signed by another key", "/good.tar.gz",
       base64_encode(tool_->sign(other, package, false, "vexaro-desktop 0.1.47 " + platform)), "",
       "the update's signature is not valid: the signature was made with key "},
      {"a build with the default key, whose secret does not exist", "/good.tar.gz",
       base64_encode(release_signature(package)), builtin_key,
       "the update's signature is not valid: the signature was made with key "},
      {"a signature that is not Base64", "/good.tar.gz", "%%%", "", "the update's signature is not valid Base64"},
      // The publisher's own signature of an older release, offered as a newer version.
      {"a signature of another release", "/good.tar.gz", base64_encode(release_signature(package, "0.1.40")), "",
       "the update's signature is for version 0.1.40, but the feed offers 0.1.47"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flat form of the feed, without platforms. It is served again on each turn and replaces
    // the previous case's feed.
    server.serve("/feed.json", json{{"version", "0.1.47"}, {"url", server.origin() + c.url}, {"signature", c.signature_base64}}.dump());
    auto o = options({server.origin() + "/feed.json"});
    if (!c.pubkey.empty()) o.settings.pubkey = c.pubkey;
    Updater updater(o);
    ASSERT_TRUE(updater.check());
    auto downloaded = updater.download(1, {});
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().substr(0, c.error.size()), c.error) << downloaded.error();
    auto installed = updater.install(1);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the update has not been downloaded");
    EXPECT_EQ(current(), "versions/0.1.46");
    EXPECT_FALSE(fs::exists(root_ / "versions/0.1.47"));
    // With nothing installed, a restart runs the program that is running now, which Linux offers
    // as /proc/self/exe.
    EXPECT_EQ(updater.restart_executable(), fs::path("/proc/self/exe"));
  }
}

TEST_F(UpdaterOverHttps, AnAnnouncedPackageOverTheLimitIsNotDownloaded) {
  FeedServer server(tls_);
  publish(server, "0.1.47");
  auto o = options({server.origin() + "/feed.json"});
  // Lowers the limit for the package alone, so the feed can still be read.
  o.package_http.base.max_body_bytes = 1000;
  Updater updater(o);
  ASSERT_TRUE(updater.check());
  std::vector<json> events;
  auto downloaded = updater.download(1, [&](const json& e) { events.push_back(e); });
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the update could not be downloaded: the answer exceeds 1000 bytes");
  // The announced length already exceeds the limit, so the download ends before the Started event.
  EXPECT_TRUE(events.empty());
}

// The page's road: listen for the progress event, check, download and install, restart.
TEST_F(UpdaterOverHttps, AWholeUpdateThroughThePageCommands) {
  FeedServer server(tls_);
  publish(server, "0.1.47");
  testing::AppFixture f("vexaro-updater-page");
  // The commands find the updater through the app, so it has to be handed over before the first
  // call.
  f.app.manage(std::make_shared<Updater>(options({server.origin() + "/feed.json"})));
  CommandTable table;
  register_commands(table);
  f.app.set_invoke_handler([&](Invoke& call) { return invoke_handler(f.app, table, call); });
  // Sends a command as the page "main" and waits for the answer, which reads "ok:" and JSON or
  // "err:" and a message.
  auto call = [&](const std::string& command, json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    f.app.handle_page_command(fw::Invoke{"main", command, std::move(args), responder}, "main",
                              "vexaro-app://localhost/index.html");
    return responder->wait();
  };
  // The page must listen before the download starts, and under the same name it later passes as
  // onEvent. The answer repeats the handler's number.
  ASSERT_EQ(call("plugin:event|listen", json{{"event", "updater://download/1"}, {"handler", 5}}), "ok:5");
  const auto checked = call("plugin:updater|check", json::object());
  ASSERT_EQ(checked.substr(0, 3), "ok:") << checked;
  const json update = json::parse(checked.substr(3));
  EXPECT_EQ(update.at("version"), "0.1.47");

  EXPECT_EQ(call("plugin:updater|download_and_install", json{{"rid", update.at("rid")}, {"onEvent", "updater://download/1"}}),
            "ok:null");
  // Installing adds the new version's directory and moves the link; the old version stays in
  // place, as the line on its program shows.
  EXPECT_EQ(current(), "versions/0.1.47");
  EXPECT_EQ(read_file(root_ / "current/bin/vexaro-desktop"), "new program");
  EXPECT_EQ(read_file(root_ / "versions/0.1.46/bin/vexaro-desktop"), "old program");
  // The path names the new version's directory, so the restart runs the new program and not the
  // one now running.
  EXPECT_EQ(restart_executable(f.app), root_ / "versions/0.1.47/bin/vexaro-desktop");

  // The progress went to the calling page only, in order (events reach pages from the
  // main thread).
  f.platform.drain_main();
  std::vector<std::string> kinds;
  // Events reach a page as scripts run in it, so the test looks for the event's name and kind in
  // the script's text.
  for (const auto& [label, script] : f.platform.scripts()) {
    EXPECT_EQ(label, "main");
    EXPECT_NE(script.find("\"updater://download/1\""), std::string::npos);
    for (const char* kind : {"Started", "Progress", "Finished"})
      if (script.find(std::string("\"event\":\"") + kind + "\"") != std::string::npos) kinds.push_back(kind);
  }
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");

  // Installing twice needs a new download.
  EXPECT_EQ(call("plugin:updater|install", json{{"rid", update.at("rid")}}), "err:the update has not been downloaded");
  EXPECT_EQ(call("plugin:process|restart", json::object()), "ok:null");
  // The restart follows on the main thread once the state files are written.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The test has no main loop, so it has to run the queued work itself until the restart shows up.
  // After ten seconds it gives up, and the check below fails instead of the test hanging.
  while (f.platform.restarts() == 0 && std::chrono::steady_clock::now() < until) {
    f.platform.drain_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(f.platform.restarts(), 1);
}

}  // namespace
}  // namespace vexaro::fw::updater
