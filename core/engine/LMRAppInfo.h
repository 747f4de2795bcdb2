// Facts about one hosted application: its id and name and its folders.
//
// `wwwPath` is the application's own pages, read from the application folder and never
// written; `documentPath` ("_doc"), `dataPath` and `logPath` live in its sandbox.
// Set up by the engine before the application starts; the setters are for the engine
// and tests. Reads are safe from any thread once the application runs.
#pragma once

#include <string>

#include "runtime/Class.h"

// The application's safe-area modes per edge (2: the page lays that edge out itself).
struct LMRSafeArea {
  double top = 0, left = 0, bottom = 0, right = 0;
};

class LMRAppInfo : public rt::Object {
  RT_DECLARE(LMRAppInfo)

  LMRAppInfo() = default;

  const std::string& appID() const { return appID_; }
  const std::string& name() const { return name_; }
  const std::string& wwwPath() const { return wwwPath_; }
  const std::string& documentPath() const { return documentPath_; }
  const std::string& dataPath() const { return dataPath_; }
  const std::string& logPath() const { return logPath_; }
  bool defSSLActive() const { return defSSLActive_; }
  const LMRSafeArea& safearea() const { return safearea_; }

  void setAppID(std::string v) { appID_ = std::move(v); }
  void setName(std::string v) { name_ = std::move(v); }
  void setWwwPath(std::string v) { wwwPath_ = std::move(v); }
  void setDocumentPath(std::string v) { documentPath_ = std::move(v); }
  void setDataPath(std::string v) { dataPath_ = std::move(v); }
  void setLogPath(std::string v) { logPath_ = std::move(v); }
  void setDefSSLActive(bool v) { defSSLActive_ = v; }
  void setSafearea(LMRSafeArea v) { safearea_ = v; }

 private:
  std::string appID_, name_, wwwPath_, documentPath_, dataPath_, logPath_;
  bool defSSLActive_ = true;
  LMRSafeArea safearea_;
};
