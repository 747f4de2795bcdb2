#include "core/web/LMRWebBackend.h"

#include <cctype>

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

bool LMRWebBackend::mayReadFile(const std::string& path, LMRCoreAppFrame* frame) {
  rt::Ref<LMRWebHostApp> ctx = frame ? frame->hostApp() : nullptr;
  return KWPathUtil::allowsReadPath(path, ctx.get()) && KWPathUtil::isFile(path);
}

bool LMRWebBackend::mayShowAt(const std::string& path, LMRCoreAppFrame* frame) {
  rt::Ref<LMRWebHostApp> ctx = frame ? frame->hostApp() : nullptr;
  return KWPathUtil::allowsReadPath(path, ctx.get());
}
