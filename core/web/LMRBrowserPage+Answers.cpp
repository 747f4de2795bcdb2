// Answers on their way to the page: each goes to the document that made its call, in
// batches (one script per document while the one before is on its way); a large answer
// goes as pieces the page object joins (LMRLargeAnswer). Answers are taken on any thread
// and sent from it or from the browser's reader.
#include <algorithm>
#include <mutex>

#include "core/base/QXJSON.h"
#include "core/web/LMRBrowserPage.h"
#include "core/web/LMRBrowserPageParts.h"
#include "core/web/LMRLargeAnswer.h"

using namespace browserpage;

void LMRBrowserPage::deliverAnswer(const LMRPageAnswer& answer) {
  if (answer.textSize() > vor::web::kLargeAnswerBytes) {
    deliverLargeAnswer(answer);
    return;
  }
  // Read from a large answer's text on the answering thread, outside the lock.
  vor::Json message = answer.payload();
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (state_ == State::Closed) return;
    growing_.forget(answer.callbackId);
    answers_.push_back(vor::Json::array({answer.callbackId, answer.status, std::move(message), answer.keepCallback}));
    // They go with the next batch, or once the page is open.
    if (answersInFlight_ || state_ == State::Opening) return;
    answersInFlight_ = true;
  }
  sendAnswers();
}

// The answer's skeleton goes as usual, its long strings (or, when it has no such shape,
// its whole text) as pieces the page joins; a string the page holds a prefix of goes as
// what follows that prefix. All of it is cut here, on the answering thread.
void LMRBrowserPage::deliverLargeAnswer(const LMRPageAnswer& answer) {
  // A shared text held unescaped (an XHR's) is never joined: its skeleton is its head and
  // tail, its middle the long string of the key the head ends with, escaped a piece at
  // a time as it is cut.
  const LMRSharedText* plain =
      answer.sharedText && answer.sharedText->escapeShared ? &*answer.sharedText : nullptr;
  std::string plainKey;
  if (plain) {
    std::string_view head = plain->head;
    size_t close = head.ends_with("\":\"") ? head.size() - 3 : std::string::npos;
    size_t open = close == std::string::npos || close == 0 ? std::string::npos : head.rfind('"', close - 1);
    if (open == std::string::npos) {
      plain = nullptr;
    } else {
      plainKey = std::string(head.substr(open + 1, close - open - 1));
    }
  }
  std::string joined;
  std::string_view text;
  std::optional<vor::web::SplitAnswer> split;
  vor::Json message;
  // Once, or twice when the head and tail do not read as an answer: then joined whole.
  for (;;) {
    if (plain) {
      joined = plain->head + plain->tail;
      text = joined;
    } else {
      text = answer.wholeText(joined);
    }
    split = vor::web::splitAnswer(text);
    if (split) {
      vor::Json skeleton = vor::Json::parse(split->skeleton, nullptr, false);
      if (skeleton.is_object()) message = std::move(skeleton["message"]);
      if (skeleton.is_discarded() || split->skeleton.size() > vor::web::kLargeAnswerBytes) split.reset();
    }
    if (split || !plain) break;
    plain = nullptr;
    message = nullptr;
  }
  // [key, mode, pieces...]: mode 0 a string, 1 what follows the string the page holds,
  // 2 the whole answer's JSON text.
  vor::Json parts = vor::Json::array();
  auto addPieces = [](vor::Json& part, std::string_view piece, bool escaped) {
    for (size_t from = 0; from < piece.size();) {
      size_t to = vor::web::pieceEnd(piece, from, vor::web::kPieceBytes, escaped);
      std::string_view cut = piece.substr(from, to - from);
      if (escaped) {
        std::string quoted;
        quoted.reserve(cut.size() + 2);
        quoted.append("\"").append(cut).append("\"");
        part.push_back(std::move(quoted));
      } else {
        part.push_back(literal(vor::Json(std::string(cut))));
      }
      from = to;
    }
  };
  // What the page holds is decided under the lock; the pieces are cut outside it.
  int64_t context;
  std::vector<size_t> held;
  size_t plainHeld = 0;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (state_ == State::Closed) return;
    context = answerContext(answer.callbackId, answer.keepCallback, false);
    if (split) {
      for (const auto& s : split->strings) {
        held.push_back(growing_.given(answer.callbackId, context, s.key, text.substr(s.begin, s.end - s.begin)));
      }
    }
    if (plain) plainHeld = growing_.given(answer.callbackId, context, plainKey, plain->shared);
    if (!split || !answer.keepCallback) growing_.forget(answer.callbackId);
  }
  if (!split) {
    vor::Json part = vor::Json::array({"", 2});
    addPieces(part, text, false);
    parts.push_back(std::move(part));
  } else {
    for (size_t i = 0; i < split->strings.size(); ++i) {
      const auto& s = split->strings[i];
      vor::Json part = vor::Json::array({s.key, held[i] ? 1 : 0});
      addPieces(part, text.substr(s.begin + held[i], s.end - s.begin - held[i]), true);
      parts.push_back(std::move(part));
    }
    if (plain) {
      vor::Json part = vor::Json::array({plainKey, plainHeld ? 1 : 0});
      std::string_view rest = plain->shared.substr(plainHeld);
      for (size_t from = 0; from < rest.size();) {
        size_t to = vor::web::pieceEnd(rest, from, vor::web::kPieceBytes, false);
        std::string quoted = "\"";
        qx_appendJSONEscaped(quoted, rest.substr(from, to - from));
        part.push_back(std::move(quoted.append("\"")));
        from = to;
      }
      parts.push_back(std::move(part));
    }
  }
  std::unique_lock<std::mutex> g(mutex_);
  if (state_ == State::Closed) return;
  answers_.push_back(vor::Json::array(
      {answer.callbackId, answer.status, std::move(message), answer.keepCallback, std::move(parts), context}));
  if (answersInFlight_ || state_ == State::Opening) return;
  answersInFlight_ = true;
  g.unlock();
  sendAnswers();
}

int64_t LMRBrowserPage::answerContext(const std::string& id, bool keep, bool take) {
  // An answer to a page-made callback goes to the document that made the call, and
  // nowhere once that document is gone; the page's own ids go to the main document.
  if (!startsWith(id, kPageCallbackPrefix)) return mainContextId_;
  auto owner = callbackOwners_.find(id);
  int64_t context = owner != callbackOwners_.end() && contexts_.count(owner->second) ? owner->second : 0;
  if (take && owner != callbackOwners_.end() && (!keep || context == 0)) callbackOwners_.erase(owner);
  return context;
}

void LMRBrowserPage::sendAnswers() {
  for (;;) {
    // context -> its answers, in order
    std::vector<std::pair<int64_t, vor::Json>> batches;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (answers_.empty()) {
        answersInFlight_ = false;
        return;
      }
      vor::Json answers;
      answers.swap(answers_);
      answers_ = vor::Json::array();
      for (auto& answer : answers) {
        const std::string id = answer[0].is_string() ? answer[0].get<std::string>() : std::string();
        bool keep = answer[3].is_boolean() && answer[3].get<bool>();
        int64_t context = answerContext(id, keep, true);
        // A document that may not call gets no answers (they are on the channel still);
        // pieces cut for another document are no use to this one.
        bool cutForIt = answer.size() < 6 || answer[5].get<int64_t>() == context;
        if (!cutForIt) growing_.forget(id);
        if (context == 0 || !cutForIt || !contextMayCall(context)) continue;
        if (answer.size() >= 6) answer.erase(5);
        auto b = std::find_if(batches.begin(), batches.end(), [context](const auto& x) { return x.first == context; });
        if (b == batches.end()) b = batches.emplace(batches.end(), context, vor::Json::array());
        b->second.push_back(std::move(answer));
      }
    }
    if (batches.empty()) continue;
    std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
    for (size_t i = 0; i < batches.size(); ++i) {
      bool last = i + 1 == batches.size();
      // Pieces first, in order, each its own script; the answer then names how many.
      for (auto& answer : batches[i].second) {
        if (answer.size() < 5) continue;
        for (auto& part : answer[4]) {
          size_t count = part.size() - 2;
          for (size_t p = 2; p < part.size(); ++p) {
            std::string expression = "quib.__piece(";
            expression.append(part[p].get_ref<const std::string&>()).append(")");
            part[p] = nullptr;
            command("Runtime.evaluate", {{"expression", std::move(expression)}, {"contextId", batches[i].first}});
          }
          part = vor::Json::array({part[0], part[1], count});
        }
      }
      command("Runtime.evaluate",
              {{"expression", "quib.__deliver(" + literal(batches[i].second) + ")"}, {"contextId", batches[i].first}},
              [weak, last](vor::Json, const std::string&) {
                if (auto self = weak.lock(); self && last) self->sendAnswers();
              });
    }
    return;
  }
}

