/*
 * Paints a view tree into the current image context and writes images to disk as PNG. renderView
 * lays the tree out and opens a context, drawViewHierarchyInRect fits the root to a rectangle,
 * then drawLayer and drawBody call each other down the tree. Each view paints its shadow,
 * background, own content, subviews and border, in that order. All of them share one cairo
 * context, so clip and transform changes are bracketed by save and restore.
 */
#include "platform/ui/Renderer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/ui/UIGraphics.h"

namespace vor {
namespace {

constexpr int kAlphaByte = std::endian::native == std::endian::little ? 3 : 0;

// A NaN alpha also counts as invisible. A view that fails this takes its whole subtree with it.
bool visible(const UIView* v) { return !v->isHidden() && v->alpha() > 0; }

void drawBody(cairo_t* cr, double scale, UIView* v);

// Draws `v` in its layer space: (0,0) is the top left of its bounds rectangle.
void drawLayer(cairo_t* cr, double scale, UIView* v);

// Three box passes over the alpha channel, rows then columns: close to a Gaussian.
void blurAlpha(unsigned char* data, int stride, int w, int h, int half) {
  if (half <= 0) return;
  std::vector<int> line(static_cast<size_t>(std::max(w, h)));
  auto pass = [&](int count, int length, auto at) {
    for (int i = 0; i < count; ++i) {
      // The pixels are copied first, because results overwrite them while the window still needs
      // the old values.
      for (int k = 0; k < length; ++k) line[static_cast<size_t>(k)] = at(i, k);
      int sum = 0;
      // Pixels past the ends count as zero but the divisor stays the same, so edges fade: with
      // half 1, the row 0, 255, 0 becomes 85, 85, 85.
      for (int k = -half; k <= half; ++k) sum += (k >= 0 && k < length) ? line[static_cast<size_t>(k)] : 0;
      for (int k = 0; k < length; ++k) {
        at(i, k) = static_cast<unsigned char>(sum / (2 * half + 1));
        // The window slides by dropping one pixel and adding one, so the cost does not grow with
        // the radius.
        const int out = k - half, in = k + half + 1;
        if (out >= 0) sum -= line[static_cast<size_t>(out)];
        if (in < length) sum += line[static_cast<size_t>(in)];
      }
    }
  };
  // ARGB32 in native order: alpha is the top byte of each 32-bit pixel.
  auto alpha = [&](int x, int y) -> unsigned char& {
    return reinterpret_cast<unsigned char*>(reinterpret_cast<uint32_t*>(data + y * stride) + x)[kAlphaByte];
  };
  for (int round = 0; round < 3; ++round) {
    pass(h, w, [&](int y, int x) -> unsigned char& { return alpha(x, y); });
    pass(w, h, [&](int x, int y) -> unsigned char& { return alpha(x, y); });
  }
}

void drawShadow(cairo_t* cr, double scale, UIView* v) {
  const CALayer& layer = v->layer();
  const double opacity = layer.shadowOpacity();
  if (!(opacity > 0) || !std::isfinite(opacity)) return;
  const UIColor::Components c =
      layer.shadowColor() ? layer.shadowColor()->components() : UIColor::Components{0, 0, 0, 1};
  const double a = c.alpha * std::min(opacity, 1.0);
  if (!(a > 0)) return;
  const double r = std::isfinite(layer.shadowRadius()) ? std::clamp(layer.shadowRadius(), 0.0, 200.0) : 0;
  const CGSize offset = layer.shadowOffset();
  if (!std::isfinite(offset.width) || !std::isfinite(offset.height)) return;
  const CGSize size = v->bounds().size;
  // The mask has room for the blur on every side: a 100 by 50 view with radius 3 at scale 2 needs
  // 212 by 112 pixels.
  const double w = std::ceil((size.width + 2 * r) * scale), h = std::ceil((size.height + 2 * r) * scale);
  // An oversized mask means no shadow at all. The test also keeps NaN and huge values away from
  // the casts to int.
  if (!(w > 0) || !(h > 0) || w > 8192 || h > 8192) return;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return;
  }
  cairo_t* mc = cairo_create(mask);
  cairo_scale(mc, scale, scale);
  cairo_translate(mc, r, r);
  // The shadow takes the shape of everything the body paints, subviews included. This runs
  // drawRect once more for the view and its subtree. Calling drawLayer here would draw the shadow
  // again without end.
  drawBody(mc, scale, v);
  cairo_destroy(mc);
  cairo_surface_flush(mask);
  // Three passes spread alpha by three times half, about the margin: radius 3 at scale 2 gives
  // half 2 and a spread of 6 pixels.
  blurAlpha(cairo_image_surface_get_data(mask), cairo_image_surface_get_stride(mask), static_cast<int>(w),
            static_cast<int>(h), static_cast<int>(std::lround(r * scale / 3)));
  cairo_surface_mark_dirty(mask);
  cairo_save(cr);
  cairo_translate(cr, offset.width - r, offset.height - r);
  // The mask is in pixels while the context is in points, so the scale is undone before it is
  // placed.
  cairo_scale(cr, 1 / scale, 1 / scale);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, a);
  cairo_mask_surface(cr, mask, 0, 0);
  cairo_restore(cr);
  cairo_surface_destroy(mask);
}

void drawLayer(cairo_t* cr, double scale, UIView* v) {
  const bool group = v->alpha() < 1;
  // A translucent view is painted whole into a group and then faded once; fading each part alone
  // would let the background show through the subviews.
  if (group) cairo_push_group(cr);
  drawShadow(cr, scale, v);
  drawBody(cr, scale, v);
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, v->alpha());
  }
}

void drawBody(cairo_t* cr, double scale, UIView* v) {
  const CGRect b = v->bounds();
  const CGRect layerRect{{0, 0}, b.size};
  const CALayer& layer = v->layer();
  const double radius = layer.cornerRadius();

  if (const auto& bg = v->backgroundColor(); bg && bg->alpha() > 0) {
    const UIColor::Components c = bg->components();
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    roundedRectPath(cr, layerRect, radius);
    cairo_fill(cr);
  }

  cairo_save(cr);
  // This clip holds for content and subviews, but is gone before the border is stroked.
  if (v->clipsToBounds()) {
    roundedRectPath(cr, layerRect, radius);
    cairo_clip(cr);
  }
  {
    // The view's own content lives in a backing store of its bounds' size.
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, b.size.width, b.size.height);
    cairo_clip(cr);
    // Moves the bounds origin to the layer's corner: with an origin of (0, 50), content at y 50
    // appears at the top.
    cairo_translate(cr, -b.origin.x, -b.origin.y);
    CGContext context(cr, scale);
    UIGraphicsPushContext(&context);
    v->drawRect(b);
    UIGraphicsPopContext();
    cairo_restore(cr);
  }
  // The content clip has ended, so subviews may reach outside the bounds unless clipsToBounds is
  // set.
  cairo_translate(cr, -b.origin.x, -b.origin.y);
  // A copy: drawing code may change the tree.
  const std::vector<rt::Ref<UIView>> subviews = v->subviews();
  for (const auto& child : subviews) {
    if (!visible(child.get())) continue;
    const CGAffineTransform t = child->transform();
    // Such a matrix would put the cairo context in an error state and lose everything drawn after
    // it.
    if (!isDrawable(t)) continue;
    const CGPoint center = child->center();
    const CGSize size = child->bounds().size;
    cairo_save(cr);
    // The steps apply to points in reverse: the child's middle moves to zero, is transformed, then
    // goes to its center. A 40 by 20 child centred at (100, 50) with no transform has its top left
    // at (80, 40).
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
      // A stroke straddles its path, so the path is moved in by half the width to keep the border
      // inside. For width 4 on 100 by 60, the path is 96 by 56 at (2, 2). The limit to the shorter
      // side keeps the path's size from going negative.
      const double inset = std::min({bw, b.size.width, b.size.height}) / 2;
      cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
      cairo_set_line_width(cr, 2 * inset);
      roundedRectPath(cr, {{inset, inset}, {b.size.width - 2 * inset, b.size.height - 2 * inset}},
                      std::max(0.0, radius - inset));
      cairo_stroke(cr);
    }
  }
}

}  // namespace

rt::Ref<UIImage> renderView(UIView* view, double scale) {
  if (!view) return nullptr;
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  // Layout comes first, as it can change the frames that are drawn.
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
    // Shadow masks need the final pixel density, so the larger stretch is used: scale 2 with
    // factors 2 and 1 gives 4.
    drawLayer(cr, context->scale() * std::max(std::abs(sx), std::abs(sy)), view);
  }
  cairo_restore(cr);
}

Result<void> writePNG(const UIImage* image, const std::string& path) {
  auto png = UIImagePNGRepresentation(image);
  if (!png) return Error{1, "the image cannot be encoded as PNG"};
  // The data goes to a neighbouring file that is then renamed over the target, so a failed write
  // leaves the old file intact.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Error{2, "cannot write " + tmp + ": " + std::strerror(errno)};
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // Flushing brings out write errors, such as a full disk, while they can still be checked.
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return Error{2, "cannot write " + tmp};
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, because remove may change errno.
    const int err = errno;
    std::remove(tmp.c_str());
    return Error{2, "cannot write " + path + ": " + std::strerror(err)};
  }
  return {};
}

}  // namespace vor
