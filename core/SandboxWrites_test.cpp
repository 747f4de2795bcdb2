// Files are written into the sandbox only through its door (platform/foundation's
// SandboxFolder and SandboxWriter, and SandboxOutput for FFmpeg), which charges the disk
// budget and follows no link. This reads the program's sources and finds every way to
// open or make a file for writing by hand; each must sit in the door or be listed below
// with the reason it never writes into the sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/testing/ProgramSources.h"

namespace {

namespace fs = std::filesystem;

// Ways to open or make a file for writing without the door.
const std::vector<std::pair<const char*, std::regex>>& writePatterns() {
  static const std::vector<std::pair<const char*, std::regex>> table = {
      {"open flags that write", std::regex(R"(\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b)")},
      {"fopen for writing", std::regex(R"re(\bfopen\s*\([^;]*"([wa][^"]*|rb?\+[^"]*)")re")},
      {"a C++ output stream", std::regex(R"(\b(std::)?(ofstream|fstream)\b)")},
      {"FFmpeg opening for writing", std::regex(R"(\bavio_open2?\s*\([^;]*AVIO_FLAG_(WRITE|READ_WRITE))")},
      {"libzip making an archive", std::regex(R"(\bzip_open\s*\([^;]*ZIP_(CREATE|TRUNCATE))")},
      {"a filesystem copy", std::regex(R"(\b(fs|filesystem)::copy(_file)?\s*\()")},
      {"the file manager writing", std::regex(R"(\.(createFile|copyItem|moveItem)\s*\()")},
      {"a file handle for writing", std::regex(R"(\bFileHandle::for(Writing|Updating)AtPath\b)")},
      {"an image saved to a path", std::regex(R"(\.(jpegsave|pngsave|heifsave|gifsave|webpsave|write_to_file)\s*\()")},
      {"cairo writing a PNG", std::regex(R"(\bcairo_surface_write_to_png\s*\()")},
      {"a temporary file made", std::regex(R"(\bmkos?temp\s*\()")},
  };
  return table;
}

// The door itself.
const std::set<std::string>& door() {
  static const std::set<std::string> files = {
      "platform/foundation/SandboxFolder.h",
      "platform/foundation/SandboxFolder.cpp",
      "platform/foundation/SandboxWriter.cpp",
      "platform/media/SandboxOutput.cpp",
  };
  return files;
}

// Files that open files for writing outside the sandbox, each with why; "pending"
// marks writers still to be moved to the door.
const std::map<std::string, const char*>& exceptions() {
  static const std::map<std::string, const char*> files = {
      {"platform/foundation/FileManager.cpp",
       "the platform's file manager writes where its caller says; the program calls its writes nowhere (the file "
       "manager's writes are found above wherever they are called)"},
      {"platform/foundation/FileHandle.cpp",
       "the platform's file handle; the program opens none for writing (found above wherever one is)"},
      {"core/web/LMRDevTools.cpp", "the browser's standard input and output are /dev/null"},
      {"platform/photos/PHPhotoLibrary.cpp",
       "the simulated photo library's store, a run's own folder in the system's temporary folder; what a page saves "
       "there is charged to the sandbox's budget"},
      {"platform/photos/PHMediaGenerator.cpp",
       "generated media for the simulated library's store and the camera's own workspace, both outside the sandbox"},
      {"platform/ui/Renderer.cpp", "a PNG at the path the command line (--screenshot) or a test names"},
      {"platform/foundation/RunFolder.cpp",
       "the empty mark of a run's own folder (the browser's profile, the photo library's store), in the folder it "
       "makes in the system's temporary folder"},
  };
  return files;
}

// Words one of the patterns needs: a line without any is not matched (std::regex is slow).
bool mayWrite(const std::string& text) {
  static const char* const kWords[] = {"O_",       "fopen",     "fstream",  "avio_open", "zip_open",
                                       "copy",     "createFile", "moveItem", "FileHandle", "save",
                                       "write_to", "mkstemp",   "mkostemp"};
  for (const char* w : kWords) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

// The line without its comment; a comment or an include is empty.
std::string code(const std::string& line) {
  if (line.find("#include") != std::string::npos) return {};
  size_t at = line.find("//");
  return at == std::string::npos ? line : line.substr(0, at);
}

TEST(SandboxWrites, OnlyTheDoorOpensFilesForWriting) {
  std::set<std::string> excepted;
  size_t files = vor::testing::forEachProgramSource([&](const std::string& rel, const fs::path& path) {
    if (door().count(rel)) return;
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::string text = code(line);
      if (!mayWrite(text)) continue;
      for (const auto& [what, pattern] : writePatterns()) {
        if (!std::regex_search(text, pattern)) continue;
        if (exceptions().count(rel)) {
          excepted.insert(rel);
          continue;
        }
        ADD_FAILURE() << rel << ":" << number << ": " << what
                      << " outside the sandbox's door (SandboxFolder.h, SandboxWriter.h): " << line;
      }
    }
  });
  EXPECT_GT(files, 300u);  // the walk found the program
  // An exception that no longer writes goes from the list.
  for (const auto& [file, why] : exceptions()) {
    EXPECT_TRUE(excepted.count(file)) << file << " no longer writes by hand; remove it from the exceptions (" << why
                                      << ")";
  }
}

}  // namespace
