// The page channel: construction, and reading a line to see what it is and where it goes.
// The jobs a line leads to sit in LMRPageChannel+Input, +Calls, +Events, +Awaits and
// +Output.
#include "core/channel/LMRPageChannel.h"

#include <optional>
#include <string>

#include "core/channel/LMRPageChannelLines.h"
#include "core/app/LMRAppContext.h"
#include "core/base/QXJSON.h"

using pagechannel::field;

namespace {

// Decides what a line of text is and which job gets it. handleLine parses the text, and the first
// known key it finds picks the job; a line that fits none is refused, labelled by outputOf with
// its id or number. Text that does not parse is scanned again by findId, whose SAX reader stops at
// the top-level "id", so that even a broken line's refusal can be matched to it. The application
// being served is kept behind appMutex_ and handed out by application(). The names given here suit
// values that are not objects: anything unlisted is called a number.
const char* kindOf(const vor::Json& j) {
  switch (j.type()) {
    case vor::Json::value_t::array: return "an array";
    case vor::Json::value_t::string: return "a string";
    case vor::Json::value_t::boolean: return "true or false";
    case vor::Json::value_t::null: return "null";
    default: return "a number";
  }
}

// Reads as far as the line's top-level "id" (pagechannel::findId).
class IdFinder {
 public:
  using Json = vor::Json;
  std::optional<Json> id;

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return value(v); }
  bool string(Json::string_t& v) { return value(std::move(v)); }
  bool binary(Json::binary_t&) { return value(nullptr); }
  bool start_object(std::size_t) { return open(); }
  bool key(Json::string_t& k) {
    // Only a key of the outermost object counts. In {"a":{"id":1},"id":7} the inner key is met at
    // depth 2 and passed over, and 7 is found at depth 1.
    idNext_ = depth_ == 1 && k == "id";
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool value(Json v) {
    if (idNext_ && depth_ == 1) {
      id = std::move(v);
      return false;  // found: read no further
    }
    return true;
  }
  bool open() {
    if (depth_ == 1) idNext_ = false;  // an object or array as id: not kept
    // Returning false stops the parser, so nesting beyond kQXJSONMaxDepth ends the search with no
    // id.
    return ++depth_ <= kQXJSONMaxDepth;
  }
  bool close() {
    --depth_;
    // Depth 0 means the outermost value has closed: what follows it is not read.
    return depth_ > 0;
  }
  size_t depth_ = 0;
  bool idNext_ = false;
};

}  // namespace

// The parser's verdict is ignored because the text is often broken: {"id":7,"x": still gives 7, as
// reading stops at the id. An id placed after the fault is not found.
std::optional<vor::Json> pagechannel::findId(std::string_view text) {
  IdFinder finder;
  (void)vor::Json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json, true, false);
  return finder.id;
}

// `flush` and `writeParts` may be empty, and the output code tests for that; `writeLine` is called
// untested and must be set.
LMRPageChannel::LMRPageChannel(std::function<void(const std::string&)> writeLine, std::function<void()> flush,
                               std::function<void(Parts, bool)> writeParts)
    : writeLine_(std::move(writeLine)), writeParts_(std::move(writeParts)), flush_(std::move(flush)) {}

void LMRPageChannel::serveApplication(LMRAppContext* app) {
  std::lock_guard<std::mutex> g(appMutex_);
  app_ = app;
}

// Gives a strong reference that keeps the application alive while the caller uses it, or null once
// it is gone, so callers must check.
rt::Ref<LMRAppContext> LMRPageChannel::application() const {
  std::lock_guard<std::mutex> g(appMutex_);
  return app_.lock();
}

vor::Json LMRPageChannel::outputOf(const vor::Json* id, size_t lineNumber) {
  vor::Json out = vor::Json::object();
  if (id) {
    out["id"] = *id;
  } else if (lineNumber > 0) {
    out["line"] = lineNumber;
  }
  return out;
}

std::string LMRPageChannel::callerOf(const vor::Json* id, size_t lineNumber) {
  if (lineNumber == 0) return id ? "the page channel's line " + id->dump() : "the page channel";
  return "line " + std::to_string(lineNumber) + (id ? ", id " + id->dump() : "");
}

void LMRPageChannel::refuse(const vor::Json* id, const std::string& text) {
  vor::Json line = outputOf(id, lineNumber_);
  line["error"] = text;
  // Goes through reply, not write, so a refusal queues behind the output of lines still in flight.
  reply(std::move(line));
}

void LMRPageChannel::handleLine(std::string_view text) {
  VOR_CHECK_SEQUENCE_SCOPE(pageSequence_, "channel lines (one page thread)");
  auto parsed = qx_parseJSON(text, kMaxLineValues);
  if (!parsed) {
    auto id = pagechannel::findId(text);
    return refuse(id ? &*id : nullptr, parsed.error().message);
  }
  vor::Json& line = parsed.value();
  if (!line.is_object()) return refuse(nullptr, std::string("a line must be a JSON object, not ") + kindOf(line));
  // The order of these tests matters: a line with both "feature" and "world" is a call. The text's
  // size goes along as the line's cost against the in-flight byte limit; scriptAnswer needs none,
  // as it queues nothing.
  if (field(line, "feature")) {
    pageCall(line, text.size());
  } else if (field(line, "system")) {
    systemEvent(line, text.size());
  } else if (field(line, "world")) {
    worldEvent(line, text.size());
  } else if (field(line, "module") || field(line, "element")) {
    moduleLine(line, text.size());
  } else if (field(line, "console")) {
    consoleLine(line, text.size());
  } else if (field(line, "scriptId")) {
    scriptAnswer(line);
  } else {
    refuse(field(line, "id"),
           "a line must name a \"feature\", a \"module\", an \"element\", a \"system\" or \"world\" event, a \"console\" message or a \"scriptId\"");
  }
}
