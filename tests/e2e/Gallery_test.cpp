// The gallery through the program: a page in the browser picks two photos through
// `quib` (the user chooses them in the photo picker, from the world), receives their
// files, and saves the first back to the album.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/e2e/NextLine.h"
#include "tests/e2e/ProbeSize.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

// The next list the page reported ("got [what, ...]"), parsed; null when none came.
Json reported(VorlandProcess& p, const char* what) {
  std::string head = std::string("got [\"") + what + "\"";
  Json line = nextLine(p, [&](const Json& j) { return j.value("callback", "").rfind(head, 0) == 0; });
  return line.is_null() ? line : Json::parse(line["callback"].get<std::string>().substr(4));
}

std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An application whose library holds one JPEG "A" of the given size, and whose page runs
// `script` after a report(what) that sends "got [what, ...]" through Cache.
void writeOnePhotoApp(PageApp& dir, int width, int height, const std::string& script) {
  std::string app = dir.app();
  std::ofstream(app + "/device.json")
      << R"({"photos": {"authorization": {"readWrite": "authorized"}, "assets": [{"id": "A", "kind": "jpeg", )"
      << R"("name": "IMG_0001.JPG", "width": )" << width << R"(, "height": )" << height << "}]}}";
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Gallery</title>
<script>
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify(what)]); }
)" << script << "</script>";
}

TEST(Gallery, APagePicksTwoPhotosAndSavesOneBack) {
  PageApp dir({{"Gallery", "KXGallery"}, {"Cache", "KXCache"}}, {});
  std::string app = dir.app();
  std::ofstream(app + "/device.json") << R"({"photos": {"authorization": {"readWrite": "notDetermined"},
      "prompt": "allow",
      "assets": [{"id": "A", "kind": "jpeg", "name": "IMG_0001.JPG", "width": 2160, "height": 1440},
                 {"id": "B", "kind": "png", "name": "IMG_0002.PNG", "width": 300, "height": 200},
                 {"id": "C", "kind": "gif", "name": "IMG_0003.GIF", "width": 60, "height": 40}]}})";
  // Every answer comes back as the callback id of a call the page makes.
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Gallery</title>
<script>
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify(what)]); }
  quib.exec('Gallery', 'pick', [function (s, m) {
    report(['picked', s, m]);
    quib.exec('Gallery', 'save', [m.files[0], function (s, m) { report(['saved', s, m]); }]);
  }, {multiple: true, maximum: 2}, function (s, m) { report(['maxed', s, m]); }]);
  report(['ready']);
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  auto got = [&](const char* what) {
    std::string head = std::string("got [\"") + what + "\"";
    return nextLine(p, [&](const Json& j) { return j.value("callback", "").rfind(head, 0) == 0; });
  };
  ASSERT_FALSE(got("ready").is_null()) << p.errors();

  // One too many first: the maximum-reached callback hears it and the picker stays.
  p.send(R"({"id":1,"world":"photos","pick":["A","B","C"]})");
  p.send(R"({"id":2,"world":"photos","pick":["A","B"]})");
  Json maxed = got("maxed");
  ASSERT_FALSE(maxed.is_null()) << p.errors();
  Json picked = got("picked");
  ASSERT_FALSE(picked.is_null()) << p.errors();
  Json what = Json::parse(picked["callback"].get<std::string>().substr(4));
  ASSERT_EQ(what[1], 1) << what;
  EXPECT_EQ(what[2]["multiple"], true);
  ASSERT_EQ(what[2]["files"].size(), 2u);
  std::vector<std::string> files;
  for (const auto& f : what[2]["files"]) {
    std::string url = f;
    ASSERT_EQ(url.rfind("file://", 0), 0u) << url;
    files.push_back(url.substr(7));
  }
  EXPECT_TRUE(files[0].ends_with("-compressed-IMG_0001.JPG")) << files[0];
  EXPECT_TRUE(files[1].ends_with("-compressed-IMG_0002.jpg")) << files[1];
  for (const auto& f : files) {
    EXPECT_EQ(f.rfind(dir.path() + "/sb", 0), 0u) << f;
    std::string bytes = readAll(f);
    ASSERT_GT(bytes.size(), 3u) << f;
    EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");  // JPEG
  }

  Json saved = got("saved");
  ASSERT_FALSE(saved.is_null()) << p.errors();
  Json s = Json::parse(saved["callback"].get<std::string>().substr(4));
  ASSERT_EQ(s[1], 1) << s;
  EXPECT_EQ(s[2]["path"], what[2]["files"][0]);

  // The library holds the saved photo as a new asset.
  p.send(R"({"id":9,"world":"photos","list":true})");
  Json listed = nextLine(p, [](const Json& j) { return j.value("notice", "") == "photos"; });
  ASSERT_FALSE(listed.is_null()) << p.errors();
  ASSERT_EQ(listed["assets"].size(), 4u);
  EXPECT_EQ(listed["assets"][3]["kind"], "jpeg");
  EXPECT_EQ(listed["assets"][3]["width"], 1620);
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// A crop pick: the chosen photo opens in the crop editor over the picker; the page gets
// the cropped photo at the asked size.
TEST(Gallery, APagePicksAPhotoCroppedToASize) {
  PageApp dir({{"Gallery", "KXGallery"}, {"Cache", "KXCache"}}, {});
  writeOnePhotoApp(dir, 2160, 1440, R"(
  quib.exec('Gallery', 'pick', [function (s, m) { report(['cropped', s, m]); },
                                {crop: {width: 300, height: 200}}]);
  report(['ready']);
)");
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.path() + "/sb"});
  ASSERT_FALSE(reported(p, "ready").is_null()) << p.errors();
  p.send(R"({"id":1,"world":"photos","pick":["A"]})");
  p.send(R"({"id":2,"world":"dialog","tap":1})");  // a quarter turn
  p.send(R"({"id":3,"world":"dialog","tap":3})");  // confirm
  Json what = reported(p, "cropped");
  ASSERT_FALSE(what.is_null()) << p.errors();
  ASSERT_EQ(what[1], 1) << what;
  EXPECT_EQ(what[2]["multiple"], true);
  ASSERT_EQ(what[2]["files"].size(), 1u);
  std::string url = what[2]["files"][0];
  ASSERT_EQ(url.rfind("file://", 0), 0u) << url;
  std::string file = url.substr(7);
  EXPECT_EQ(file.rfind(dir.path() + "/sb", 0), 0u) << file;
  EXPECT_EQ(readAll(file).substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(size(file), "300x200");
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// A page that asks for its next cropped photo in the last one's callback: each pick is
// asked while the picker and editor before it are still leaving (animated, as the
// options have it by default), and each is shown and answered in turn.
TEST(Gallery, CropPicksAskedInTheLastOnesCallbackAreEachAnswered) {
  PageApp dir({{"Gallery", "KXGallery"}, {"Cache", "KXCache"}}, {});
  writeOnePhotoApp(dir, 900, 600, R"(
  function pick(n) {
    quib.exec('Gallery', 'pick', [function (s, m) {
      if (n < 3) pick(n + 1);
      report(['cropped', n, s, m]);
    }, {crop: {width: 300, height: 200}}]);
  }
  pick(1);
  report(['ready']);
)");
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox()});
  ASSERT_FALSE(reported(p, "ready").is_null()) << p.errors();
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // Each line waits for what it drives to show: the picker, then the crop editor.
    p.send(R"({"world":"photos","pick":["A"]})");
    p.send(R"({"world":"dialog","tap":3})");  // confirm
    // A world line that found nothing to drive says so at once; the test stops there.
    Json line = nextLine(p, [](const Json& j) {
      return j.value("callback", "").rfind("got [\"cropped\"", 0) == 0 || j.value("notice", "") == "timeout";
    });
    ASSERT_FALSE(line.is_null()) << p.errors();
    ASSERT_FALSE(line.contains("notice")) << line << "\n" << p.errors();
    Json cropped = Json::parse(line["callback"].get<std::string>().substr(4));
    EXPECT_EQ(cropped[1], n) << cropped;
    ASSERT_EQ(cropped[2], 1) << cropped;
    ASSERT_EQ(cropped[3]["files"].size(), 1u) << cropped;
    std::string url = cropped[3]["files"][0];
    EXPECT_EQ(size(url.substr(std::string("file://").size())), "300x200");
  }
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// A pick asked while another picker is on its way onto the screen, or already answered
// and leaving, is shown and answered; the other picker is answered too. (A picker asked
// to leave before its presentation began once took the next presentation with it.)
TEST(Gallery, APickAskedWhileAnotherPickerComesOrLeavesIsShownAndAnswered) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
  };
  const char* choose = R"({"id":1,"feature":"File","action":"chooseFile","args":["choose",{}]})";
  const char* pick = R"({"id":2,"feature":"Gallery","action":"pick","args":["picked",{"multiple":true}]})";
  const char* cancel = R"({"world":"documents","cancel":true})";
  const char* photos = R"({"world":"photos","pick":["A"]})";
  for (const Case& c : std::vector<Case>{{"asked while the document picker leaves", {choose, cancel, pick, photos}},
                                         {"asked while the document picker comes", {choose, pick, photos, cancel}}}) {
    SCOPED_TRACE(c.name);
    PageApp dir({{"Gallery", "KXGallery"}, {"File", "KXFile"}}, {{"index.html", "<title>t</title>"}});
    std::ofstream(dir.app() + "/device.json")
        << R"({"photos": {"authorization": {"readWrite": "authorized"}, "assets": [{"id": "A", "kind": "jpeg", )"
        << R"("name": "IMG_0001.JPG", "width": 90, "height": 60}]}})";
    VorlandProcess p({"--stdio", "--app", dir.app(), "--sandbox", dir.sandbox()});
    for (const char* line : c.lines) p.send(line);
    std::map<std::string, Json> answers;
    while (answers.size() < 2) {
      Json line = nextLine(p, [](const Json& j) { return j.contains("callback") || j.contains("notice"); });
      ASSERT_FALSE(line.is_null()) << p.errors();
      ASSERT_FALSE(line.contains("notice")) << line << "\n" << p.errors();
      answers[line["callback"]] = line;
    }
    EXPECT_EQ(answers["choose"]["status"], 2) << answers["choose"];
    ASSERT_EQ(answers["picked"]["status"], 1) << answers["picked"];
    EXPECT_EQ(answers["picked"]["message"]["files"].size(), 1u) << answers["picked"];
    EXPECT_EQ(p.finish(), 0) << p.errors();
    EXPECT_EQ(p.errors().find("was not presented"), std::string::npos) << p.errors();
  }
}

// A start script needs no handshake between an answer and the next overlay: a line
// waits for the next picker, editor or dialog to come, never for the one leaving. Each
// page asks its next overlay from the last one's answer (a confirm 300 ms after a crop
// pick; a second pick and then a wheel after a multi-pick) while that one is still
// leaving the screen.
TEST(Gallery, AScriptsLineIsForTheOverlayThatComesNotTheOneLeaving) {
  struct Case {
    const char* name;
    const char* page;
    const char* script;
  } cases[] = {
      {"a confirm after a crop pick",
       R"(quib.exec('Gallery', 'pick', [function (s, m) {
            setTimeout(function () {
              quib.exec('NativeUI', 'confirm', [null, ['Keep it?', function () {
                quib.exec('Cache', 'calculate', ['done']); }, 'Crop', ['Yes', 'No']]]);
            }, 300);
          }, {crop: {width: 300, height: 200}}]);)",
       R"({"world":"photos","pick":["A"]}
{"world":"dialog","tap":3}
{"world":"dialog","tap":0}
{"id":9,"feature":"Cache","action":"calculate","args":["end"],"await":"done"}
)"},
      {"a pick and a wheel after a multi-pick",
       R"(function pick(n) {
            quib.exec('Gallery', 'pick', [function (s, m) {
              if (n < 2) return pick(n + 1);
              quib.exec('NativeUI', 'showPicker', [{range: [['S', 'M', 'L']], value: [0]}, 'c', 'done', 'ch']);
            }, {multiple: true, maximum: 3}]);
          }
          pick(1);)",
       R"({"world":"photos","pick":["A","B"]}
{"world":"photos","pick":["C"]}
{"world":"dialog","pick":[0,2]}
{"world":"dialog","tap":1}
{"id":9,"feature":"Cache","action":"calculate","args":["end"],"await":"done"}
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageApp dir({{"Gallery", "KXGallery"}, {"NativeUI", "KXNativeUI"}, {"Cache", "KXCache"}},
                {{"index.html", std::string("<!doctype html><script>") + c.page + "</script>"}},
                {{"start_script", "start.jsonl"}});
    std::ofstream(dir.app() + "/start.jsonl") << c.script;
    std::ofstream(dir.app() + "/device.json")
        << R"({"photos": {"authorization": {"readWrite": "authorized"}, "assets": [)"
        << R"({"id": "A", "kind": "jpeg", "name": "A.JPG", "width": 900, "height": 600},)"
        << R"({"id": "B", "kind": "jpeg", "name": "B.JPG", "width": 90, "height": 60},)"
        << R"({"id": "C", "kind": "jpeg", "name": "C.JPG", "width": 90, "height": 60}]}})";
    VorlandProcess p({"--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox()});
    EXPECT_EQ(p.finish(), 0) << p.errors();
  }
}

// The picker's grid page through the program: its close control, tapped where it sits on
// the bar, cancels a pick; a pick line selects through the grid's marks and finishes.
TEST(Gallery, APlainPickIsMadeOnThePickersGridPage) {
  PageApp dir({{"Gallery", "KXGallery"}, {"Cache", "KXCache"}}, {});
  std::string app = dir.app();
  std::ofstream(app + "/device.json") << R"({"photos": {"authorization": {"readWrite": "authorized"},
      "assets": [{"id": "A", "kind": "jpeg", "name": "IMG_0001.JPG", "width": 600, "height": 400},
                 {"id": "B", "kind": "png", "name": "IMG_0002.PNG", "width": 300, "height": 200},
                 {"id": "C", "kind": "jpeg", "name": "IMG_0003.JPG", "width": 800, "height": 600,
                  "cloud": {"progress": [0.25, 0.5, 1]}}]}})";
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Gallery</title>
<script>
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify(what)]); }
  function pick(name) {
    quib.exec('Gallery', 'pick', [function (s, m) {
      report([name, s, m]);
      if (name === 'first') pick('second');
      if (name === 'second') pick('third');
    }, {multiple: true, maximum: 2}]);
  }
  pick('first');
  report(['ready']);
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  auto got = [&](const char* what) {
    std::string head = std::string("got [\"") + what + "\"";
    Json line = nextLine(p, [&](const Json& j) { return j.value("callback", "").rfind(head, 0) == 0; });
    return line.is_null() ? line : Json::parse(line["callback"].get<std::string>().substr(4));
  };
  ASSERT_FALSE(got("ready").is_null()) << p.errors();

  // The close control: 44 points square, 8 in from the left, on the bar below the
  // status bar. The picker may still be arriving: the photos list waits for nothing,
  // so the tap is sent once a pick line would find the picker (a refused line says so).
  p.send(R"({"id":1,"world":"photos","pick":["missing"]})");
  ASSERT_FALSE(nextLine(p, [](const Json& j) { return j.value("id", 0) == 1; }).is_null()) << p.errors();
  p.send(R"({"id":2,"world":"touch","tap":[30,42]})");
  Json first = got("first");
  ASSERT_FALSE(first.is_null()) << p.errors();
  EXPECT_EQ(first[1], 2) << first;
  EXPECT_EQ(first[2]["code"], -2) << first;

  p.send(R"({"id":3,"world":"photos","pick":["B","A"]})");
  Json second = got("second");
  ASSERT_FALSE(second.is_null()) << p.errors();
  ASSERT_EQ(second[1], 1) << second;
  ASSERT_EQ(second[2]["files"].size(), 2u) << second;
  std::string b = second[2]["files"][0], a = second[2]["files"][1];
  EXPECT_TRUE(b.ends_with("-compressed-IMG_0002.jpg")) << b;
  EXPECT_TRUE(a.ends_with("-compressed-IMG_0001.JPG")) << a;

  // An original only in iCloud: the grid's done downloads it first; the files keep the
  // order of the marks.
  p.send(R"({"id":4,"world":"photos","pick":["C","A"]})");
  Json third = got("third");
  ASSERT_FALSE(third.is_null()) << p.errors();
  ASSERT_EQ(third[1], 1) << third;
  ASSERT_EQ(third[2]["files"].size(), 2u) << third;
  std::string c = third[2]["files"][0];
  EXPECT_TRUE(c.ends_with("-compressed-IMG_0003.JPG")) << c;
  EXPECT_TRUE(std::filesystem::file_size(c.substr(std::string("file://").size())) > 0) << c;
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// The user works on the grid page by touch: marks a photo that is only in iCloud, opens
// a local one in the preview, turns it a quarter in the editor's crop tool, and is done
// there. The page gets both files: the download, and the edited photo saved as a new
// library photo, upright as turned.
TEST(Gallery, AnEditedPhotoAndAnICloudOneArePickedOnTheGrid) {
  PageApp dir({{"Gallery", "KXGallery"}, {"Cache", "KXCache"}}, {});
  std::string app = dir.app();
  std::ofstream(app + "/device.json") << R"({"photos": {"authorization": {"readWrite": "authorized"},
      "assets": [{"id": "A", "kind": "jpeg", "name": "IMG_0001.JPG", "width": 600, "height": 400},
                 {"id": "C", "kind": "jpeg", "name": "IMG_0003.JPG", "width": 800, "height": 600,
                  "cloud": {"progress": [0.5, 1]}}]}})";
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Gallery</title>
<script>
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify(what)]); }
  quib.exec('Gallery', 'pick', [function (s, m) { report(['pick', s, m]); }, {multiple: true, maximum: 2}]);
  report(['ready']);
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  auto got = [&](const char* what) {
    std::string head = std::string("got [\"") + what + "\"";
    Json line = nextLine(p, [&](const Json& j) { return j.value("callback", "").rfind(head, 0) == 0; });
    return line.is_null() ? line : Json::parse(line["callback"].get<std::string>().substr(4));
  };
  ASSERT_FALSE(got("ready").is_null()) << p.errors();
  // Once the picker shows (a refused pick line says so), on a 390x844 screen: the second
  // cell's mark, then the first cell, which opens the preview.
  p.send(R"({"id":1,"world":"photos","pick":["missing"]})");
  ASSERT_FALSE(nextLine(p, [](const Json& j) { return j.value("id", 0) == 1; }).is_null()) << p.errors();
  p.send(R"({"world":"touch","tap":[177,123]})");
  p.send(R"({"world":"touch","tap":[50,150]})");
  // The preview slides in (the touch waits for it); then its Edit, bottom left. The
  // dialog lines wait for the editor: its crop tool, a quarter turn, confirm, and the
  // editor's done.
  p.send(R"({"world":"touch","tap":[28,818]})");
  p.send(R"({"world":"dialog","tap":1})");
  p.send(R"({"world":"dialog","tap":1})");
  p.send(R"({"world":"dialog","tap":3})");
  p.send(R"({"world":"dialog","tap":2})");
  // The editor leaves half a second after its result, and the touch waits for it to
  // go; then the preview's Done.
  p.send(R"({"world":"touch","tap":[338,818]})");
  Json picked = got("pick");
  ASSERT_FALSE(picked.is_null()) << p.errors();
  ASSERT_EQ(picked[1], 1) << picked;
  ASSERT_EQ(picked[2]["files"].size(), 2u) << picked;
  std::string cloud = picked[2]["files"][0], edited = picked[2]["files"][1];
  EXPECT_TRUE(cloud.ends_with("-compressed-IMG_0003.JPG")) << cloud;
  EXPECT_EQ(size(cloud.substr(std::string("file://").size())), "800x600");
  EXPECT_NE(edited.find("-compressed-created-"), std::string::npos) << edited;
  EXPECT_EQ(size(edited.substr(std::string("file://").size())), "400x600");
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// The device profile makes the program a pad of an older system: the gallery's picker
// and the camera then show in popovers, which a tap outside cancels. A phone shows them
// full screen, with nothing outside to tap.
TEST(Gallery, OnAPadThePickerAndTheCameraArePopoversATapOutsideCancels) {
  for (bool pad : {true, false}) {
    SCOPED_TRACE(pad ? "pad" : "phone");
    PageApp dir({{"Gallery", "KXGallery"}, {"Camera", "KXCamera"}, {"Cache", "KXCache"}}, {});
    std::string app = dir.app();
    Json device = {{"photos", {{"authorization", {{"readWrite", "authorized"}}}}},
                   {"camera", {{"permission", "authorized"}}}};
    if (pad) device["device"] = {{"idiom", "pad"}, {"coreSystemVersion", 2}};
    std::ofstream(app + "/device.json") << device.dump();
    std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Pad</title>
<script>
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify(what)]); }
  quib.exec('Gallery', 'pick', [function (s, m) {
    report(['picked', s, m]);
    quib.exec('Camera', 'captureImage', [function (s, m) { report(['shot', s, m]); }]);
  }]);
  report(['ready']);
</script>)";
    VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
    auto got = [&](const char* what) { return reported(p, what); };
    ASSERT_FALSE(got("ready").is_null()) << p.errors();
    p.send(R"({"id":1,"world":"dialog","backdrop":true})");
    if (!pad) {
      Json refused = nextLine(p, [](const Json& j) { return j.value("id", 0) == 1; });
      ASSERT_FALSE(refused.is_null()) << p.errors();
      EXPECT_TRUE(refused.contains("error")) << refused;
      EXPECT_EQ(p.finish(), 0) << p.errors();
      continue;
    }
    Json picked = got("picked");
    ASSERT_FALSE(picked.is_null()) << p.errors();
    EXPECT_EQ(picked[1], 2) << picked;
    EXPECT_EQ(picked[2]["code"], -2) << picked;
    p.send(R"({"id":2,"world":"dialog","backdrop":true})");
    Json shot = got("shot");
    ASSERT_FALSE(shot.is_null()) << p.errors();
    EXPECT_EQ(shot[1], 2) << shot;
    EXPECT_NE(shot[2].dump().find("cancel"), std::string::npos) << shot;
    EXPECT_EQ(p.finish(), 0) << p.errors();
  }
}

}  // namespace
