#include "plugins/log/KXLog.h"

#include "core/base/LMRLogText.h"
#include "core/app/LMRAppContext.h"
#include "core/base/QXJSON.h"
#include "plugins/log/TQLog.h"
#include "runtime/Boxing.h"

RT_DEFINE(KXLog, KXPlugin, [](auto& b) {
  b.template method<&KXLog::logLevel>("logLevel:")
      .template method<&KXLog::clear>("clear:")
      .template method<&KXLog::onMessage>("onMessage:");
})

std::string KXLog::textOf(const vor::Json* value) {
  if (!value) return "(null)";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_null()) return "<null>";
  if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
  return qx_JSONFragment(*value);
}

namespace {
// At most kMaxLogTextBytes of `text`, cut before a UTF-8 continuation byte.
std::string capped(std::string text) {
  if (text.size() <= KXLog::kMaxLogTextBytes) return text;
  size_t at = KXLog::kMaxLogTextBytes;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) --at;
  size_t cut = text.size() - at;
  text.resize(at);
  return text + " ...[" + std::to_string(cut) + " bytes cut]";
}
}  // namespace

std::string KXLog::lineOf(const vor::Json* level, const vor::Json* message) {
  // Built by appending: a literal joined to a temporary with `+` makes GCC's optimiser
  // report a false overlap (-Wrestrict).
  // The page's text is escaped here, so the log file, standard error and the
  // debug-console chain all carry one line per call.
  std::string line = "[";
  line += LMRLogEscape(capped(textOf(level)));
  line += "] : ";
  line += LMRLogEscape(capped(textOf(message)));
  line += "\r\n";
  return line;
}

std::string KXLog::logFolder() const {
  rt::Ref<LMRAppContext> ctx = appContext();
  return ctx ? ctx->appInfo()->logPath() : std::string();
}

void KXLog::createLogger() {
  if (logger_) return;
  logger_ = rt::make<LMRLOG>();
  std::string folder = logFolder();
  logger_->setLogPath(folder);
  logger_->setLogFile(folder + "/" + LMRLOG::fileNameWithDate());
  logger_->setLogType(1);
  logger_->clearOutDatelog();
}

void KXLog::logLevel(KXMethod* method) {
  if (!method->arguments()) return;
  std::string line = lineOf(method->getArgumentAtIndex(0), method->getArgumentAtIndex(1));
  LMRLOG::NSLog(line);
  // Without an application there is no log folder: never fall back to "/".
  std::string folder = logFolder();
  if (folder.empty()) return;
  createLogger();
  logger_->write(line);
  TQLog::sharedInstanceWithPath(folder)->logToTQDebugConsole(line);
}

void KXLog::clear(KXMethod* method) {
  if (logFolder().empty()) return;
  createLogger();
  auto cleared = logger_->clear();
  if (cleared) return;
  LMRLOG::NSLog("vorland: the log is not cleared: " + cleared.error().message);
  if (method->arguments()) toErrorCallback(callbackIdOf(method->getArgumentAtIndex(0)), -5, cleared.error().message);
}

void KXLog::onMessage(rt::Object* message) {
  vor::Json m = rt::unbox(message);
  if (!m.is_object()) m = vor::Json::object();
  auto get = [&](const char* key) -> const vor::Json* {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &*it;
  };
  std::string folder = logFolder();
  if (folder.empty()) return;
  TQLog::sharedInstanceWithPath(folder)->logToTQDebugConsole(lineOf(get("l"), get("m")));
}
