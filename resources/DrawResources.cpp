// Draws the program's image resources into the folder given as the one argument:
// <folder>/QXKXVideo.bundle/<name>@2x.png and <folder>/MarloweApi.bundle/<name>@2x.png,
// and the photo picker's own images as <folder>/<name>@2x.png.
// Every image is drawn here, in its point size's coordinates, at scale 2.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Used twice in drawOne, for the pixel size and for the context's scale, and it must also agree
// with the "@2x" written into each file name. A 45-point image becomes 90 pixels wide.
constexpr double kScale = 2;
constexpr double kPi = 3.14159265358979323846;

struct Resource {
  const char* path;  // under the folder, without "@2x.png"
  double width;      // points
  double height;
  // Works in points on a context that is already scaled. drawOne makes a fresh context for each
  // image, so colour, line width and caps set here don't carry over to the next one.
  std::function<void(cairo_t*, double w, double h)> draw;
};

void white(cairo_t* cr) { cairo_set_source_rgba(cr, 1, 1, 1, 1); }

// A white chevron across the middle of the box, pointing down or up.
void chevron(cairo_t* cr, double w, double h, bool up) {
  white(cr);
  cairo_set_line_width(cr, w * 0.14);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Cairo's y grows downward. For down, the ends sit at 0.34 of the height and the middle point at
  // 0.68; up swaps the two. In a 16-point box the down tip is at y = 10.88.
  const double top = up ? 0.68 : 0.34, bottom = up ? 0.34 : 0.68;
  cairo_move_to(cr, w * 0.2, h * top);
  cairo_line_to(cr, w * 0.5, h * bottom);
  cairo_line_to(cr, w * 0.8, h * top);
  cairo_stroke(cr);
}

// Only adds a closed path; the caller sets the colour and fills it.
void triangleRight(cairo_t* cr, double x, double y, double w, double h) {
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x + w, y + h / 2);
  cairo_line_to(cr, x, y + h);
  cairo_close_path(cr);
}

// A loudspeaker in the left part of a w × h box: a box and a flared cone.
void speaker(cairo_t* cr, double w, double h) {
  // Fills with whatever source colour the caller has set, so the same shape serves white and dark
  // icons. The cone's mouth ends at 0.46 of the width, where soundWaves centres its arcs.
  double cy = h / 2;
  cairo_move_to(cr, w * 0.10, cy - h * 0.14);
  cairo_line_to(cr, w * 0.26, cy - h * 0.14);
  cairo_line_to(cr, w * 0.46, cy - h * 0.32);
  cairo_line_to(cr, w * 0.46, cy + h * 0.32);
  cairo_line_to(cr, w * 0.26, cy + h * 0.14);
  cairo_line_to(cr, w * 0.10, cy + h * 0.14);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// Strokes two arcs, each from -45 to 45 degrees, so they open to the right of the speaker's mouth.
// Both radii are fractions of the width, which keeps the arcs circular in a box that isn't square.
void soundWaves(cairo_t* cr, double w, double h, double lineWidth) {
  cairo_set_line_width(cr, lineWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (double r : {0.18, 0.32}) {
    // Without a new sub-path, cairo_arc would join the end of the first arc to the start of the
    // second with a straight line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, w * 0.46, h / 2, w * r, -kPi / 4, kPi / 4);
  }
  cairo_stroke(cr);
}

// Four corner brackets, pointing out of the box (outward) or into it.
void corners(cairo_t* cr, double w, double h, bool outward) {
  // The brackets' inset from the box edge and the length of their arms. At 22 points these are
  // 3.96 and 5.28.
  double m = w * 0.18, len = w * 0.24;
  cairo_set_line_width(cr, w * 0.09);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  struct Corner { double x, y, dx, dy; };
  // dx and dy are the signs that lead from each corner towards the centre, so one set of formulas
  // draws all four.
  const Corner cs[] = {{m, m, 1, 1}, {w - m, m, -1, 1}, {m, h - m, 1, -1}, {w - m, h - m, -1, -1}};
  for (const Corner& c : cs) {
    if (outward) {
      cairo_move_to(cr, c.x, c.y + c.dy * len);
      cairo_line_to(cr, c.x, c.y);
      cairo_line_to(cr, c.x + c.dx * len, c.y);
    } else {
      // The bracket's corner sits inside, towards the centre, clear of the others.
      double cx = c.x + c.dx * len * 0.8, cy = c.y + c.dy * len * 0.8;
      // At 22 points the top left bracket runs (3.96, 8.18), (8.18, 8.18), (8.18, 3.96). Its
      // right-hand neighbour bends at x = 13.82, which leaves a gap between them.
      cairo_move_to(cr, c.x, cy);
      cairo_line_to(cr, cx, cy);
      cairo_line_to(cr, cx, c.y);
    }
    cairo_stroke(cr);
  }
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. To add an image, add an entry here; main draws whatever the table holds.
const std::vector<Resource>& resources() {
  static const std::vector<Resource> all = {
      // The replay button: a circular arrow with a head.
      {"QXKXVideo.bundle/play", 45, 45,
       [](cairo_t* cr, double w, double h) {
         white(cr);
         cairo_set_line_width(cr, w * 0.08);
         // Runs clockwise on screen from -63 to 261 degrees, a sweep of 324, leaving a 36-degree
         // gap near the top for the arrow head.
         cairo_arc(cr, w / 2, h / 2, w * 0.32, -kPi * 0.35, kPi * 1.45);
         cairo_stroke(cr);
         // The arc's starting point, where the head is placed. It repeats the arc's radius and
         // start angle, so change them together.
         double ax = w / 2 + w * 0.32 * std::cos(-kPi * 0.35), ay = h / 2 + w * 0.32 * std::sin(-kPi * 0.35);
         cairo_move_to(cr, ax - w * 0.14, ay - h * 0.06);
         cairo_line_to(cr, ax + w * 0.10, ay - h * 0.10);
         cairo_line_to(cr, ax + w * 0.02, ay + h * 0.14);
         cairo_close_path(cr);
         cairo_fill(cr);
         triangleRight(cr, w * 0.42, h * 0.37, w * 0.2, h * 0.26);
         cairo_fill(cr);
       }},
      {"QXKXVideo.bundle/player_play", 30, 30,
       [](cairo_t* cr, double w, double h) {
         white(cr);
         triangleRight(cr, w * 0.28, h * 0.18, w * 0.52, h * 0.64);
         cairo_fill(cr);
       }},
      {"QXKXVideo.bundle/player_stop", 30, 30,
       [](cairo_t* cr, double w, double h) {
         white(cr);
         // Two upright bars, mirrored about the middle: 0.26 to 0.42 and 0.58 to 0.74 of the
         // width. One fill paints both.
         cairo_rectangle(cr, w * 0.26, h * 0.2, w * 0.16, h * 0.6);
         cairo_rectangle(cr, w * 0.58, h * 0.2, w * 0.16, h * 0.6);
         cairo_fill(cr);
       }},
      // Sound on (the mute toggle off) and sound off (muted).
      {"QXKXVideo.bundle/video_ic_muteon", 22, 22,
       [](cairo_t* cr, double w, double h) {
         white(cr);
         speaker(cr, w, h);
         soundWaves(cr, w, h, w * 0.08);
       }},
      {"QXKXVideo.bundle/video_ic_muteoff", 22, 22,
       [](cairo_t* cr, double w, double h) {
         white(cr);
         speaker(cr, w, h);
         cairo_set_line_width(cr, w * 0.08);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
         // The cross starts at 0.60 of the width, clear of the cone that ends at 0.46.
         cairo_move_to(cr, w * 0.60, h * 0.36);
         cairo_line_to(cr, w * 0.88, h * 0.64);
         cairo_move_to(cr, w * 0.88, h * 0.36);
         cairo_line_to(cr, w * 0.60, h * 0.64);
         cairo_stroke(cr);
       }},
      {"QXKXVideo.bundle/slider_thumb", 14, 14,
       [](cairo_t* cr, double w, double h) {
         white(cr);
         cairo_arc(cr, w / 2, h / 2, w * 0.45, 0, 2 * kPi);
         cairo_fill(cr);
       }},
      {"QXKXVideo.bundle/full_screen", 22, 22,
       [](cairo_t* cr, double w, double h) {
         white(cr);
         corners(cr, w, h, true);
       }},
      {"QXKXVideo.bundle/exitfullscreen", 22, 22,
       [](cairo_t* cr, double w, double h) {
         white(cr);
         corners(cr, w, h, false);
       }},
      // The full-screen overlays sit on a light blurred square: dark icons.
      {"QXKXVideo.bundle/video_volume", 79, 76,
       [](cairo_t* cr, double w, double h) {
         cairo_set_source_rgba(cr, 0.2, 0.2, 0.2, 1);
         speaker(cr, w, h);
         soundWaves(cr, w, h, w * 0.05);
       }},
      {"QXKXVideo.bundle/control_brightness", 79, 76,
       [](cairo_t* cr, double w, double h) {
         cairo_set_source_rgba(cr, 0.2, 0.2, 0.2, 1);
         double cx = w / 2, cy = h / 2;
         // The box is 79 by 76, so the disc and the rays all measure from the height; mixing in
         // the width would make the ring of rays oval.
         cairo_arc(cr, cx, cy, h * 0.18, 0, 2 * kPi);
         cairo_fill(cr);
         cairo_set_line_width(cr, w * 0.05);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
         for (int i = 0; i < 8; ++i) {
           // Eight rays, 45 degrees apart, from 20.52 to 28.88 points out, clear of the disc's
           // 13.68 radius. Each move_to starts a separate line, so one stroke after the loop draws
           // them all.
           double a = i * kPi / 4;
           cairo_move_to(cr, cx + std::cos(a) * h * 0.27, cy + std::sin(a) * h * 0.27);
           cairo_line_to(cr, cx + std::cos(a) * h * 0.38, cy + std::sin(a) * h * 0.38);
         }
         cairo_stroke(cr);
       }},
      // The runtime's back chevron (tinted by its button).
      {"MarloweApi.bundle/back_barbutton", 24, 24,
       [](cairo_t* cr, double w, double h) {
         white(cr);
         cairo_set_line_width(cr, w * 0.1);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
         cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
         cairo_move_to(cr, w * 0.62, h * 0.18);
         cairo_line_to(cr, w * 0.32, h * 0.5);
         cairo_line_to(cr, w * 0.62, h * 0.82);
         cairo_stroke(cr);
       }},
      // The limited-access warning: an amber disc with an exclamation mark.
      {"MarloweApi.bundle/limit_warning", 20, 20,
       [](cairo_t* cr, double w, double h) {
         cairo_set_source_rgba(cr, 0.98, 0.62, 0.1, 1);
         cairo_arc(cr, w / 2, h / 2, w * 0.46, 0, 2 * kPi);
         cairo_fill(cr);
         // The amber disc must be filled before the colour changes, so that the white bar and dot
         // land on top of it.
         white(cr);
         cairo_rectangle(cr, w * 0.44, h * 0.2, w * 0.12, h * 0.4);
         cairo_fill(cr);
         cairo_arc(cr, w / 2, h * 0.74, w * 0.07, 0, 2 * kPi);
         cairo_fill(cr);
       }},
      // The photo picker's album capsule arrows (closed: down, open: up) and its
      // limited-access add cell's plus, from the picker package's resources.
      {"photo_arrow_down", 16, 16, [](cairo_t* cr, double w, double h) { chevron(cr, w, h, false); }},
      {"photo_arrow_up", 16, 16, [](cairo_t* cr, double w, double h) { chevron(cr, w, h, true); }},
      {"limit_add_icon", 24, 24,
       [](cairo_t* cr, double w, double h) {
         white(cr);
         cairo_set_line_width(cr, w * 0.1);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
         cairo_move_to(cr, w / 2, h * 0.15);
         cairo_line_to(cr, w / 2, h * 0.85);
         cairo_move_to(cr, w * 0.15, h / 2);
         cairo_line_to(cr, w * 0.85, h / 2);
         cairo_stroke(cr);
       }},
  };
  return all;
}

// Draws one image in memory, then writes it as a PNG. Returns false, after a message on stderr, if
// the directory or the file can't be written.
bool drawOne(const std::filesystem::path& folder, const Resource& r) {
  int pw = static_cast<int>(std::lround(r.width * kScale));
  int ph = static_cast<int>(std::lround(r.height * kScale));
  // A new image surface starts fully transparent, so whatever draw leaves untouched stays
  // see-through in the PNG.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  cairo_t* cr = cairo_create(surface);
  // Lets draw work in points: 22 by 22 covers all 44 by 44 pixels.
  cairo_scale(cr, kScale, kScale);
  r.draw(cr, r.width, r.height);
  cairo_destroy(cr);
  std::filesystem::path file = folder / (std::string(r.path) + "@2x.png");
  std::error_code ec;
  // Cairo won't create missing directories, and a path may name a bundle subfolder. The result is
  // judged by ec because the call also returns false when the directory already exists.
  std::filesystem::create_directories(file.parent_path(), ec);
  bool ok = !ec && cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!ok) std::fprintf(stderr, "vor_draw_resources: cannot write %s\n", file.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means wrong usage, 1 that at least one image failed, 0 that all were written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: vor_draw_resources <folder>\n");
    return 2;
  }
  bool ok = true;
  // drawOne stands left of && so that it still runs after an earlier failure; the other way round,
  // the first failure would skip the remaining images.
  for (const Resource& r : resources()) ok = drawOne(argv[1], r) && ok;
  return ok ? 0 : 1;
}
