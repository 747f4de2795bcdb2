#include "core/modules/LMRComponent.h"

#include <algorithm>
#include <mutex>

RT_DEFINE(LMRComponent, rt::Object)

void LMRFlexNode::markDirty() {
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
  styles_ = styles.is_object() ? styles : vor::Json::object();
  attributes_ = attributes.is_object() ? attributes : vor::Json::object();
  events_ = events;
  instanceId_ = instanceId;
  auto size = [&](const char* key) -> float {
    auto it = styles_.find(key);
    return it != styles_.end() && it->is_number() ? it->get<float>() : 0;
  };
  node_.width_ = size("width");
  node_.height_ = size("height");
  return true;
}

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
  for (auto it = attributes.begin(); it != attributes.end(); ++it) attributes_[it.key()] = it.value();
}

void LMRComponent::addEvent(const std::string& name) {
  if (std::find(events_.begin(), events_.end(), name) == events_.end()) events_.push_back(name);
}

void LMRComponent::removeEvent(const std::string& name) { std::erase(events_, name); }

void LMRComponent::insertSubview(LMRComponent* child, int64_t index) {
  if (child) view()->insertSubviewAtIndex(child->view(), index);
}

void LMRComponent::adoptChild(LMRComponent* child) {
  if (!child) return;
  child->parent_ = this;
  child->node_.parent_ = &node_;
  children_.emplace_back(child);
}

void LMRComponent::qx_setDefaultWidthPixel(float width, float height) {
  auto given = [&](const char* key) { return styles_.contains(key) && styles_[key].is_number(); };
  if (!given("width")) node_.width_ = width;
  if (!given("height")) node_.height_ = height;
}

void LMRComponent::fireEvent(const std::string& name, const vor::Json& params) {
  if (eventSink_) eventSink_(*this, name, params);
}

void LMRComponent::setCalculatedFrame(CGRect frame) {
  if (frame.size.width <= 0 && frame.size.height <= 0) frame.size = CGSizeMake(node_.width_, node_.height_);
  calculatedFrame_ = frame;
  node_.clearDirty();
  view()->setFrame(frame);
  layoutDidFinish();
}

void LMRComponent::relayoutIfDirty() {
  if (!node_.isDirty()) return;
  setCalculatedFrame(CGRectMake(calculatedFrame_.origin.x, calculatedFrame_.origin.y, node_.width_, node_.height_));
}

namespace {

struct Registered {
  std::string className;
  std::vector<LMRComponentExport> exports;
};

std::mutex gMutex;
std::map<std::string, Registered>& table() {
  static auto* t = new std::map<std::string, Registered>();
  return *t;
}

std::string methodName(const std::string& selector) {
  std::string name = selector;
  std::erase(name, ':');
  return name;
}

}  // namespace

void LMRComponentRegistry::registerComponent(const std::string& type, const std::string& className,
                                             std::vector<LMRComponentExport> exports) {
  std::sort(exports.begin(), exports.end(), [](const auto& a, const auto& b) { return a.exportName < b.exportName; });
  std::lock_guard g(gMutex);
  table()[type] = Registered{className, std::move(exports)};
}

std::string LMRComponentRegistry::classForType(const std::string& type) {
  std::lock_guard g(gMutex);
  auto it = table().find(type);
  return it == table().end() ? std::string() : it->second.className;
}

std::vector<std::string> LMRComponentRegistry::exportedMethods(const std::string& type) {
  std::lock_guard g(gMutex);
  std::vector<std::string> out;
  auto it = table().find(type);
  if (it != table().end())
    for (const auto& e : it->second.exports) out.push_back(methodName(e.selector));
  return out;
}

rt::Ref<LMRComponent> LMRComponentRegistry::create(const std::string& type, const std::string& ref,
                                                   const vor::Json& styles, const vor::Json& attributes,
                                                   const std::vector<std::string>& events,
                                                   const std::string& instanceId) {
  std::string className = classForType(type);
  rt::ClassInfo* cls = className.empty() ? rt::getClass("LMRComponent") : rt::getClass(className);
  if (!cls || !cls->isSubclassOf(LMRComponent::rtClass())) return nullptr;
  rt::Ref<rt::Object> made = cls->allocInstance();
  rt::Ref<LMRComponent> component(rt::cast<LMRComponent>(made.get()));
  if (!component || !component->initWithRef(ref, type, styles, attributes, events, instanceId)) return nullptr;
  return component;
}

bool LMRComponentRegistry::callMethod(LMRComponent& component, const std::string& method, const vor::Json& args) {
  LMRComponentExport found;
  {
    std::lock_guard g(gMutex);
    auto it = table().find(component.type());
    if (it == table().end()) return false;
    auto e = std::find_if(it->second.exports.begin(), it->second.exports.end(),
                          [&](const auto& x) { return methodName(x.selector) == method; });
    if (e == it->second.exports.end()) return false;
    found = *e;
  }
  rt::Ref<LMRComponent> keep(&component);
  found.invoke(component, args.is_array() ? args : vor::Json::array());
  return true;
}
