// The default-viewer commands against a fake of the desktop's default applications (the
// real GIO backend is in tests/integration/default_viewer_gio_test.cpp).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "fakes/app_fixture.h"
#include "framework/commands.h"
#include "preview/default_viewer.h"

namespace vexaro::preview {
namespace {

// Keeps defaults in memory by MIME type and records every attempt to change one. The tests keep a
// pointer to it while the commands use it, so they can arrange the desktop's state beforehand and
// inspect the attempts afterwards.
class FakeDefaultApps : public fw::DefaultApps {
 public:
  std::optional<std::string> default_for_type(const std::string& mime_type) override {
    std::lock_guard lock(mutex_);
    auto it = defaults_.find(mime_type);
    if (it == defaults_.end()) return std::nullopt;
    return it->second;
  }
  Result<void> set_default_for_type(const std::string& mime_type, const std::string& desktop_id) override {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal check, so `claims()` lists refused attempts too. A refusal
    // returns before the map is touched and leaves the earlier default in place.
    claims_.push_back(mime_type + "=" + desktop_id);
    if (refused_.count(mime_type)) return make_error("the desktop refused " + mime_type);
    defaults_[mime_type] = desktop_id;
    return ok();
  }

  // Arranges a default without counting as a claim. Like `refuse`, it takes no lock, so call it
  // only while no command is running.
  void set(const std::string& mime_type, const std::string& desktop_id) { defaults_[mime_type] = desktop_id; }
  void refuse(const std::string& mime_type) { refused_.insert(mime_type); }
  std::vector<std::string> claims() {
    std::lock_guard lock(mutex_);
    return claims_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> defaults_;
  std::set<std::string> refused_;
  std::vector<std::string> claims_;
};

// A plain struct rather than a test fixture class, so a table test can build a fresh one for each
// case. `platform` and `policy` must stay declared before `app`, because members are built in
// declaration order and `app` takes both in its constructor.
struct Fixture {
  Fixture() : policy(config::build_access_policy()), app(platform, {"Vexaro", "0.1.46", "com.vexaro.desktop", "1.0.0"}, policy) {
    // The commands get the fake through the app's managed state. The backend must be in place
    // before the first call.
    app.manage(std::make_shared<DefaultViewerBackend>(DefaultViewerBackend{apps}));
    register_default_viewer_commands(table);
  }
  // The command's answer: "ok:<json>" or "err:<text>".
  std::string call(const std::string& command, json args = json::object()) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    // Goes straight to the handler, so the permission check of the full route is not part of these
    // tests. The label "main" is what gets the call past the rule that restricts product pages.
    fw::Invoke invoke{"main", command, std::move(args), responder};
    EXPECT_TRUE(fw::invoke_handler(app, table, invoke));
    return responder->wait();
  }

  std::shared_ptr<FakeDefaultApps> apps = std::make_shared<FakeDefaultApps>();
  testing::FakePlatform platform;
  fw::AccessPolicy policy;
  fw::App app;
  fw::CommandTable table;
};

// The answer for rows given as {current or empty, ours} in table order.
std::string rows(std::initializer_list<std::pair<const char*, bool>> state) {
  // Answers are compared as text, so the members must be added in the order the command writes
  // them. The position in `state` picks the table row, so a case has to give all six rows, in
  // order.
  json out = json::array();
  std::size_t i = 0;
  for (const auto& [current, ours] : state) {
    const auto& row = PREVIEW_CONTENT_TYPES[i++];
    json o = json::object();
    o["extension"] = std::string(row.extension);
    o["contentType"] = std::string(row.content_type);
    // Tests the first character: an empty text means no default and becomes null, not an empty
    // string.
    o["current"] = *current ? json(current) : json(nullptr);
    o["ours"] = ours;
    out.push_back(o);
  }
  return "ok:" + out.dump();
}

// The first answer is spelled out in full instead of built with `rows()`. That helper reads the
// same table as the command, so it could not notice a changed or reordered row.
TEST(DefaultViewer, StateReadsEverySixRowsInTableOrder) {
  Fixture f;
  EXPECT_EQ(f.call("preview_default_handler_state"),
            R"(ok:[{"extension":"ply","contentType":"public.polygon-file-format","current":null,"ours":false},)"
            R"({"extension":"glb","contentType":"org.khronos.glb","current":null,"ours":false},)"
            R"({"extension":"splat","contentType":"com.vexaro.splat","current":null,"ours":false},)"
            R"({"extension":"spz","contentType":"com.vexaro.spz","current":null,"ours":false},)"
            R"({"extension":"sog","contentType":"com.vexaro.sog","current":null,"ours":false},)"
            R"({"extension":"ksplat","contentType":"com.vexaro.ksplat","current":null,"ours":false}])");

  // Defaults are set by MIME type, while the answer names the content type. A row is ours in two
  // ways: through the program's own desktop file, `vexaro-desktop.desktop`, or through an id that
  // equals the program's identifier once its ending is removed.
  f.apps->set("model/x-ply", "org.example.MeshViewer.desktop");
  f.apps->set("model/gltf-binary", "vexaro-desktop.desktop");
  f.apps->set("model/x-splat", "blender");  // an id without the usual ending stays as it is
  f.apps->set("model/x-ksplat", "com.vexaro.desktop.desktop");
  EXPECT_EQ(f.call("preview_default_handler_state"), rows({{"org.example.MeshViewer", false},
                                                          {"com.vexaro.desktop", true},
                                                          {"blender", false},
                                                          {"", false},
                                                          {"", false},
                                                          {"com.vexaro.desktop", true}}));
}

// Types are claimed one by one in the order given, and the first unknown one ends the command.
// With spz, an unknown name and sog, the spz claim has already been made and stands, and sog is
// never tried. A type given twice is claimed twice.
TEST(DefaultViewer, ClaimTable) {
  struct Case {
    const char* name;
    json content_types;
    std::string answer;
    std::vector<std::string> claims;
  } cases[] = {
      {"nothing", json::array(), rows({{"", false}, {"", false}, {"", false}, {"", false}, {"", false}, {"", false}}),
       {}},
      {"two types, in the order given", {"com.vexaro.spz", "public.polygon-file-format"},
       rows({{"com.vexaro.desktop", true}, {"", false}, {"", false}, {"com.vexaro.desktop", true}, {"", false},
             {"", false}}),
       {"model/x-spz=vexaro-desktop.desktop", "model/x-ply=vexaro-desktop.desktop"}},
      {"an extension is not a content type", {"com.vexaro.spz", "spz", "com.vexaro.sog"},
       "err:spz is not a Vexaro preview type", {"model/x-spz=vexaro-desktop.desktop"}},
      {"matching is exact", {"COM.VEXARO.SPLAT"}, "err:COM.VEXARO.SPLAT is not a Vexaro preview type", {}},
      {"no MIME type in place of a content type", {"model/x-splat"}, "err:model/x-splat is not a Vexaro preview type",
       {}},
      {"the same type twice", {"org.khronos.glb", "org.khronos.glb"},
       rows({{"", false}, {"com.vexaro.desktop", true}, {"", false}, {"", false}, {"", false}, {"", false}}),
       {"model/gltf-binary=vexaro-desktop.desktop", "model/gltf-binary=vexaro-desktop.desktop"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.call("preview_claim_default_handlers", {{"contentTypes", c.content_types}}), c.answer) << c.name;
    // Checked for failing cases too, since an error answer does not mean that nothing was changed.
    EXPECT_EQ(f.apps->claims(), c.claims) << c.name;
  }
}

// A refusal by the desktop is not an error of the command, unlike an unknown type: it is logged,
// the next type is still claimed, and the answer shows the state as it really is afterwards.
TEST(DefaultViewer, ARefusedClaimIsLoggedAndTheRowStaysAnotherApplications) {
  Fixture f;
  f.apps->set("model/x-splat", "org.example.Splats.desktop");
  f.apps->refuse("model/x-splat");
  ::testing::internal::CaptureStderr();
  const auto answer = f.call("preview_claim_default_handlers", {{"contentTypes", {"com.vexaro.splat", "com.vexaro.sog"}}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vexaro-desktop] could not claim com.vexaro.splat: the desktop refused model/x-splat\n");
  EXPECT_EQ(answer, rows({{"", false},
                          {"", false},
                          {"org.example.Splats", false},
                          {"", false},
                          {"com.vexaro.desktop", true},
                          {"", false}}));
}

TEST(DefaultViewer, ArgumentsAndIdentifiers) {
  Fixture f;
  EXPECT_EQ(f.call("preview_claim_default_handlers"),
            "err:invalid args `contentTypes` for command `preview_claim_default_handlers`: command "
            "preview_claim_default_handlers missing required key contentTypes");
  // An element of the wrong type fails the whole argument. Only the start of the message is
  // compared, which names the argument at fault.
  EXPECT_EQ(f.call("preview_claim_default_handlers", {{"contentTypes", {1}}}).rfind("err:invalid args `contentTypes`", 0),
            0u);
  // Both calls were refused while reading arguments, before the desktop was asked for anything.
  EXPECT_TRUE(f.apps->claims().empty());

  // One ".desktop" ending is removed, unless nothing would be left. Only the program's own desktop
  // file is turned into its identifier, and the match is exact: `Vexaro-Desktop.desktop` differs
  // in case and just loses its ending.
  struct Case {
    const char* desktop_id;
    const char* identifier;
  } ids[] = {
      {"vexaro-desktop.desktop", "com.vexaro.desktop"},
      {"org.gnome.Loupe.desktop", "org.gnome.Loupe"},
      {"vexaro-quicklook.desktop", "vexaro-quicklook"},
      {".desktop", ".desktop"},
      {"viewer", "viewer"},
      {"Vexaro-Desktop.desktop", "Vexaro-Desktop"},
  };
  for (const auto& c : ids) EXPECT_EQ(application_identifier(c.desktop_id, "com.vexaro.desktop"), c.identifier);
}

// The shipped desktop file declares every type the program claims, and the shipped MIME
// information defines each of them with its extension.
TEST(DefaultViewer, PackagingDeclaresEveryType) {
  // A file that cannot be opened reads as empty text. The assertions that look for the `MimeType`
  // line and for each type's definition then fail.
  auto read = [](const std::string& rel) {
    std::ifstream in(std::string(VEXARO_SOURCE_DIR) + "/" + rel);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string desktop = read("packaging/vexaro-desktop.desktop");
  const std::string mime = read("packaging/mime/vexaro-desktop.xml");
  // The leading newline ties the match to the start of a line, so the same word inside another
  // value is not taken for the key.
  const auto line_start = desktop.find("\nMimeType=");
  ASSERT_NE(line_start, std::string::npos);
  const auto value_start = line_start + std::string("\nMimeType=").size();
  // The added semicolon lets the first type be found as ";type;" like the others, so no type can
  // match as part of a longer one. If the line is the last and has no newline, the length is huge
  // and `substr` stops at the end of the text.
  const std::string types = ";" + desktop.substr(value_start, desktop.find('\n', value_start) - value_start);
  for (const auto& row : PREVIEW_CONTENT_TYPES) {
    const std::string type(row.mime_type);
    EXPECT_NE(types.find(";" + type + ";"), std::string::npos) << type;
    const auto defined = mime.find("<mime-type type=\"" + type + "\">");
    ASSERT_NE(defined, std::string::npos) << type;
    // The search starts at this type's definition, and the pattern must come before the next
    // closing tag, so another type's pattern does not count. A missing pattern gives `npos`, the
    // largest value, and fails the comparison.
    const auto glob = mime.find("<glob pattern=\"*." + std::string(row.extension) + "\"/>", defined);
    EXPECT_LT(glob, mime.find("</mime-type>", defined)) << type;
  }
  EXPECT_NE(types.find(";x-scheme-handler/vexaro;"), std::string::npos);
}

}  // namespace
}  // namespace vexaro::preview
