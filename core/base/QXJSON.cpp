#include "core/base/QXJSON.h"

#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Json = vor::Json;
// An insertion-ordered object is a vector of members underneath.
using Members = std::vector<std::pair<const std::string, Json>>;

// Builds the value from the parser's events, with the limits the header names. The
// library's own builder finds an insertion-ordered object's keys by a linear search per
// key, quadratic in a wide object; here repeated keys are folded once per object.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Builder(Json& root, size_t maxValues) : root_(root), maxValues_(maxValues) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) {
    if (!std::isfinite(v)) return fail("number out of range");
    return put(v);
  }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    foldRepeatedKeys(*stack_.back());
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error_.empty()) return false;
    std::string what = ex.what();
    if (ex.id == 406) {
      error_ = "number out of range at byte " + std::to_string(position);
      return false;
    }
    // "... while parsing value - <reason>; last read: '<page text>'": the reason only.
    size_t dash = what.find(" - ");
    std::string reason = dash == std::string::npos ? "syntax error" : what.substr(dash + 3);
    size_t echo = reason.find("; last read");
    if (echo != std::string::npos) reason.erase(echo);
    if (reason.find("UTF-8") != std::string::npos) {
      error_ = "invalid UTF-8 at byte " + std::to_string(position);
    } else {
      error_ = "not JSON at byte " + std::to_string(position) + ": " + reason;
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      auto& a = top.get_ref<Json::array_t&>();
      a.push_back(std::move(v));
      return &a.back();
    }
    // Appended as it comes; repeated keys are folded when the object closes.
    auto& members = static_cast<Members&>(top.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  bool put(Json&& v) {
    if (++values_ > maxValues_) return fail("more than " + std::to_string(maxValues_) + " values");
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() >= kQXJSONMaxDepth) return fail("nesting deeper than " + std::to_string(kQXJSONMaxDepth) + " levels");
    if (++values_ > maxValues_) return fail("more than " + std::to_string(maxValues_) + " values");
    // An open container is the last element of its parent, which grows no further until
    // it closes, so the pointer stays valid.
    stack_.push_back(place(std::move(container)));
    return true;
  }

  static void foldRepeatedKeys(Json& object) {
    auto& obj = object.get_ref<Json::object_t&>();
    Members& members = obj;
    if (members.size() < 2) return;
    bool repeated = false;
    if (members.size() <= 16) {
      for (size_t i = 1; i < members.size() && !repeated; ++i) {
        for (size_t j = 0; j < i && !repeated; ++j) repeated = members[i].first == members[j].first;
      }
    } else {
      std::unordered_map<std::string_view, size_t> seen;
      seen.reserve(members.size());
      for (size_t i = 0; i < members.size() && !repeated; ++i) repeated = !seen.emplace(members[i].first, i).second;
    }
    if (!repeated) return;
    // Rare: rebuilt once, each key at its first place with its last value.
    std::unordered_map<std::string_view, size_t> last;
    for (size_t i = 0; i < members.size(); ++i) last[members[i].first] = i;
    Json::object_t folded;
    for (size_t i = 0; i < members.size(); ++i) {
      auto it = last.find(members[i].first);
      if (it == last.end()) continue;  // already placed
      static_cast<Members&>(folded).emplace_back(members[i].first, std::move(members[it->second].second));
      last.erase(it);
    }
    obj = std::move(folded);
  }

  Json& root_;
  size_t maxValues_;
  size_t values_ = 0;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

std::string qx_JSONFragment(const vor::Json& value) {
  return value.dump(-1, ' ', false, vor::Json::error_handler_t::replace);
}

vor::Result<vor::Json> qx_parseJSON(std::string_view text, size_t maxValues) {
  Json root;
  Builder builder(root, maxValues);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return vor::Error{-1, builder.error().empty() ? std::string("not JSON") : builder.error()};
  return root;
}

std::optional<vor::Json> qx_JSONValue(std::string_view text) {
  auto r = qx_parseJSON(text);
  if (!r) return std::nullopt;
  return std::move(r).value();
}
