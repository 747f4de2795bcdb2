// A picked document, opened to hand over its bytes.
//
// The stand-in for the platform's document: a file URL ("file://...", escapes decoded)
// or a plain absolute path is read whole; any other address (a cloud document that
// would need fetching) fails to open. Documents larger than `kMaxBytes` fail too.
//
// Threads: any thread; `downloadWithDocumentURL` blocks on the disk and calls its
// block once, on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class KXDocument {
 public:
  static constexpr uint64_t kMaxBytes = uint64_t{1} << 30;

  // Whether documents may be chosen (always on the systems this runtime supports).
  static bool iCloudEnable() { return true; }
  static void downloadWithDocumentURL(const std::string& url, const std::function<void(std::optional<std::string>)>& callback);
  // "loadFromContents:ofType:error:": keeps the bytes when there are some.
  bool loadFromContents(const std::optional<std::string>& contents);

  const std::optional<std::string>& data() const { return data_; }

 private:
  std::optional<std::string> data_;
};
