#include "platform/ui/Renderer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/ui/UIGraphics.h"

namespace vor {
namespace {

bool visible(const UIView* v) { return !v->isHidden() && v->alpha() > 0; }

// Draws `v` in its layer space: (0,0) is the top left of its bounds rectangle.
void drawLayer(cairo_t* cr, double scale, UIView* v) {
  const CGRect b = v->bounds();
  const CGRect layerRect{{0, 0}, b.size};
  const CALayer& layer = v->layer();
  const double radius = layer.cornerRadius();
  const bool group = v->alpha() < 1;
  if (group) cairo_push_group(cr);

  if (const auto& bg = v->backgroundColor(); bg && bg->alpha() > 0) {
    const UIColor::Components c = bg->components();
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    roundedRectPath(cr, layerRect, radius);
    cairo_fill(cr);
  }

  cairo_save(cr);
  if (v->clipsToBounds()) {
    roundedRectPath(cr, layerRect, radius);
    cairo_clip(cr);
  }
  {
    // The view's own content lives in a backing store of its bounds' size.
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, b.size.width, b.size.height);
    cairo_clip(cr);
    cairo_translate(cr, -b.origin.x, -b.origin.y);
    CGContext context(cr, scale);
    UIGraphicsPushContext(&context);
    v->drawRect(b);
    UIGraphicsPopContext();
    cairo_restore(cr);
  }
  cairo_translate(cr, -b.origin.x, -b.origin.y);
  // A copy: drawing code may change the tree.
  const std::vector<rt::Ref<UIView>> subviews = v->subviews();
  for (const auto& child : subviews) {
    if (!visible(child.get())) continue;
    const CGAffineTransform t = child->transform();
    if (!isDrawable(t)) continue;
    const CGPoint center = child->center();
    const CGSize size = child->bounds().size;
    cairo_save(cr);
    cairo_translate(cr, center.x, center.y);
    const cairo_matrix_t m = toCairo(t);
    cairo_transform(cr, &m);
    cairo_translate(cr, -size.width / 2, -size.height / 2);
    drawLayer(cr, scale, child.get());
    cairo_restore(cr);
  }
  cairo_restore(cr);

  if (const double bw = layer.borderWidth(); bw > 0 && std::isfinite(bw)) {
    const rt::Ref<UIColor>& color = layer.borderColor();
    const UIColor::Components c = color ? color->components() : UIColor::Components{0, 0, 0, 1};
    if (c.alpha > 0) {
      const double inset = std::min({bw, b.size.width, b.size.height}) / 2;
      cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
      cairo_set_line_width(cr, 2 * inset);
      roundedRectPath(cr, {{inset, inset}, {b.size.width - 2 * inset, b.size.height - 2 * inset}},
                      std::max(0.0, radius - inset));
      cairo_stroke(cr);
    }
  }

  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, v->alpha());
  }
}

}  // namespace

rt::Ref<UIImage> renderView(UIView* view, double scale) {
  if (!view) return nullptr;
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  view->layoutIfNeeded();
  const CGSize size = view->bounds().size;
  UIGraphicsBeginImageContextWithOptions(size, false, scale);
  drawViewHierarchyInRect(view, {{0, 0}, size});
  rt::Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

void drawViewHierarchyInRect(UIView* view, CGRect rect) {
  CGContextRef context = UIGraphicsGetCurrentContext();
  if (!context || !view || !visible(view)) return;
  const CGSize size = view->bounds().size;
  if (!(size.width > 0) || !(size.height > 0)) return;
  cairo_t* cr = context->cairo();
  cairo_save(cr);
  cairo_translate(cr, rect.origin.x, rect.origin.y);
  const double sx = rect.size.width / size.width, sy = rect.size.height / size.height;
  if (isDrawable({sx, 0, 0, sy, 0, 0})) {
    cairo_scale(cr, sx, sy);
    drawLayer(cr, context->scale() * std::max(std::abs(sx), std::abs(sy)), view);
  }
  cairo_restore(cr);
}

Result<void> writePNG(const UIImage* image, const std::string& path) {
  auto png = UIImagePNGRepresentation(image);
  if (!png) return Error{1, "the image cannot be encoded as PNG"};
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Error{2, "cannot write " + tmp + ": " + std::strerror(errno)};
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return Error{2, "cannot write " + tmp};
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::remove(tmp.c_str());
    return Error{2, "cannot write " + path + ": " + std::strerror(err)};
  }
  return {};
}

}  // namespace vor
