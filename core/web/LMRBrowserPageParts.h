// Internal to the browser page (core/web/LMRBrowserPage*.cpp, LMRCallerPolicy.cpp): what
// its files share about the page object's wire and the browser's addresses. Nothing else
// includes this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/Ascii.h"
#include "runtime/Json.h"

// The page object's script (LMRPageObject.js, compiled in; see core/CMakeLists.txt).
std::string_view lmr_pageObjectScript();

namespace browserpage {

// The binding the page object posts its batched calls through, and the prompt text that
// marks a synchronous call.
inline constexpr const char* kBinding = "__quibPost";
inline constexpr const char* kSyncMarker = "quib:execSync";
// A load the engine does not wait for (the blank page under core-loaded HTML).
inline constexpr uint64_t kUnreportedLoad = UINT64_MAX;
// The callback ids the page object makes ("quib-<document>-<n>").
inline constexpr std::string_view kPageCallbackPrefix = "quib-";
// Why a call whose callbacks find no room in the page's table is refused.
inline constexpr std::string_view kNoRoomText =
    "the page has too many calls waiting for their answers; call again once some are answered";
// The page's navigations kept in mind at a time (addresses asked for, requests made).
inline constexpr size_t kRememberedNavigations = 8;

inline bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// What the browser requests for an address: a fragment is never sent.
inline std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// Scheme, host and port of an address (ports spelled out); "" when it has no host.
std::string originOf(const std::string& url);

// JSON text that is also a valid script literal (invalid UTF-8 replaced).
inline std::string literal(const vor::Json& value) {
  return value.dump(-1, ' ', false, vor::Json::error_handler_t::replace);
}

// The value of a Runtime.evaluate result, or why the script failed.
std::pair<vor::Json, std::optional<std::string>> evaluation(const vor::Json& result, const std::string& error);

// What the browser pauses for the core to decide: documents and files, or every request.
vor::Json fetchPatterns(bool all);
// Frames the browser runs in other processes are attached on the session, each held
// before it runs anything (Target.setAutoAttach).
vor::Json autoAttachParams();

}  // namespace browserpage
