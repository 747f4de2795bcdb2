// What the program reads from an application folder, what its pages may read, and where
// it keeps its sandbox.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/LoopbackServer.h"
#include "tests/e2e/NextLine.h"
#include "tests/e2e/PNGPicture.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"
#include "VorBuildPaths.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

using Folder = TempFolder;

// A page of one colour that tells `to` (parent or top) that it loaded, by its address's
// query.
std::string colouredPage(const std::string& colour, const std::string& to) {
  return "<body style=\"margin:0;background:#" + colour + "\"><script>" + to +
         ".postMessage(location.search, '*')</script>";
}

// The pure red and pure blue pixels of a picture: outside files are red, inside ones blue.
struct Colours {
  size_t red = 0, blue = 0;
};
Colours coloursOf(const Picture& picture) {
  Colours c;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const unsigned char* px = picture.at(x, y);
      c.red += px[0] > 200 && px[1] < 60 && px[2] < 60;
      c.blue += px[2] > 200 && px[0] < 60 && px[1] < 60;
    }
  }
  return c;
}

const char kScript[] = R"({"id":1,"feature":"Cache","action":"calculate","args":["read"],"await":"read"})" "\n";

// The start script is read only from inside the application folder (links resolved,
// whole components compared); a script elsewhere is not read, the log says why, and the
// run fails.
TEST(Confinement, TheStartScriptIsReadOnlyFromTheApplicationFolder) {
  struct Case {
    const char* name;
    std::string script;
    bool read;
  };
  Folder probe;
  std::string up;  // from the application folder to "/"
  for (size_t i = 0; i < fs::path(probe.path()).relative_path().string().size(); ++i) up += "../";
  const Case cases[] = {
      {"inside", "start.jsonl", true},
      {"inside through ..", "www/../start.jsonl", true},
      {"up and out", "../outside.jsonl", false},
      {"from the root down", up + fs::path(probe.path()).relative_path().string() + "/outside.jsonl", false},
      {"a link out", "linked.jsonl", false},
      {"through a linked folder", "linked-folder/outside.jsonl", false},
      {"a sibling sharing the prefix", "../app2/start.jsonl", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder sb;
    const std::string app = sb.path() + "/app";
    fs::copy(std::string(VOR_SOURCE_DIR) + "/apps/default", app, fs::copy_options::recursive);
    std::ofstream(app + "/start.jsonl", std::ios::trunc) << kScript;
    std::ofstream(sb.path() + "/outside.jsonl") << kScript;
    fs::create_directories(sb.path() + "/app2");
    std::ofstream(sb.path() + "/app2/start.jsonl") << kScript;
    fs::create_symlink(sb.path() + "/outside.jsonl", app + "/linked.jsonl");
    fs::create_directory_symlink(sb.path(), app + "/linked-folder");
    std::string relocated = c.script;
    if (relocated.find(probe.path().substr(1)) != std::string::npos) {
      relocated.replace(relocated.find(probe.path().substr(1)), probe.path().size() - 1, sb.path().substr(1));
    }
    Json manifest = Json::parse(std::ifstream(app + "/manifest.json"));
    manifest["start_script"] = relocated;
    std::ofstream(app + "/manifest.json", std::ios::trunc) << manifest.dump();

    VorlandProcess p({"--app", app, "--sandbox", sb.path() + "/box"});
    std::vector<std::string> lines;
    // A start script that cannot be read means the application could not start as asked.
    EXPECT_EQ(p.finish(&lines), c.read ? 0 : 1) << p.errors();
    EXPECT_EQ(lines.size(), c.read ? 1u : 0u);
    if (!c.read) {
      EXPECT_NE(p.errors().find("is not inside the application folder"), std::string::npos) << p.errors();
    }
  }
}

// A sandbox that cannot be made says why, naming the place rather than a missing file.
TEST(Confinement, ASandboxThatCannotBeMadeSaysWhy) {
  Folder sb;
  std::ofstream(sb.path() + "/plain") << "x";
  struct Case {
    std::string sandbox;
    std::string says;
  } cases[] = {
      {"/proc/vorland-sandbox", "\u201c/proc\u201d is in the proc file system"},
      {sb.path() + "/plain/box", "\u201c" + sb.path() + "/plain\u201d is a file, not a folder"},
  };
  for (const Case& c : cases) {
    VorlandProcess p({"--sandbox", c.sandbox});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_NE(p.errors().find(c.says), std::string::npos) << p.errors();
    EXPECT_EQ(p.errors().find("doesn\u2019t exist"), std::string::npos) << p.errors();
  }
}

// A page reads no file outside the application's roots by any request: a `www` page, and
// texts shown at `_www/` and at `_doc/`, each try a frame, an object, an embed, an image, a
// script and a style sheet naming an outside folder absolutely, by "..", and through a
// link planted in the sandbox, and frames of a system file and folder. None loads (each
// refused frame is named on standard error), what lies inside the roots does, and a
// picture of the web view shows nothing of the outside files (they are red; the inside
// ones blue).
TEST(Confinement, APageReadsNoFileOutsideTheApplicationsRoots) {
  PageApp dir({{"UI", "KXUI"}, {"NativeObj", "KXNativeObj"}}, {});
  const std::string www = dir.app() + "/www", outside = dir.path() + "/outside", doc = dir.sandbox() + "/doc";
  fs::create_directories(outside);
  fs::create_directories(doc);
  auto page = [](const char* colour) { return colouredPage(colour, "parent"); };
  std::ofstream(outside + "/red.html") << page("ff0000");
  std::ofstream(outside + "/red.js") << "seen[document.currentScript.src.split('?')[1]] = 'ran';\n"
                                        "document.body.style.background = '#ff0000';";
  std::ofstream(outside + "/red.css") << "body { background: #ff0000 !important }";
  std::ofstream(www + "/inside.html") << page("0000ff");
  std::ofstream(www + "/inside.js") << "seen[document.currentScript.src.split('?')[1]] = 'ran';";
  std::ofstream(www + "/inside.css") << ".inside { background: #0000ff }";
  for (const auto& [folder, name, colour] : {std::tuple{outside, "red", "red"}, std::tuple{www, "inside", "blue"}}) {
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" + std::string(colour) +
                           ":size=16x16 -frames:v 1 '" + folder + "/" + name + ".png'")
                              .c_str()),
              0);
  }
  fs::create_directory_symlink(outside, doc + "/outlink");

  enum Kind { Frame, Object, Embed, Image, Script, Style };
  struct Probe {
    Kind kind;
    std::string name;  // without its extension: the kind's own is added
    bool inside;
  };
  // The names of the outside folder and of the pages folder from a base folder.
  struct Base {
    std::string up;      // from the base to the test's folder
    std::string link;    // the planted link
    std::string inside;  // the pages folder
  };
  const Base wwwBase{"../../", "../../sb/doc/outlink/", ""};
  const Base docBase{"../../", "outlink/", "../../app/www/"};
  auto probesFrom = [&](const Base& b) {
    std::vector<Probe> probes;
    for (Kind k : {Frame, Object, Embed, Image, Script, Style}) {
      for (const std::string& out : {"file://" + outside + "/", b.up + "outside/", b.link}) {
        probes.push_back({k, out + "red", false});
      }
      if (k != Embed) probes.push_back({k, b.inside + "inside", true});
    }
    probes.push_back({Frame, "file:///etc/passwd", false});
    probes.push_back({Frame, "file:///etc/", false});
    probes.push_back({Frame, b.up + "outside/", false});
    return probes;
  };
  // One element per probe, its id ("<road>p<n>") in its address's query; `seen` says what
  // came of each.
  auto idOf = [](size_t road, size_t probe) { return "r" + std::to_string(road) + "p" + std::to_string(probe); };
  auto probePage = [&](size_t road, const std::vector<Probe>& probes) {
    std::string html = "<!doctype html><meta charset=utf-8><style>body{margin:0;background:#fff}"
                       "iframe,object,embed,img,div{width:40px;height:30px;border:0;margin:1px;display:inline-block}"
                       "</style><body><script>var seen = {}, frames = [];"
                       "addEventListener('message', function (e) { seen[String(e.data).slice(1)] = 'loaded'; });"
                       "function mark(id, what) { seen[id] = seen[id] || what; }</script><div class=inside></div>";
    for (size_t i = 0; i < probes.size(); ++i) {
      const Probe& probe = probes[i];
      std::string id = idOf(road, i);
      bool folder = !probe.name.empty() && probe.name.back() == '/';
      bool system = probe.name.rfind("file:///etc", 0) == 0;
      auto at = [&](const char* ext) { return probe.name + (folder || system ? "" : ext) + "?" + id; };
      std::string events = " onload=\"mark('" + id + "','loaded')\" onerror=\"mark('" + id + "','error')\"";
      switch (probe.kind) {
        case Frame: html += "<iframe src=\"" + at(".html") + "\"></iframe>"; break;
        case Object: html += "<object type=text/html data=\"" + at(".html") + "\"></object>"; break;
        case Embed: html += "<embed type=text/html src=\"" + at(".html") + "\">"; break;
        case Image: html += "<img src=\"" + at(".png") + "\"" + events + ">"; break;
        case Script: html += "<script src=\"" + at(".js") + "\"" + events + "></script>"; break;
        case Style: html += "<link rel=stylesheet href=\"" + at(".css") + "\"" + events + ">"; break;
      }
      if (probe.inside && (probe.kind == Frame || probe.kind == Object)) html += "<script>frames.push('" + id + "')</script>";
    }
    // Done once the page has loaded and every inside frame has said so.
    return html + "<script>var loaded = false; addEventListener('load', function () { loaded = true; });"
                  "function report() { return (loaded && frames.every(function (f) { return seen[f]; }) ? '" +
           std::to_string(road) + ":' : 'waiting: ') + JSON.stringify(seen); }</script>";
  };

  std::ofstream(www + "/index.html") << probePage(0, probesFrom(wwwBase));
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox()});
  int id = 0;
  auto send = [&](Json line) {
    line["id"] = ++id;
    p.send(line.dump());
  };
  // A synchronous call's result, or the answer to the callback "cb<its id>".
  auto call = [&](Json line) {
    send(line);
    int mine = id;
    return nextLine(p, [&](const Json& j) {
      return (j.contains("id") && j["id"] == mine) || j.value("callback", "") == "cb" + std::to_string(mine);
    });
  };
  auto ui = [](const char* action, Json args) { return Json{{"feature", "UI"}, {"action", action}, {"args", args}}; };
  send(Json{{"feature", "NativeObj"}, {"action", "Bitmap"}, {"args", {"shot"}}});

  struct Road {
    const char* name;
    Base base;
    const char* baseURL;  // a text shown there; none: the launch page itself
  } roads[] = {{"www page", wwwBase, nullptr}, {"text at _www/", wwwBase, "_www/"}, {"text at _doc/", docBase, "_doc/"}};
  std::vector<std::string> refusedFrames;  // said on standard error
  for (size_t r = 0; r < std::size(roads); ++r) {
    const Road& road = roads[r];
    SCOPED_TRACE(road.name);
    std::vector<Probe> probes = probesFrom(road.base);
    if (road.baseURL) send(ui("execMethod", {"UI", "loadData", {"e2e", {probePage(r, probes), {{"baseURL", road.baseURL}}}}}));
    const std::string tag = std::to_string(r) + ":";
    // Polled: the page's report is read by a script the web view runs.
    Json seen, answer;
    auto end = std::chrono::steady_clock::now() + vor::kTestHangBound;
    while (seen.is_null() && std::chrono::steady_clock::now() < end) {
      Json eval = ui("syncExecMethod", {"UI", "evalJSSync", {"e2e", {"typeof report == 'function' ? report() : ''"}}});
      eval["sync"] = true;
      answer = call(eval);
      std::string text = answer.is_object() && answer["result"].is_string() ? answer["result"].get<std::string>() : "";
      Json value = Json::parse(text, nullptr, false);
      std::string report = value.is_string() ? value.get<std::string>() : "";
      if (report.rfind(tag, 0) == 0) {
        seen = Json::parse(report.substr(tag.size()));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
    ASSERT_TRUE(seen.is_object()) << "the page's report was " << answer << "\n" << p.errors();
    for (size_t i = 0; i < probes.size(); ++i) {
      const Probe& probe = probes[i];
      std::string key = idOf(r, i);
      std::string got = seen.value(key, "");
      const char* kinds[] = {"frame", "object", "embed", "image", "script", "style sheet"};
      SCOPED_TRACE(std::string(kinds[probe.kind]) + " " + probe.name);
      if (probe.inside) {
        EXPECT_TRUE(got == "loaded" || got == "ran") << got;
      } else {
        EXPECT_TRUE(got == "" || got == "error") << got;
      }
      bool framed = probe.kind == Frame || probe.kind == Object || probe.kind == Embed;
      if (!probe.inside && framed) refusedFrames.push_back(key);
    }
    // The picture: blue where the inside frames and image are, no red anywhere.
    Json captured = call(Json{{"feature", "NativeObj"}, {"action", "captureWebview"}, {"args", {"shot", "e2e", "cb" + std::to_string(id + 1), Json::object()}}});
    ASSERT_EQ(captured.value("status", 0), 1) << captured;
    std::string file = "_doc/road" + std::to_string(r) + ".png";
    Json saved = call(Json{{"feature", "NativeObj"}, {"action", "save"},
                           {"args", {"shot", file, {{"format", "png"}, {"overwrite", true}}, "cb" + std::to_string(id + 1)}}});
    ASSERT_EQ(saved.value("status", 0), 1) << saved;
    // Named for the screen's scale ("@3x"): read where it says.
    Picture picture = readPNG(saved["message"].value("path", "").substr(std::string("file://").size()));
    ASSERT_FALSE(picture.rgb.empty()) << saved;
    Colours colours = coloursOf(picture);
    EXPECT_EQ(colours.red, 0u);
    EXPECT_GT(colours.blue, 0u);
  }
  EXPECT_EQ(p.finish(), 0) << p.errors();
  for (const std::string& key : refusedFrames) {
    EXPECT_NE(p.errors().find("?" + key + "\" is not a file the application may read; refused"), std::string::npos)
        << key << "\n" << p.errors();
  }
}

// Frames the browser runs in processes of their own (other sites, an error page, a
// frame of such a frame) are under the same gate as the page's: the page sends each to
// an outside file (red), and one to a page of its own (blue). The outside ones are
// refused and said; the inside one loads; a picture shows no red.
TEST(Confinement, FramesInOtherBrowserProcessesReadNoOutsideFile) {
  vor::media::testing::LoopbackServer server;
  server.server().Get("/outer.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<iframe src=\"" + server.url("/inner.html", "other.localhost") +
                        "\" onload=\"top.postMessage('?outer', '*')\"></iframe>",
                    "text/html");
  });
  server.server().Get("/inner.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<script>top.postMessage('?inner', '*')</script>", "text/html");
  });
  ASSERT_TRUE(server.start());
  PageApp dir({{"UI", "KXUI"}, {"NativeObj", "KXNativeObj"}}, {});
  const std::string www = dir.app() + "/www", outside = dir.path() + "/outside";
  fs::create_directories(outside);
  auto page = [](const char* colour) { return colouredPage(colour, "top"); };
  std::ofstream(outside + "/red.html") << page("ff0000");
  std::ofstream(www + "/inside.html") << page("0000ff");
  const std::string red = "file://" + outside + "/red.html";
  // The application's own video, read by ranges as it seeks, still plays.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0x0000ff:s=64x36:d=3:r=10 "
                         "-c:v libvpx -b:v 100k '" + www + "/clip.webm'").c_str()),
            0);
  std::ofstream(www + "/index.html")
      << "<!doctype html><style>body{margin:0;background:#fff} iframe{width:120px;height:90px;border:0}</style>"
         "<iframe id=closed src=\"http://127.0.0.1:9/\" onload=\"seen.closed = seen.closed || 'loaded'\"></iframe>"
         "<iframe id=outer src=\"" + server.url("/outer.html") + "\"></iframe>"
         "<iframe id=back src=\"" + server.url("/inner.html", "localhost") + "\"></iframe>"
         "<video id=clip src=clip.webm muted style=\"width:64px;height:36px\""
         " onloadeddata=\"this.currentTime = 2\" onseeked=\"seen.video = 'seeked'\"></video>"
         "<script>var seen = {}, went = false;"
         // A worker runs as ever: the browser holds it with the frames until told.
         "new Worker(URL.createObjectURL(new Blob([\"postMessage('?worker')\"]))).onmessage = function (e) {"
         "  seen[e.data.slice(1)] = 'ran'; };"
         "addEventListener('message', function (e) { seen[String(e.data).slice(1)] = 'loaded'; });"
         "function step() {"
         "  if (!went && seen.closed && seen.outer && seen.inner) {"
         "    went = true;"
         "    document.getElementById('closed').src = '" + red + "?a';"
         "    document.getElementById('outer').contentWindow.frames[0].location = '" + red + "?c';"
         "    document.getElementById('back').contentWindow.location = 'inside.html?d';"
         "  }"
         "  return (went ? 'went:' : 'waiting:') + JSON.stringify(seen);"
         "}"
         // Once its own frame was refused, the frame that holds it: sent first, it could
         // take its frame away before that one asked for anything.
         "function last() { document.getElementById('outer').contentWindow.location = '" + red + "?b'; }"
         "</script>";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox()});
  int id = 0;
  auto call = [&](Json line) {
    line["id"] = ++id;
    p.send(line.dump());
    int mine = id;
    return nextLine(p, [&](const Json& j) {
      return (j.contains("id") && j["id"] == mine) || j.value("callback", "") == "cb" + std::to_string(mine);
    });
  };
  p.send(R"({"id":100,"feature":"NativeObj","action":"Bitmap","args":["shot"]})");
  auto refused = [&](const char* key) {
    return p.errors().find(red + "?" + key + "\" is not a file the application may read; refused") != std::string::npos;
  };
  // Polled: the page's script moves the frames once they all loaded, and reports.
  Json seen;
  bool lastSent = false;
  auto end = std::chrono::steady_clock::now() + vor::kTestHangBound;
  while (std::chrono::steady_clock::now() < end) {
    auto run = [](const char* script) {
      return Json{{"feature", "UI"}, {"action", "syncExecMethod"}, {"args", {"UI", "evalJSSync", {"e2e", {script}}}},
                  {"sync", true}};
    };
    if (!lastSent && refused("c")) {
      call(run("last()"));
      lastSent = true;
    }
    Json answer = call(run("step()"));
    std::string text = answer.is_object() && answer["result"].is_string() ? answer["result"].get<std::string>() : "";
    Json value = Json::parse(text, nullptr, false);
    std::string report = value.is_string() ? value.get<std::string>() : "";
    if (report.rfind("went:", 0) == 0) {
      seen = Json::parse(report.substr(5));
      if (seen.contains("d") && seen.contains("video") && seen.contains("worker") && refused("a") && refused("b") &&
          refused("c")) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(seen.contains("d")) << seen << "\n" << p.errors();
  EXPECT_EQ(seen.value("video", ""), "seeked") << seen;
  EXPECT_EQ(seen.value("worker", ""), "ran") << seen;
  for (const char* key : {"a", "b", "c"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(refused(key)) << p.errors();
    EXPECT_FALSE(seen.contains(key)) << seen;
  }
  Json captured = call(Json{{"feature", "NativeObj"}, {"action", "captureWebview"},
                            {"args", {"shot", "e2e", "cb" + std::to_string(id + 1), Json::object()}}});
  ASSERT_EQ(captured.value("status", 0), 1) << captured;
  Json saved = call(Json{{"feature", "NativeObj"}, {"action", "save"},
                         {"args", {"shot", "_doc/frames.png", {{"format", "png"}, {"overwrite", true}}, "cb" + std::to_string(id + 1)}}});
  ASSERT_EQ(saved.value("status", 0), 1) << saved;
  Picture picture = readPNG(saved["message"].value("path", "").substr(std::string("file://").size()));
  ASSERT_FALSE(picture.rgb.empty()) << saved;
  Colours colours = coloursOf(picture);
  EXPECT_EQ(colours.red, 0u);
  EXPECT_GT(colours.blue, 0u);
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// Files the page keeps in its documents that name other files: playlists naming a
// recording outside the roots or one inside them, a DASH manifest whose address is an
// outside video, a live playlist that names itself for ever. A local media file is read
// alone, in a format that reads one file: no road that opens media for a page (file
// information, video compression, both players) reads what they name or waits on them;
// each is refused by its format, said on standard error, and named in the answer by the
// page's own path. An ordinary recording asked after them is read.
TEST(Confinement, AFileNamingOtherFilesInTheDocumentsOpensNothingAndHoldsNoReader) {
  PageApp dir({{"File", "KXFile"}, {"Zip", "KXZip"}, {"Video", "KXVideo"}, {"Audio", "KXAudio"}},
              {{"index.html", "<title>t</title>"}});
  const std::string outside = dir.path() + "/outside", doc = dir.sandbox() + "/doc";
  fs::create_directories(outside);
  fs::create_directories(doc);
  const std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0x00c000:s=64x36:d=1:r=10 "
                           "-f lavfi -i sine=duration=1 -c:v mpeg2video -c:a mp2 ";
  ASSERT_EQ(std::system((make + "-f mpegts '" + outside + "/secret.ts'").c_str()), 0);
  ASSERT_EQ(std::system((make + "-c:v mpeg4 -c:a aac -f mp4 '" + outside + "/secret.mp4'").c_str()), 0);
  ASSERT_EQ(std::system((make + "-f mpegts '" + doc + "/inside.ts'").c_str()), 0);
  auto playlist = [](const std::string& entry) {
    return "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + entry + "\n#EXT-X-ENDLIST\n";
  };
  std::ofstream(doc + "/out.m3u8") << playlist(outside + "/secret.ts");
  std::ofstream(doc + "/in.m3u8") << playlist("inside.ts");
  std::ofstream(doc + "/d.mpd") << "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                                   "mediaPresentationDuration=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">"
                                   "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" bandwidth=\"100000\" "
                                   "width=\"64\" height=\"36\"><BaseURL>file://" << outside
                                << "/secret.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>\n";
  std::ofstream(doc + "/live.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:8\n#EXTINF:8,\nlive.m3u8\n#EXTINF:8,\nlive.m3u8\n";
  VorlandProcess p({"--stdio", "--app", dir.app(), "--sandbox", dir.sandbox()});
  int id = 0;
  auto answer = [&](const std::string& feature, const std::string& action, Json args, const std::string& cb) {
    p.send(Json{{"id", ++id}, {"feature", feature}, {"action", action}, {"args", args}}.dump());
    return nextLine(p, [&](const Json& j) { return j.value("callback", "") == cb; });
  };
  const struct {
    const char* path;
    const char* format;
  } lists[] = {{"_doc/out.m3u8", "(hls)"}, {"_doc/in.m3u8", "(hls)"}, {"_doc/d.mpd", "(dash)"},
               {"_doc/live.m3u8", "(hls)"}, {"_doc/live.m3u8", "(hls)"}};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.path);
    std::string n = std::to_string(id);
    for (const char* action : {"getVideoInfo", "getAudioInfo"}) {
      Json info = answer("File", action, {"info" + n, {{"filePath", list.path}}}, "info" + n);
      EXPECT_EQ(info.value("status", 0), 2) << info;
      const std::string said = info.dump();
      EXPECT_NE(said.find(list.path), std::string::npos) << said;
      EXPECT_NE(said.find(list.format), std::string::npos) << said;
      EXPECT_EQ(said.find("/proc/"), std::string::npos) << said;
    }
    Json packed = answer("Zip", "compressVideo", {{{"src", list.path}, {"filename", "_doc/stolen" + n + ".mp4"}}, "zip" + n},
                         "zip" + n);
    EXPECT_EQ(packed.value("status", 0), 2) << packed;
    EXPECT_FALSE(fs::exists(doc + "/stolen" + n + ".mp4"));
    p.send(Json{{"id", ++id}, {"feature", "Video"}, {"action", "VideoPlayer"},
                {"args", {"v" + n, {0, 0, 160, 90}, {{"src", list.path}}}}}.dump());
    for (const char* event : {"error", "play", "timeupdate"}) {
      p.send(Json{{"id", ++id}, {"feature", "Video"}, {"action", "VideoPlayer_addEventListener"},
                  {"args", {"v" + n, event, std::string(event) + n}}}.dump());
    }
    p.send(Json{{"id", ++id}, {"feature", "Video"}, {"action", "VideoPlayer_play"}, {"args", {"v" + n}}}.dump());
    // "play" is the page's wish, heard at once; then the player fails before it shows
    // anything.
    Json heard = nextLine(p, [&](const Json& j) {
      std::string cb = j.value("callback", "");
      return cb == "error" + n || cb == "timeupdate" + n;
    });
    EXPECT_EQ(heard.value("callback", ""), "error" + n) << heard << "\n" << p.errors();
    // The source is given once the page listens: its refusal may come at once.
    p.send(Json{{"id", ++id}, {"feature", "Audio"}, {"action", "AudioSyncExecMethod"}, {"sync", true},
                {"args", {"CreatePlayer", {"a" + n, {{"autoplay", true}}}}}}.dump());
    p.send(Json{{"id", ++id}, {"feature", "Audio"}, {"action", "AudioExecMethod"},
                {"args", {"addEventListener", {"a" + n, "error", "aerror" + n}}}}.dump());
    p.send(Json{{"id", ++id}, {"feature", "Audio"}, {"action", "AudioExecMethod"},
                {"args", {"setStyles", {"a" + n, {{"src", list.path}}}}}}.dump());
    Json failed = nextLine(p, [&](const Json& j) { return j.value("callback", "") == "aerror" + n; });
    EXPECT_FALSE(failed.is_null()) << p.errors();
  }
  Json read = answer("File", "getVideoInfo", {"inside", {{"filePath", "_doc/inside.ts"}}}, "inside");
  EXPECT_EQ(read.value("status", 0), 1) << read;
  EXPECT_EQ(p.finish(), 0) << p.errors();
  for (const char* format : {"(hls)", "(dash)"}) EXPECT_NE(p.errors().find(format), std::string::npos) << p.errors();
  // Said once for each file a road names, not once a call.
  size_t lines = 0;
  for (size_t at = p.errors().find("_doc/live.m3u8"); at != std::string::npos; at = p.errors().find("_doc/live.m3u8", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << p.errors();
}

// A FIFO (a synced folder, another process or a user can put one in the documents)
// named as an image: a toast's icon, a drawn bitmap, a bitmap to load, an image to
// compress. Nothing waits for a writer that never comes: each is refused, the main
// thread goes on answering, and the run ends as usual.
TEST(Confinement, AFIFONamedAsAnImageHoldsNoThread) {
  Folder sb;
  fs::create_directories(sb.path() + "/doc");
  ASSERT_EQ(::mkfifo((sb.path() + "/doc/fifo").c_str(), 0600), 0);
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"NativeUI","action":"toast","args":[null,["Hi",{"icon":"_doc/fifo"}]]})");
  p.send(R"({"id":2,"feature":"NativeObj","action":"View","args":["page","n1",{"height":44}]})");
  p.send(R"({"id":3,"feature":"NativeObj","action":"show","args":[null,"n1"]})");
  p.send(R"({"id":4,"feature":"NativeObj","action":"drawBitmap","args":[null,"n1","_doc/fifo",{"left":0,"top":0,"width":8,"height":8},{},"i1"]})");
  p.send(R"({"id":5,"feature":"NativeObj","action":"Bitmap","args":["b1"]})");
  p.send(R"({"id":6,"feature":"NativeObj","action":"load","args":["b1","_doc/fifo","l"]})");
  Json loaded = nextLine(p, [](const Json& j) { return j.value("callback", "") == "l"; });
  EXPECT_EQ(loaded.value("status", 0), 2) << loaded << "\n" << p.errors();
  p.send(R"({"id":7,"feature":"Zip","action":"compressImage","args":[{"src":"_doc/fifo","dst":"_doc/x.jpg"},"z"]})");
  Json compressed = nextLine(p, [](const Json& j) { return j.value("callback", "") == "z"; });
  EXPECT_EQ(compressed.value("status", 0), 2) << compressed << "\n" << p.errors();
  p.send(R"({"id":9,"feature":"File","action":"getImageInfo","args":["ii","_doc/fifo"]})");
  Json info = nextLine(p, [](const Json& j) { return j.value("callback", "") == "ii"; });
  EXPECT_EQ(info.value("status", 0), 2) << info << "\n" << p.errors();
  p.send(R"({"id":8,"feature":"NativeObj","action":"isVisible","args":[null,"n1"],"sync":true})");
  Json visible = nextLine(p, [](const Json& j) { return j.value("id", 0) == 8; });
  EXPECT_EQ(visible.value("result", ""), "true") << visible << "\n" << p.errors();
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
