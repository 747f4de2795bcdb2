// The options a new web view is created with (`LMRAppContext::createWebview`).
//
// Built on one thread and handed over; not locked.
#pragma once

#include <optional>
#include <string>

#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class H5CoreWebviewCreateOptins : public rt::Object {
  RT_DECLARE(H5CoreWebviewCreateOptins)

  H5CoreWebviewCreateOptins() = default;
  static rt::Ref<H5CoreWebviewCreateOptins> createOptions() { return rt::make<H5CoreWebviewCreateOptins>(); }

  // Where relative addresses of the page resolve (nothing: the application's pages).
  const std::optional<std::string>& baseUrl() const { return baseUrl_; }
  void setBaseUrl(std::optional<std::string> url) { baseUrl_ = std::move(url); }
  // The new web view's id; nothing: a generated one.
  const std::optional<std::string>& UUID() const { return uuid_; }
  void setUUID(std::optional<std::string> uuid) { uuid_ = std::move(uuid); }
  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }
  // The page's styles (a dictionary, or nothing).
  const std::optional<vor::Json>& styels() const { return styles_; }
  void setStyels(std::optional<vor::Json> styles) { styles_ = std::move(styles); }
  // The id of the web view that opened it.
  const std::optional<std::string>& openedWebviewId() const { return opened_; }
  void setOpenedWebviewId(std::optional<std::string> id) { opened_ = std::move(id); }
  // Load the page now (else when the web view is first shown).
  bool immediatelyLoad() const { return immediatelyLoad_; }
  void setImmediatelyLoad(bool now) { immediatelyLoad_ = now; }

 private:
  std::optional<std::string> baseUrl_;
  std::optional<std::string> uuid_;
  std::optional<std::string> name_;
  std::optional<vor::Json> styles_;
  std::optional<std::string> opened_;
  bool immediatelyLoad_ = true;
};
