#include "plugins/nativeui/NativeUIWorldEvent.h"

#include <cstdio>

#include "core/channel/LMRPageChannel.h"
#include "core/data/QXKWDate.h"
#include "platform/ui/UISimulatedUser.h"

namespace vor {

namespace {

std::optional<std::string> failed(const Result<void>& r) {
  if (r.ok()) return std::nullopt;
  return r.error().message;
}

const bool registered = [] {
  LMRPageChannel::registerWorldEvent("dialog", handleDialogWorldEvent);
  return true;
}();

}  // namespace

std::optional<std::string> handleDialogWorldEvent(const Json& line) {
  auto field = [&](const char* key) -> const Json* {
    auto it = line.find(key);
    return it == line.end() ? nullptr : &*it;
  };
  const Json* tap = field("tap");
  const Json* text = field("text");
  const Json* cancel = field("cancel");
  const Json* date = field("date");
  const Json* time = field("time");
  const Json* pick = field("pick");
  int acts = (tap ? 1 : 0) + (cancel ? 1 : 0) + (date ? 1 : 0) + (time ? 1 : 0) + (pick ? 1 : 0);
  if (acts > 1) return "a dialog line does one of \"tap\", \"cancel\", \"date\", \"time\" and \"pick\"";
  if (acts == 0 && !text) {
    return "a dialog line needs \"tap\", \"text\", \"cancel\", \"date\", \"time\" or \"pick\"";
  }
  if (pick && !(pick->is_array() && pick->size() == 2 && (*pick)[0].is_number_integer() &&
                (*pick)[1].is_number_integer())) {
    return "\"pick\" must be [column, row] (two integers)";
  }
  if (tap && !tap->is_number_integer()) return "\"tap\" must be a button index (an integer)";
  if (text && !text->is_string()) return "\"text\" must be a string";
  if (cancel && !(cancel->is_boolean() && cancel->get<bool>())) return "\"cancel\" must be true";
  std::optional<double> when;
  if (date) {
    if (date->is_string()) when = QXKWDate::parseDate(date->get<std::string>());
    if (!when) return "\"date\" must be \"yyyy/MM/dd HH:mm:ss\" or \"yyyy/MM/dd\"";
  }
  int h = 0, m = 0, s = 0;
  if (time) {
    bool ok = false;
    if (time->is_string()) {
      const std::string& t = time->get_ref<const std::string&>();
      int used = 0;
      ok = (std::sscanf(t.c_str(), "%2d:%2d:%2d%n", &h, &m, &s, &used) == 3 && static_cast<size_t>(used) == t.size()) ||
           (s = 0, used = 0,
            std::sscanf(t.c_str(), "%2d:%2d%n", &h, &m, &used) == 2 && static_cast<size_t>(used) == t.size());
    }
    if (!ok) return "\"time\" must be \"HH:mm\" or \"HH:mm:ss\"";
  }

  rt::Ref<rt::Object> keep;
  SimulatedDialog* dialog = SimulatedUser::topDialog(keep);
  if (!dialog) return "no dialog is shown";
  if (text) {
    if (auto why = failed(dialog->simulateTypeText(text->get<std::string>()))) return why;
  }
  if (tap) return failed(dialog->simulateTap(tap->get<int64_t>()));
  if (cancel) return failed(dialog->simulateCancel());
  if (when) return failed(dialog->simulatePickDate(*when));
  if (time) return failed(dialog->simulatePickTime(h, m, s));
  if (pick) return failed(dialog->simulatePickRow((*pick)[0].get<int64_t>(), (*pick)[1].get<int64_t>()));
  return std::nullopt;
}

}  // namespace vor
