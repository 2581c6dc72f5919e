// The mouse-area services: the module's list of areas read from guest memory, registration, the
// hit test, calls into mouse handlers, and KeyEvents.
#include <cstdint>
#include <stdexcept>

#include "layout.h"
#include "module.h"
#include "words.h"

namespace host {
namespace {

constexpr int kMaxMouseAreas = 512;

using text::HexNumber;

}  // namespace

// Runs a mouse handler with two arguments, the guest address of an 8-byte (x, y) pair and `word`.
// It returns the handler's eax and stores the call's instruction count in lastInstructions_.
uint32_t Module::callMouseHandler(uint32_t handler, int32_t x, int32_t y, uint32_t word) {
  // The PointerPosition lives in host memory the handler may read for the length of the call.
  const uint32_t position = machine_->alloc(8);
  const int32_t xy[2] = {x, y};
  machine_->write(position, xy, sizeof xy);
  const uint32_t args[] = {position, word};
  try {
    // The handler's name goes to call as a lambda, so the text is built only if call asks for it.
    const auto named = [&] { return "mouse handler " + routineName(handler) + " of " + deliverable_; };
    const guest::CallResult r = call(handler, args, named);
    lastInstructions_ = r.instructions;
    // The pair is freed on both the normal and the throwing path, so the 8 bytes never outlive the
    // call.
    machine_->free(position);
    return r.eax;
  } catch (...) {
    machine_->free(position);
    throw;
  }
}

// Host services: mouse areas and KeyEvents ------------------------------------------------------

std::vector<MouseAreaView> Module::readMouseAreas(uint32_t list) const {
  namespace a = layout::mouse_area;
  std::vector<MouseAreaView> out;
  // A stack holding one absolute origin for each parent record not yet closed by an end record.
  std::vector<std::pair<int32_t, int32_t>> origins;  // open parents' absolute origins
  // Reads records until the end record. A list of kMaxMouseAreas records or more with no end
  // record is refused rather than read through arbitrary memory.
  for (int i = 0;; ++i) {
    if (i >= kMaxMouseAreas) throw std::runtime_error("mouse area list at " + HexNumber(list) + " has no end record");
    // Records are a::words words long and packed one after another, so record i starts i record
    // lengths past `list`.
    const uint32_t r = list + 4 * a::words * i;
    MouseAreaView v;
    v.address = r;
    v.kind = machine_->read32(Word(r, a::kind));
    const auto box = [&](unsigned k) { return static_cast<int32_t>(machine_->read32(Word(r, a::box + k))); };
    v.cursor = static_cast<int32_t>(machine_->read32(Word(r, a::cursor)));
    v.helpId = machine_->read32(Word(r, a::helpId));
    v.mouseFlags = machine_->read32(Word(r, a::mouseFlags));
    v.handler = machine_->read32(Word(r, a::handler));
    const std::string where = "mouse area record " + std::to_string(i + 1) + " at " + HexNumber(r);
    // The origin of the innermost open parent, or (0, 0) at top level. With a parent placed at
    // (10, 20), a child box at (5, 5) lands at (15, 25).
    const int32_t ox = origins.empty() ? 0 : origins.back().first;
    const int32_t oy = origins.empty() ? 0 : origins.back().second;
    // Depth is the number of parents open around this record, so a top-level parent has depth 0.
    v.depth = static_cast<int>(origins.size());
    // Boxes are relative to the open parent; the absolute box must stay a 32-bit one.
    const auto place = [&] {
      // The sums are done in 64 bits, so an overflow shows up as a value outside the 32-bit range
      // instead of wrapping before the check.
      const int64_t x = int64_t{ox} + box(0), y = int64_t{oy} + box(1), w = box(2), h = box(3);
      const auto outside = [](int64_t n) { return n < INT32_MIN || n > INT32_MAX; };
      if (outside(x) || outside(y) || outside(x + w) || outside(y + h))
        throw std::runtime_error(where + ": box (" + std::to_string(x) + ", " + std::to_string(y) + ") size " +
                                 std::to_string(w) + " x " + std::to_string(h) + " lies outside the 32-bit pixel range");
      v.x = static_cast<int32_t>(x), v.y = static_cast<int32_t>(y), v.width = static_cast<int32_t>(w), v.height = static_cast<int32_t>(h);
    };
    switch (v.kind) {
      case a::kParent:
        if (v.handler != 0) throw std::runtime_error(where + ": a parent with a handler");
        place();
        // The parent's absolute position becomes the origin for every record until its end record.
        origins.emplace_back(v.x, v.y);
        break;
      case a::kChild:
        if (origins.empty()) throw std::runtime_error(where + ": a child outside every parent");
        if (v.handler == 0) throw std::runtime_error(where + ": a child without a handler");
        place();
        break;
      case a::kEndOfParent:
        if (origins.empty()) throw std::runtime_error(where + ": closes a parent that is not open");
        if (v.handler != 0) throw std::runtime_error(where + ": an end record with a handler");
        origins.pop_back();
        // The end record takes the depth of the parent it closes, not of that parent's children.
        v.depth = static_cast<int>(origins.size());
        break;
      case a::kEndOfList:
        if (!origins.empty()) throw std::runtime_error(where + ": the list ends with " + std::to_string(origins.size()) + " parent(s) still open");
        if (i == 0) throw std::runtime_error(where + ": an empty list");
        // The end record itself is kept as the last view, unlike the early return for any error.
        out.push_back(v);
        return out;
      default:
        throw std::runtime_error(where + ": unknown kind " + std::to_string(v.kind));
    }
    // Parent, child and end-of-parent records are all kept, in list order.
    out.push_back(v);
  }
}

void Module::serviceInstallMouseAreas(uint32_t list, uint32_t, uint32_t) {
  // This always rereads the list and remembers its address. It leaves the registered flag as it
  // was.
  mouseAreas_ = readMouseAreas(list);
  mouseList_ = list;
}

void Module::serviceRegisterMouseAreas(uint32_t list, uint32_t) {
  // The list is read again only when a different address is given. For the same address the views
  // read earlier are reused.
  if (list != mouseList_) mouseAreas_ = readMouseAreas(list), mouseList_ = list;
  mouseRegistered_ = true;
}

void Module::serviceUnregisterMouseAreas(uint32_t, uint32_t) {
  mouseRegistered_ = false;
  // Any drag in progress is dropped together with the registration.
  dragging_.reset();
}

// The KeyEvent is logged under this module's deliverable name.
void Module::serviceSendKeyEvent(uint32_t id, int32_t value) { simulator_->keyEvent(deliverable_, id, value); }

// Returns the first child record, in list order, whose box holds the point. Boxes are half-open: a
// child at x 10 with width 20 covers x 10 to 29, so x 30 misses. When the areas are not
// registered, nothing is hit.
const MouseAreaView* Module::areaAt(int32_t x, int32_t y) const {
  if (!mouseRegistered_) return nullptr;
  for (const MouseAreaView& a : mouseAreas_) {
    if (a.kind != layout::mouse_area::kChild) continue;
    // The right and bottom edges are computed in 64 bits, so a box reaching the top of the 32-bit
    // range cannot wrap.
    if (x >= a.x && x < int64_t{a.x} + a.width && y >= a.y && y < int64_t{a.y} + a.height) return &a;
  }
  return nullptr;
}

// Builds a one-line message for a point that hit no area. It lists at most kAreasNamed child boxes
// as inclusive ranges and counts the rest.
std::string MissedAreas(const Module& m, int32_t x, int32_t y) {
  std::string text = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is outside every mouse area";
  std::string boxes;
  size_t shown = 0, count = 0;
  for (const MouseAreaView& a : m.mouseAreas()) {
    if (a.kind != layout::mouse_area::kChild) continue;
    // The count keeps growing past kAreasNamed, so the " and N more" suffix can report the
    // children that were not listed.
    if (++count > kAreasNamed) continue;
    // A box at x 10 with width 20 prints as 10..29, the last pixel inside it.
    boxes += (shown++ ? ", " : "") + std::to_string(a.x) + ".." + std::to_string(int64_t{a.x} + a.width - 1) + " by " +
             std::to_string(a.y) + ".." + std::to_string(int64_t{a.y} + a.height - 1);
  }
  if (count == 0) return text + "; " + m.deliverable() + " has no mouse areas\n";
  text += "; " + m.deliverable() + "'s areas, x0..x1 by y0..y1 in gauge pixels: " + boxes;
  if (count > shown) text += " and " + std::to_string(count - shown) + " more";
  return text + "\n";
}

}  // namespace host
