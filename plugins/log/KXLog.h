// The log plugin: page log lines to the core's logger, the system log and the
// debug-console chain (TQLog); the core's console messages to the chain only.
//
// Line form: "[<level>] : <message>\r\n", each value as its text: a string as it is, a
// number as its digits, true/false as 1/0, null as "<null>", an array or object as its
// JSON text, and a missing value as "(null)". Control characters and line breaks in
// them are escaped (LMRLogText.h): one call is one line. A level or message longer than
// `kMaxLogTextBytes` is cut there, followed by " ...[<n> bytes cut]".
//
// Threads: main thread (page actions and `onMessage`); the file work happens in the
// core's logger and on the core's background runner.
#pragma once

#include "core/engine/KXPlugin.h"
#include "core/base/LMRLOG.h"

class NSDictionary;

class KXLog : public KXPlugin {
  RT_DECLARE(KXLog)

  KXLog() = default;

  // [level, message]: to all three sinks.
  void logLevel(KXMethod* method);
  // Removes the core logger's files; the debug-console chain is left alone. Answers
  // only a refusal (a log folder that is a link): status 2, code -5, on the callback id
  // given as the first argument, if any.
  void clear(KXMethod* method);
  // {"m": message, "l": level} from the core: to the debug-console chain only.
  void onMessage(rt::Object* message);

  // Created on first use and kept for the plugin's life.
  void createLogger();
  LMRLOG* loggerForTesting() const { return logger_.get(); }

  // A log line is read by a person or a debug console; a longer one is a page dumping
  // data, which the log would keep for days.
  static constexpr size_t kMaxLogTextBytes = 16 << 10;

  // The text a value gives in a log line.
  static std::string textOf(const vor::Json* value);
  static std::string lineOf(const vor::Json* level, const vor::Json* message);

 private:
  std::string logFolder() const;

  rt::Ref<LMRLOG> logger_;
};
