/*
 * Keeps the native elements that pages create and drive by JSON lines. `handleChannelLine` is the
 * way in: the first line for a page and ref makes an element, and later ones call, change or
 * remove it. The registry turns the element type into a runtime class, and the element then holds
 * its styles, attributes and a view made on first use. Events travel back through a sink set on
 * creation and cleared before the view is taken down. Sizes live in a flex node beside the view,
 * whose dirty mark tells whether the frame must be set again.
 */
#include "core/modules/LMRComponent.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/app/LMRAppContext.h"
#include "core/modules/LMRNativeModule.h"
#include "core/views/KXNativeView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIWindow.h"

RT_DEFINE(LMRComponent, rt::Object)

void LMRFlexNode::markDirty() {
  // The mark climbs to the root, so `relayoutIfDirty` on an ancestor also sees a change made deep
  // below it.
  for (LMRFlexNode* n = this; n; n = n->parent_) n->dirty_ = true;
}
void LMRFlexNode::setStyleWidth(float w) {
  width_ = w;
  markDirty();
}
void LMRFlexNode::setStyleHeight(float h) {
  height_ = h;
  markDirty();
}

LMRComponent::~LMRComponent() {
  // A child may outlive its parent when someone else holds a reference. Its back pointers are
  // cleared here, or a later `markDirty` on it would walk into this freed node.
  for (auto& c : children_) {
    c->parent_ = nullptr;
    c->node_.parent_ = nullptr;
  }
}

bool LMRComponent::initWithRef(const std::string& ref, const std::string& type, const vor::Json& styles,
                               const vor::Json& attributes, const std::vector<std::string>& events,
                               const std::string& instanceId) {
  ref_ = ref;
  type_ = type;
  // Anything but an object becomes an empty object, so later key look-ups and merges have an
  // object to work on.
  styles_ = styles.is_object() ? styles : vor::Json::object();
  attributes_ = attributes.is_object() ? attributes : vor::Json::object();
  events_ = events;
  instanceId_ = instanceId;
  // Only JSON numbers count: a width of 120 gives 120, while the string "120" or a missing key
  // gives 0.
  auto size = [&](const char* key) -> float {
    auto it = styles_.find(key);
    return it != styles_.end() && it->is_number() ? it->get<float>() : 0;
  };
  node_.width_ = size("width");
  node_.height_ = size("height");
  return true;
}

// Loads the view on first call. A null from `loadView` is replaced by a plain view, and `view_` is
// set before `viewDidLoad` runs, so that hook may call `view()` without loading again.
UIView* LMRComponent::view() {
  if (!view_) {
    view_ = loadView();
    if (!view_) view_ = rt::make<UIView>();
    viewDidLoad();
  }
  return view_.get();
}

rt::Ref<UIView> LMRComponent::loadView() { return rt::make<UIView>(); }

void LMRComponent::updateAttributes(const vor::Json& attributes) {
  if (!attributes.is_object()) return;
  // The merge is shallow: {"a":1,"b":2} updated with {"b":3} gives {"a":1,"b":3}. A null value is
  // stored under its key and does not remove it.
  for (auto it = attributes.begin(); it != attributes.end(); ++it) attributes_[it.key()] = it.value();
}

void LMRComponent::addEvent(const std::string& name) {
  if (std::find(events_.begin(), events_.end(), name) == events_.end()) events_.push_back(name);
}

void LMRComponent::removeEvent(const std::string& name) { std::erase(events_, name); }

// Asking for both views loads whichever of them does not exist yet.
void LMRComponent::insertSubview(LMRComponent* child, int64_t index) {
  if (child) view()->insertSubviewAtIndex(child->view(), index);
}

void LMRComponent::adoptChild(LMRComponent* child) {
  if (!child) return;
  child->parent_ = this;
  child->node_.parent_ = &node_;
  children_.emplace_back(child);
}

// Fills in only the sizes the styles leave out: with styles {"width":100}, defaults of 300 and 150
// give a node of 100 by 150.
void LMRComponent::qx_setDefaultWidthPixel(float width, float height) {
  auto given = [&](const char* key) { return styles_.contains(key) && styles_[key].is_number(); };
  if (!given("width")) node_.width_ = width;
  if (!given("height")) node_.height_ = height;
}

void LMRComponent::fireEvent(const std::string& name, const vor::Json& params) {
  // Without a sink the event is dropped, which is how a removed element falls silent.
  if (eventSink_) eventSink_(*this, name, params);
}

void LMRComponent::setCalculatedFrame(CGRect frame) {
  // The node's size stands in only when neither side is positive: 0 by 0 on a node of 300 by 150
  // becomes 300 by 150.
  if (frame.size.width <= 0 && frame.size.height <= 0) frame.size = CGSizeMake(node_.width_, node_.height_);
  // Sizes come from the page's styles: capped as native views' are, so no element makes
  // its view (a player, its danmaku rows) the renderer cannot allocate.
  frame.size = KXNativeView::cappedSize(frame.size);
  if (!std::isfinite(frame.origin.x)) frame.origin.x = 0;
  if (!std::isfinite(frame.origin.y)) frame.origin.y = 0;
  calculatedFrame_ = frame;
  // Cleared before the view and `layoutDidFinish` run, so a size they change through the node's
  // setters marks it dirty again and is kept for the next `relayoutIfDirty`.
  node_.clearDirty();
  view()->setFrame(frame);
  layoutDidFinish();
}

void LMRComponent::relayoutIfDirty() {
  if (!node_.isDirty()) return;
  // Keeps the last origin and takes the new size from the node, through the same capping as a
  // first layout.
  setCalculatedFrame(CGRectMake(calculatedFrame_.origin.x, calculatedFrame_.origin.y, node_.width_, node_.height_));
}

namespace {

std::string methodName(const std::string& selector) {
  std::string name = selector;
  // Every colon goes, not just the last: "seek:" becomes "seek" and "load:done:" becomes
  // "loaddone".
  std::erase(name, ':');
  return name;
}

}  // namespace

std::string LMRComponentRegistry::classForType(const std::string& type) {
  return LMRModuleRegistry::componentClassForType(type);
}

std::vector<std::string> LMRComponentRegistry::exportedMethods(const std::string& type) {
  std::vector<std::string> out;
  std::string className = classForType(type);
  if (className.empty()) return out;
  for (const auto& selector : LMRModuleRegistry::exportedSelectors(className)) out.push_back(methodName(selector));
  return out;
}

// A type with no registered class name gets the base component. Null comes back with `why`
// untouched when the class is unknown or not a component, and with `why` set from `refusal()` when
// the element itself declines, which lets the caller word its answer.
rt::Ref<LMRComponent> LMRComponentRegistry::create(const std::string& type, const std::string& ref,
                                                   const vor::Json& styles, const vor::Json& attributes,
                                                   const std::vector<std::string>& events,
                                                   const std::string& instanceId, std::string* why) {
  std::string className = classForType(type);
  rt::ClassInfo* cls = className.empty() ? rt::getClass("LMRComponent") : rt::getClass(className);
  if (!cls || !cls->isSubclassOf(LMRComponent::rtClass())) return nullptr;
  rt::Ref<rt::Object> made = cls->allocInstance();
  rt::Ref<LMRComponent> component(rt::cast<LMRComponent>(made.get()));
  if (!component) return nullptr;
  if (!component->initWithRef(ref, type, styles, attributes, events, instanceId)) {
    if (why) *why = component->refusal();
    return nullptr;
  }
  return component;
}

bool LMRComponentRegistry::callMethod(LMRComponent& component, const std::string& method, const vor::Json& args) {
  std::string className = classForType(component.type());
  return !className.empty() && LMRModuleRegistry::callExported(component, className, method, args);
}

namespace {

// Main thread only: page -> ref -> element.
std::map<std::string, std::map<std::string, rt::Ref<LMRComponent>>>& elements() {
  // Allocated once and never freed, so no element or view is destroyed by static destructors at
  // exit.
  static auto* e = new std::map<std::string, std::map<std::string, rt::Ref<LMRComponent>>>();
  return *e;
}

double number(const vor::Json& styles, const char* key) {
  auto it = styles.find(key);
  return it != styles.end() && it->is_number() ? it->get<double>() : 0;
}

}  // namespace

rt::Ref<LMRComponent> LMRComponentRegistry::element(const std::string& pageId, const std::string& ref) {
  auto p = elements().find(pageId);
  if (p == elements().end()) return nullptr;
  auto e = p->second.find(ref);
  return e == p->second.end() ? nullptr : e->second;
}

// The key is copied because `destroyElements` erases the entry that owns it.
void LMRComponentRegistry::destroyAllElements() {
  while (!elements().empty()) destroyElements(std::string(elements().begin()->first));
}

void LMRComponentRegistry::destroyElements(const std::string& pageId) {
  auto p = elements().find(pageId);
  if (p == elements().end()) return;
  // The page's elements are moved out and its entry erased before any view is touched, so code run
  // by the removal can use the registry without upsetting this loop. The references drop when
  // `gone` leaves scope.
  auto gone = std::move(p->second);
  elements().erase(p);
  for (auto& [ref, c] : gone) {
    c->setEventSink(nullptr);
    if (c->isViewLoaded()) c->view()->removeFromSuperview();
  }
}

// Returns nothing on success and the text of the error otherwise. Line and manifest are checked
// before any element is touched. For an existing element one action runs per line, in the order
// method, addEvent, removeEvent, remove, attributes: a line with both a method and attributes only
// calls the method.
std::optional<std::string> LMRComponentRegistry::handleChannelLine(const rt::Ref<LMRAppContext>& app,
                                                                   const vor::Json& line,
                                                                   std::shared_ptr<LMRPageSink> reply) {
  auto get = [&](const char* key) -> const vor::Json* {
    auto it = line.find(key);
    return it == line.end() ? nullptr : &*it;
  };
  const vor::Json* type = get("element");
  const vor::Json* ref = get("ref");
  const vor::Json* page = get("page");
  if (!type || !type->is_string()) return "\"element\" must be an element type";
  if (!ref || !ref->is_string() || ref->get<std::string>().empty()) return "\"ref\" must name the element";
  if (page && !page->is_string()) return "\"page\" must be a page id";
  if (!app) return "no application is running";
  auto configured = app->manifest().find("components");
  bool listed = false;
  if (configured != app->manifest().end() && configured->is_array())
    for (const auto& c : *configured) listed = listed || c == *type;
  if (!listed) return "the application does not configure the element " + type->get<std::string>();
  // Lines without a page share the id "native", so a later line must name the same page, or again
  // none, to reach the element.
  const std::string pageId = page ? page->get<std::string>() : "native";
  const std::string r = ref->get<std::string>();
  rt::Ref<LMRComponent> existing = element(pageId, r);
  if (existing && existing->type() != type->get<std::string>()) return "the element " + r + " is a " + existing->type();

  if (!existing) {
    // These act on an element that must already be there, so a mistyped ref is reported and does
    // not create one.
    if (get("method") || get("addEvent") || get("removeEvent") || get("remove")) return "no element " + r;
    const vor::Json* events = get("events");
    std::vector<std::string> names;
    if (events && events->is_array())
      for (const auto& e : *events)
        if (e.is_string()) names.push_back(e.get<std::string>());
    // The limit spans all pages, not each page alone.
    size_t count = 0;
    for (const auto& [page, refs] : elements()) count += refs.size();
    if (count >= kMaxElements) {
      return "the element " + r + " is not made: " + std::to_string(kMaxElements) +
             " elements are open, the most an application may have; remove one first";
    }
    const vor::Json* styles = get("styles");
    const vor::Json* attributes = get("attributes");
    vor::Json noStyles = vor::Json::object();
    std::string why;
    rt::Ref<LMRComponent> made = create(type->get<std::string>(), r, styles ? *styles : noStyles,
                                        attributes ? *attributes : noStyles, names, pageId, &why);
    if (!made) return why.empty() ? "no element type " + type->get<std::string>() : why;
    if (!reply) reply = LMRPageSink::none();
    // The sink captures the reply and page id by value and receives the component as an argument;
    // capturing a reference to the component would make it keep itself alive.
    made->setEventSink([reply, pageId](LMRComponent& c, const std::string& name, const vor::Json& params) {
      reply->notice({{"webview", pageId}, {"element", c.type()}, {"ref", c.ref()}, {"event", name}, {"params", params}});
    });
    // Registered before its view loads, so a look-up made from `viewDidLoad` already finds it.
    elements()[pageId][r] = made;
    UIView* view = made->view();
    if (rt::Ref<UIWindow> window = UIApplication::sharedApplication()->keyWindow()) window->addSubview(view);
    const vor::Json& s = made->styles();
    // Missing sizes arrive as 0 by 0, which makes `setCalculatedFrame` use the node's: with only
    // left 10 and top 20 styled and node defaults of 300 by 150, the frame is (10, 20, 300, 150).
    made->setCalculatedFrame(CGRectMake(number(s, "left"), number(s, "top"), number(s, "width"), number(s, "height")));
    return std::nullopt;
  }
  if (const vor::Json* method = get("method")) {
    if (!method->is_string()) return "\"method\" must be a method name";
    const vor::Json* args = get("args");
    if (!callMethod(*existing, method->get<std::string>(), args ? *args : vor::Json::array()))
      return "the element " + type->get<std::string>() + " has no method " + method->get<std::string>();
  } else if (const vor::Json* add = get("addEvent")) {
    if (!add->is_string()) return "\"addEvent\" must be an event name";
    existing->addEvent(add->get<std::string>());
  } else if (const vor::Json* remove = get("removeEvent")) {
    if (!remove->is_string()) return "\"removeEvent\" must be an event name";
    existing->removeEvent(remove->get<std::string>());
  } else if (const vor::Json* gone = get("remove")) {
    if (*gone != true) return "\"remove\" must be true";
    // Silenced first, so taking the view down sends the page nothing. `existing` keeps the element
    // alive past the erase, until this function returns.
    existing->setEventSink(nullptr);
    if (existing->isViewLoaded()) existing->view()->removeFromSuperview();
    elements()[pageId].erase(r);
  } else if (const vor::Json* attributes = get("attributes")) {
    // A repeated creation line that carries attributes also lands here: they are merged, while its
    // styles and events are left unread.
    if (!attributes->is_object()) return "\"attributes\" must be an object";
    existing->updateAttributes(*attributes);
  } else {
    return "the element " + r + " exists already";
  }
  return std::nullopt;
}
