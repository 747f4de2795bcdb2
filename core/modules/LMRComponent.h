// The core's native-rendering components: one object per element of a natively
// rendered page, created by the class registered for the element's type. The
// framework hands the component its attributes, asks it for its view (`loadView`, then
// `viewDidLoad`), lays the view out (`setCalculatedFrame`, then `layoutDidFinish`),
// tells it which events the page listens to, hands it child elements, forwards
// attribute changes and calls the methods its class exports. The component reports to
// the page only with `fireEvent`.
//
// Layout: each component has a layout node with a style width and height (from the
// element's styles, else the size the component declares as its default). Writing a
// node's size marks it and its ancestors for a new layout pass; the framework then
// lays the element out again.
//
// Threads: main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/LMRPageSink.h"
#include "platform/ui/UIView.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class LMRAppContext;

class LMRComponent;

// The layout node behind a component (`flexCssNode`).
class LMRFlexNode {
 public:
  float styleWidth() const { return width_; }
  float styleHeight() const { return height_; }
  // Each write marks this node and its ancestors dirty.
  void setStyleWidth(float w);
  void setStyleHeight(float h);
  bool isDirty() const { return dirty_; }
  void clearDirty() { dirty_ = false; }
  void markDirty();

 private:
  friend class LMRComponent;
  LMRFlexNode* parent_ = nullptr;
  float width_ = 0;
  float height_ = 0;
  bool dirty_ = false;
};

class LMRComponent : public rt::Object {
  RT_DECLARE(LMRComponent)

  ~LMRComponent() override;

  // `initWithRef:type:styles:attributes:events:tesselInstance:`; false refuses.
  virtual bool initWithRef(const std::string& ref, const std::string& type, const vor::Json& styles,
                           const vor::Json& attributes, const std::vector<std::string>& events,
                           const std::string& instanceId);
  // Why `initWithRef` refused, when the component said (`refuse`); the page hears it.
  const std::string& refusal() const { return refusal_; }

  const std::string& ref() const { return ref_; }
  const std::string& type() const { return type_; }
  const std::string& instanceId() const { return instanceId_; }
  bool isViewLoaded() const { return view_ != nullptr; }
  // The component's view, loaded on first use (`loadView`, then `viewDidLoad`).
  UIView* view();
  CGRect calculatedFrame() const { return calculatedFrame_; }
  LMRFlexNode& flexCssNode() { return node_; }
  LMRComponent* supercomponent() const { return parent_; }

  // Overrides.
  virtual rt::Ref<UIView> loadView();
  virtual void viewDidLoad() {}
  virtual void layoutDidFinish() {}
  virtual void updateAttributes(const vor::Json& attributes);
  virtual void addEvent(const std::string& name);
  virtual void removeEvent(const std::string& name);
  // The base shows any child's view at the index.
  virtual void insertSubview(LMRComponent* child, int64_t index);

  // For components: the element's size when its styles give none, in framework
  // pixels (one point each here).
  void qx_setDefaultWidthPixel(float width, float height);
  // Sends the event to the page (nothing when nobody receives them).
  void fireEvent(const std::string& name, const vor::Json& params);

  // For the framework.
  using EventSink = std::function<void(LMRComponent& component, const std::string& name, const vor::Json& params)>;
  void setEventSink(EventSink sink) { eventSink_ = std::move(sink); }
  // Lays the view out at `frame` (the node's size when `frame` has none) and calls
  // `layoutDidFinish`.
  void setCalculatedFrame(CGRect frame);
  // Lays the element out again at its place with the node's size; clears the node.
  void relayoutIfDirty();
  const vor::Json& attributes() const { return attributes_; }
  const vor::Json& styles() const { return styles_; }
  void adoptChild(LMRComponent* child);
  const std::vector<rt::Ref<LMRComponent>>& subcomponents() const { return children_; }

 protected:
  // For `initWithRef` overrides: refuses, saying why.
  bool refuse(std::string why) {
    refusal_ = std::move(why);
    return false;
  }

 private:
  std::string refusal_;
  std::string ref_, type_, instanceId_;
  vor::Json styles_, attributes_;
  std::vector<std::string> events_;
  rt::Ref<UIView> view_;
  CGRect calculatedFrame_{};
  LMRFlexNode node_;
  LMRComponent* parent_ = nullptr;
  std::vector<rt::Ref<LMRComponent>> children_;
  EventSink eventSink_;
};

// The elements of natively rendered pages. Element types and their exported methods
// are registered with `LMRModuleRegistry::registerComponent`; this side makes and keeps
// the elements.
class LMRComponentRegistry {
 public:
  static std::string classForType(const std::string& type);
  // The method names a page may call (selectors without colons), in export-name order.
  static std::vector<std::string> exportedMethods(const std::string& type);
  // Makes a component for the element; null for an unknown type or a refused init
  // (`why` then gets the component's reason, when it gave one).
  static rt::Ref<LMRComponent> create(const std::string& type, const std::string& ref, const vor::Json& styles,
                                      const vor::Json& attributes, const std::vector<std::string>& events,
                                      const std::string& instanceId, std::string* why = nullptr);
  // Calls an exported method; false when the component's type does not export it.
  static bool callMethod(LMRComponent& component, const std::string& method, const vor::Json& args);

  // Elements of all pages at once. Each is a view with its layout node, and a video
  // element a player besides (those count against LMRAppContext::kMaxVideoPlayers); a
  // natively rendered page's screen holds a few hundred.
  static constexpr size_t kMaxElements = 1024;

  // The channel's element lines, for a type the running application lists in its
  // manifest's "components" (all carry "element" (the type), "ref" and "page", default
  // "native"):
  //   with "attributes"/"styles"/"events" for a new ref: the element is made, shown on
  //     the key window at the styles' left/top/width/height (sizes capped as native
  //     views' are) and laid out; with `kMaxElements` made, or when the component
  //     refuses, none is and the error says why;
  //   "method" [+ "args"]: an exported method; "attributes" for a known ref: changes;
  //   "addEvent"/"removeEvent": a name; "remove": true: the element goes.
  // Events leave as {"webview": page, "element", "ref", "event", "params"} lines.
  // For an element type the application `app` lists in its manifest's "components".
  static std::optional<std::string> handleChannelLine(const rt::Ref<LMRAppContext>& app, const vor::Json& line,
                                                      std::shared_ptr<LMRPageSink> reply);
  static rt::Ref<LMRComponent> element(const std::string& pageId, const std::string& ref);
  static void destroyElements(const std::string& pageId);
  static void destroyAllElements();
};
