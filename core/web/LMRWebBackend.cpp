/*
 * Sorts page addresses and decides which files a page may show, for the backends that derive from
 * this class. An address is first told apart as http(s) or as a file path; a path is then put to
 * KWPathUtil together with the host application of the frame. No state is kept between calls.
 */
#include "core/web/LMRWebBackend.h"

#include <cctype>
#include <filesystem>

#include "core/engine/KWPathUtil.h"
#include "core/web/LMRCoreAppFrame.h"
#include "platform/foundation/URL.h"

bool LMRWebBackend::isHttp(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

std::optional<std::string> LMRWebBackend::filePathOf(const std::string& url) {
  if (url.starts_with("file:")) {
    if (auto u = vor::URL::parse(url)) return u->filePath();
    return std::nullopt;
  }
  if (!url.empty() && url[0] == '/') return url;
  return std::nullopt;
}

std::optional<std::string> LMRWebBackend::whyUnreadable(const std::string& path, LMRCoreAppFrame* frame) {
  // Asked before the disk is looked at, so a path outside gets the same answer whether or not
  // something is there.
  if (!mayShowAt(path, frame)) return "the file is not one the application may read";
  if (KWPathUtil::isFile(path)) return std::nullopt;
  // Inside the application's places, whether a file is there is no secret.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return "the file does not exist";
  return "the address is not a file";
}

bool LMRWebBackend::mayShowAt(const std::string& path, LMRCoreAppFrame* frame) {
  rt::Ref<LMRWebHostApp> ctx = frame ? frame->hostApp() : nullptr;
  return KWPathUtil::allowsReadPath(path, ctx.get());
}
