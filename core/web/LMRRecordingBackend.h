// The web engine's backend for tests without a browser: it loads a page from a file or
// over http(s) and hands the engine its text (the engine reads the <title>), but runs
// no script: every script waits in the engine for an answer (`answerScript`, from the
// channel or a test).
//
// It keeps no state of its own: the history is the engine's, which this backend moves
// at once (a new entry, or a step back or forward, makes the page's address that
// entry's before its load ends). A text shown at an address is a new entry at that
// address, as in the browser (a later move back to it loads the address itself). Only
// files the application may read are loaded. It
// runs no page, so the only moves it does not start itself are a server's redirects:
// those are followed over http(s) only, never to a file.
//
// Threads: main thread (`deliverAnswer`, which does nothing, any thread). An http(s) load
// runs on a worker of the global queue, holding the engine; its result reaches the
// engine on the main loop, like a file's, which is read at once.
#pragma once

#include "core/web/LMRWebBackend.h"

class LMRRecordingBackend : public LMRWebBackend {
 public:
  explicit LMRRecordingBackend(LMRWebEngine& engine) : engine_(engine) {}

  void navigate(const std::string& url, uint64_t generation, const LMRLoadHeaders& headers) override;
  void loadHTML(const std::string& html, const std::string& baseURL, const std::string& mimeType,
                uint64_t generation) override;
  void reload(const std::string& url, uint64_t generation) override;
  void stop() override {}
  void moveInHistory(int offset, const std::string& url, uint64_t generation) override;

  void evaluate(uint64_t id, const std::string& script, ScriptCompletion completion) override;
  void deliverAnswer(const LMRPageAnswer&) override {}

  void setViewport(double, double) override {}
  void setUserAgent(const std::string&) override {}
  void capturePNG(LMRWebEngine::PNGCompletion then) override { then(std::nullopt); }
  // No script runs, nothing is drawn: its pages show white.
  bool hasPictures() const override { return false; }
  void close() override {}

 private:
  // Makes entry `index` of `history` the page's.
  void showEntry(std::vector<std::string> history, int64_t index);
  void load(const std::string& url, uint64_t generation, const LMRLoadHeaders& headers);

  LMRWebEngine& engine_;  // the owner
};
