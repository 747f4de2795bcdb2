// The title-bar menu's model: a title, a badge flag and the items in order, each with a
// title, an icon path (a file path, or a built-in resource name) and a checked flag.
//
// Threads: main thread only.
#pragma once

#include <string>
#include <vector>

#include "runtime/Class.h"
#include "runtime/Ref.h"

class QXDFNavMenuItem : public rt::Object {
  RT_DECLARE(QXDFNavMenuItem)

 public:
  std::string title;
  std::string iconPath;
  bool checked = false;
  void setTitle(std::string t) { title = std::move(t); }
  void setIconPath(std::string p) { iconPath = std::move(p); }
  void setChecked(bool c) { checked = c; }
};

class QXDFNavMenuStore : public rt::Object {
  RT_DECLARE(QXDFNavMenuStore)

 public:
  std::string title;
  bool badge = false;
  std::vector<rt::Ref<QXDFNavMenuItem>> menuItemArray;
  void setTitle(std::string t) { title = std::move(t); }
  void setBadge(bool b) { badge = b; }
  void setMenuItemArray(std::vector<rt::Ref<QXDFNavMenuItem>> items) { menuItemArray = std::move(items); }
};
