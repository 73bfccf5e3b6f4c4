// The default-viewer commands on the real GIO backend, in a private XDG tree: the shipped
// desktop file and MIME information installed there, another viewer owning one type.
// GIO reads the XDG variables once, so the tree is set up before its first call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "config/permissions.h"
#include "fakes/fake_platform.h"
#include "framework/commands.h"
#include "framework/default_apps.h"
#include "preview/default_viewer.h"

namespace vexaro::preview {
namespace {

namespace fs = std::filesystem;

// Set by SetUpTestSuite and shared by the tests of the suite, which read and change the same tree
// one after another.
fs::path g_root;

// A file that cannot be opened gives an empty string, so a missing mimeapps.list shows up as a
// failed search in the test and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// chmod runs. chmod sets the mode exactly, whatever the umask took away at creation; the stub
// programs need their 0755 to count as executable.
void write_file(const fs::path& path, const std::string& text, unsigned mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// Gives only the standard output; the exit status is dropped and a failed popen gives an empty
// string, so callers judge by the text.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The tree is made once for the suite, while each test gets its own app and command table.
// Associations claimed by one test therefore stay for the next: the first test expects model/x-ply
// still with the mesh viewer, and the second uses model/x-ksplat, which the first never claims.
class DefaultViewerGio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vexaro-gio-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // mkdtemp has replaced the X's in the array itself, so the path is taken from it only after
    // the call.
    g_root = pattern;
    const fs::path source(VEXARO_SOURCE_DIR);
    // GIO offers only applications whose program it finds on PATH.
    write_file(g_root / "bin" / "vexaro-desktop", "#!/bin/sh\n", 0755);
    write_file(g_root / "bin" / "mesh-viewer", "#!/bin/sh\n", 0755);
    fs::create_directories(g_root / "data" / "applications");
    fs::copy_file(source / "packaging" / "vexaro-desktop.desktop", g_root / "data" / "applications" / "vexaro-desktop.desktop");
    write_file(g_root / "data" / "applications" / "org.example.MeshViewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Mesh Viewer\nExec=mesh-viewer %f\nMimeType=model/x-ply;\n");
    fs::create_directories(g_root / "data" / "mime" / "packages");
    fs::copy_file(source / "packaging" / "mime" / "vexaro-desktop.xml",
                  g_root / "data" / "mime" / "packages" / "vexaro-desktop.xml");
    // Builds the MIME database from the XML under packages, so it has to follow the copy above.
    ASSERT_EQ(std::system(("update-mime-database '" + (g_root / "data" / "mime").string() + "'").c_str()), 0);
    // The starting owner of model/x-ply. The claim in the first test rewrites this same file.
    write_file(g_root / "config" / "mimeapps.list",
               "[Default Applications]\nmodel/x-ply=org.example.MeshViewer.desktop\n");
    fs::create_directories(g_root / "none");
    ::setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    // Nothing of the machine's own applications or associations.
    ::setenv("XDG_DATA_DIRS", (g_root / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (g_root / "none").c_str(), 1);
    ::setenv("PATH", ((g_root / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
  }
  static void TearDownTestSuite() {
    // With an error code a failed cleanup does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(g_root, ec);
  }

  DefaultViewerGio()
      : policy_(config::build_access_policy()),
        app_(platform_, {"Vexaro", "0.1.46", "com.vexaro.desktop", "1.0.0"}, policy_) {
    // Only the platform is a fake; the backend is the desktop's own, so the commands reach GIO and
    // the files of the tree.
    app_.manage(std::make_shared<DefaultViewerBackend>(DefaultViewerBackend{fw::make_desktop_default_apps()}));
    register_default_viewer_commands(table_);
  }

  // Runs one command as the window "main" and waits for its answer. "ok:[...]" comes back as the
  // parsed array; other answers come back whole as a JSON string, such as "err:...", which is why
  // the tests check is_array() before they read rows.
  json call(const std::string& command, json args = json::object()) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    fw::Invoke invoke{"main", command, std::move(args), responder};
    EXPECT_TRUE(fw::invoke_handler(app_, table_, invoke));
    const std::string answer = responder->wait();
    if (answer.rfind("ok:", 0) != 0) return json(answer);
    return json::parse(answer.substr(3));
  }

  // {extension: [current, ours]} of an answer.
  static std::map<std::string, std::pair<json, bool>> by_extension(const json& rows) {
    std::map<std::string, std::pair<json, bool>> out;
    for (const auto& row : rows) out[row["extension"]] = {row["current"], row["ours"].get<bool>()};
    return out;
  }

  // app_ is constructed from platform_ and policy_, so both must stay declared before it.
  testing::FakePlatform platform_;
  fw::AccessPolicy policy_;
  fw::App app_;
  fw::CommandTable table_;
};

TEST_F(DefaultViewerGio, ReadsClaimsAndPersistsForOtherPrograms) {
  const json before = call("preview_default_handler_state");
  ASSERT_TRUE(before.is_array()) << before;
  ASSERT_EQ(before.size(), PREVIEW_CONTENT_TYPES.size());
  auto rows = by_extension(before);
  // The owner is named by its desktop file without the .desktop ending.
  EXPECT_EQ(rows["ply"], std::make_pair(json("org.example.MeshViewer"), false));
  for (const char* ext : {"glb", "splat", "spz", "sog", "ksplat"}) EXPECT_EQ(rows[ext].second, false) << ext;

  const json claimed = call("preview_claim_default_handlers",
                            {{"contentTypes", {"com.vexaro.spz", "public.polygon-file-format"}}});
  ASSERT_TRUE(claimed.is_array()) << claimed;
  rows = by_extension(claimed);
  // The program appears under the identifier given to app_, com.vexaro.desktop, although its
  // desktop file is vexaro-desktop.desktop.
  EXPECT_EQ(rows["spz"], std::make_pair(json("com.vexaro.desktop"), true));
  EXPECT_EQ(rows["ply"], std::make_pair(json("com.vexaro.desktop"), true));
  EXPECT_EQ(rows["sog"].second, false);
  EXPECT_EQ(by_extension(call("preview_default_handler_state")), rows) << "read afresh, the same";

  // Recorded in the user's associations, where every other program finds it.
  const std::string list = read_file(g_root / "config" / "mimeapps.list");
  EXPECT_NE(list.find("model/x-spz=vexaro-desktop.desktop"), std::string::npos) << list;
  EXPECT_NE(list.find("model/x-ply=vexaro-desktop.desktop"), std::string::npos) << list;
  // A separate process inherits the XDG variables and answers from the files, so this does not
  // rest on anything GIO holds in memory here. The curly quotes are those gio prints.
  EXPECT_NE(run("gio mime model/x-spz").find("Default application for \u201Cmodel/x-spz\u201D: vexaro-desktop.desktop"),
            std::string::npos);

  // A text outside the table stops the claim after the ones before it.
  EXPECT_EQ(call("preview_claim_default_handlers", {{"contentTypes", {"com.vexaro.sog", "sog", "com.vexaro.splat"}}}),
            json("err:sog is not a Vexaro preview type"));
  // Nothing is rolled back: sog was claimed before the refusal and stays claimed, while splat,
  // listed after it, was not reached.
  rows = by_extension(call("preview_default_handler_state"));
  EXPECT_EQ(rows["sog"].second, true);
  EXPECT_EQ(rows["splat"].second, false);
}

// Calls the backend directly, without the command layer, to check its own error text and that the
// refused call leaves the type without a default.
TEST_F(DefaultViewerGio, TheBackendNamesAnApplicationThatIsNotInstalled) {
  auto apps = fw::make_desktop_default_apps();
  const auto refused = apps->set_default_for_type("model/x-ksplat", "org.example.Missing.desktop");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no application org.example.Missing.desktop is installed");
  EXPECT_EQ(apps->default_for_type("model/x-ksplat"), std::nullopt);
}

}  // namespace
}  // namespace vexaro::preview
