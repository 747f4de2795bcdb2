/*
 * Holds the option handling shared by speech engines. resetOptions restores the defaults and
 * parseOptions overwrites just the options that are present with an accepted type, so an engine
 * resets first and parses second, or values of an earlier start would remain.
 */
#include "plugins/speech/KXSpeechImp.h"

#include "plugins/speech/KXSpeech.h"
#include "platform/foundation/NSValueReaders.h"

RT_DEFINE(KXSpeechImp, KXObject)

namespace {

// Strings read as the platform reads text; JSON true/false count as numbers.
template <class T>
void numberOrText(const vor::Json& options, const char* key, T& field, bool allowText = true) {
  // A missing key or a value of another type leaves the field as it was.
  auto it = options.find(key);
  if (it == options.end()) return;
  if (it->is_number() || it->is_boolean() || (allowText && it->is_string())) {
    // The field's type decides the reading at compile time: truth value or integer.
    if constexpr (std::is_same_v<T, bool>) {
      field = vor::ns::boolValue(*it);
    } else {
      field = vor::ns::integerValue(*it);
    }
  }
}

void text(const vor::Json& options, const char* key, std::string& field) {
  auto it = options.find(key);
  if (it != options.end() && it->is_string()) field = it->get<std::string>();
}

}  // namespace

void KXSpeechImp::parseOptions(const vor::Json& options) {
  if (!options.is_object()) return;
  text(options, "engine", engine);
  if (auto it = options.find("service"); it != options.end() && it->is_string()) service = it->get<std::string>();
  numberOrText(options, "timeout", timeout);
  text(options, "lang", lang);
  // Text is not accepted here: "true" in quotes is ignored, while a plain true is read.
  numberOrText(options, "continue", recognizeContinue, false);
  numberOrText(options, "nbest", nbest);
  numberOrText(options, "userInterface", userInterface);
  numberOrText(options, "punctuation", punctuation);
}

void KXSpeechImp::resetOptions() {
  userInterface = true;
  nbest = 1;
  recognizeContinue = false;
  lang = "zh-cn";
  timeout = 10000;
  // Emptied, not set to a text, so a service never given differs from one given as empty.
  service.reset();
  engine = "iFly";
  punctuation = true;
}
