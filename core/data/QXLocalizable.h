// Localized texts. The English text is the key: with no translation table loaded, both
// lookups give the key itself. Thread-safe.
#pragma once

#include <map>
#include <string>

class QXLocalizable {
 public:
  // Developer-facing messages (error texts, diagnostics).
  static std::string devLocalizedStringForKey(const std::string& key);
  // Texts shown to the user.
  static std::string userLocalizedStringForKey(const std::string& key);

  // Replaces the user-facing translation table (English key -> text); empty clears it.
  static void setUserTranslations(std::map<std::string, std::string> table);
};
