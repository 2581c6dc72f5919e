// The element services: installing, updating, drawing and killing the Element tree a module
// hands the host, and the walk that reads the tree from guest memory.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "layout.h"
#include "module.h"
#include "words.h"

namespace host {
namespace {

// Depths count from 0 at the root, so walk accepts 17 levels (0 to 16) and throws on the first
// element at depth 17.
constexpr int kMaxTreeDepth = 16;
// walk reads child slots 0 to 256 and throws on reaching slot 257, so a list of 256 children
// closed by 0 in slot 256 passes.
constexpr int kMaxChildren = 256;

using text::HexNumber;

// A slider's drawn position: its element position moved by the shown value times the axis scale,
// held far outside any frame when it is huge (not a finite number: no movement).
int SliderPosition(int32_t position, double offset) {
  // This is 2^24. The rounded offset is clamped to ±kFar, then the sum to ±2^30. For example,
  // position 100 with offset 2.6 rounds to 103, and an offset of 1e9 gives 100 + 16777216.
  constexpr double kFar = 1 << 24;
  const double moved = !std::isfinite(offset) ? 0.0 : std::clamp(std::round(offset), -kFar, kFar);
  return static_cast<int>(std::clamp<int64_t>(int64_t{position} + static_cast<int64_t>(moved), -(int64_t{1} << 30), int64_t{1} << 30));
}

}  // namespace

// Names the four kinds readElement accepts; any other value gives "unknown".
const char* ElementKindName(uint32_t kind) {
  switch (kind) {
    case layout::element::kStaticImage: return "StaticImage";
    case layout::element::kNeedle: return "Needle";
    case layout::element::kSlider: return "Slider";
    case layout::element::kIcon: return "Icon";
  }
  return "unknown";
}

// The element tree ----------------------------------------------------------------------------

ElementView Module::readElement(uint32_t address, int depth) const {
  namespace e = layout::element;
  ElementView v;
  v.address = address;
  v.depth = depth;
  v.kind = machine_->read32(Word(address, e::kind));
  v.resourceId = machine_->read32(Word(address, e::resourceId));
  v.x = static_cast<int32_t>(machine_->read32(Word(address, e::position)));
  v.y = static_cast<int32_t>(machine_->read32(Word(address, e::position + 1)));
  v.pivotX = static_cast<int32_t>(machine_->read32(Word(address, e::pivot)));
  v.pivotY = static_cast<int32_t>(machine_->read32(Word(address, e::pivot + 1)));
  v.gaugeHeader = machine_->read32(Word(address, e::gaugeHeader));
  v.children = machine_->read32(Word(address, e::children));
  v.failures = machine_->read32(Word(address, e::failures));
  v.drawFlags = machine_->read32(Word(address, e::drawFlags));
  // The kind is checked only after every field is read, so a read that faults is reported before
  // an unknown kind.
  if (v.kind != e::kStaticImage && v.kind != e::kNeedle && v.kind != e::kSlider && v.kind != e::kIcon)
    throw std::runtime_error("element at " + HexNumber(address) + " has unknown kind " + std::to_string(v.kind));
  return v;
}

// Walks depth-first in pre-order: each element is appended before its children, so the root is
// out[0] at depth 0. seen holds every address visited in this walk, so a cycle or an element
// shared by two parents throws instead of looping or being listed twice. Each check is a linear
// search.
void Module::walk(uint32_t element, int depth, std::vector<ElementView>& out, std::vector<uint32_t>& seen) const {
  if (depth > kMaxTreeDepth) throw std::runtime_error("element tree deeper than " + std::to_string(kMaxTreeDepth) + " at " + HexNumber(element));
  if (std::find(seen.begin(), seen.end(), element) != seen.end())
    throw std::runtime_error("element at " + HexNumber(element) + " appears twice in the tree");
  seen.push_back(element);
  out.push_back(readElement(element, depth));
  const uint32_t children = out.back().children;
  // children is the guest address of a 0-terminated array of 32-bit element addresses; 0 means the
  // element has no list.
  if (children == 0) return;
  for (int i = 0;; ++i) {
    if (i > kMaxChildren) throw std::runtime_error("child list at " + HexNumber(children) + " is not closed by 0");
    const uint32_t child = machine_->read32(children + 4 * i);
    if (child == 0) break;
    walk(child, depth + 1, out, seen);
  }
}

std::vector<ElementView> Module::tree(uint32_t root) const {
  std::vector<ElementView> out;
  std::vector<uint32_t> seen;
  walk(root, 0, out, seen);
  return out;
}

std::vector<ElementView> Module::elements() const { return tree(rootElement()); }

// Host services: elements ---------------------------------------------------------------------

uint32_t Module::serviceQuery(uint32_t root) {
  return static_cast<uint32_t>(tree(root).size());  // the host answers with the number of elements
}

void Module::serviceInstall(uint32_t root, uint32_t /*moduleHandle*/) {
  if (walkingTree_) refuse(guest::FaultKind::HostCall, "HostInstallElements while HostUpdateElements walks the element tree");
  const std::vector<ElementView> all = tree(root);
  for (const ElementView& v : all) {
    // Elements already in loaded_ keep their pictures and records, so installing the same root
    // twice, or a subtree of an installed root, adds only the new elements.
    if (loaded_.count(v.address)) continue;  // installed already
    Loaded l;
    l.kind = v.kind;
    // An Icon reads its picture count from the guest. Every other kind has one picture, so the 1
    // to 64 check can only fail for an Icon.
    const unsigned count = v.kind == layout::element::kIcon
                               ? machine_->read32(Word(v.address, layout::icon::pictureCount))
                               : 1;
    if (count == 0 || count > 64) throw std::runtime_error("Icon at " + HexNumber(v.address) + " has " + std::to_string(count) + " pictures");
    for (unsigned k = 0; k < count; ++k) {
      // Picture k uses resource id resourceId + kPictureIdStep * k, so picture 0 is the element's
      // own resourceId.
      l.pictures.push_back(sharedBitmap(v.resourceId + layout::icon::kPictureIdStep * k));
      const uint32_t record = machine_->alloc(16);
      // The record's first word is loaded_.size() * 64 + k, taken before this element is added.
      // For example, the third element installed (size 2) gives its picture 5 the value 133. With
      // at most 64 pictures, k stays below the next element's range.
      machine_->write32(Word(record, 0), static_cast<uint32_t>(loaded_.size() * 64 + k));
      machine_->write32(Word(record, layout::image_record::width), static_cast<uint32_t>(l.pictures.back()->width));
      machine_->write32(Word(record, layout::image_record::height), static_cast<uint32_t>(l.pictures.back()->height));
      l.imageRecords.push_back(record);
    }
    // Only Icon and StaticImage get their records written into the element; Needle and Slider
    // records are kept in Loaded alone.
    if (v.kind == layout::element::kIcon) {
      l.pictureTable = machine_->alloc(4 * count);
      for (unsigned k = 0; k < count; ++k) machine_->write32(l.pictureTable + 4 * k, l.imageRecords[k]);
      machine_->write32(Word(v.address, layout::icon::pictures), l.pictureTable);
    } else if (v.kind == layout::element::kStaticImage) {
      machine_->write32(Word(v.address, layout::static_image::image), l.imageRecords[0]);
    }
    loaded_[v.address] = std::move(l);
  }
  installed_ = true;
}

void Module::serviceInit(uint32_t) {}

void Module::updateVariable(uint32_t variable) {
  const uint32_t id = machine_->read32(Word(variable, layout::host_variable::id));
  // A variable with id 0 is not fed from the simulator, and its value word keeps whatever the
  // guest stored there.
  if (id != 0) machine_->writeDouble(Word(variable, layout::host_variable::value), simulator_->variable(id));
}

double Module::shownFor(uint32_t variable, uint32_t callback) {
  // A nonzero update callback's result, not the stored value, becomes the shown value.
  if (callback != 0) return callUpdateCallback(callback, variable);
  return machine_->readDouble(Word(variable, layout::host_variable::value));
}

// The walk calls guest callbacks, which may call host services again: installing or killing
// elements is refused until the walk is over, and each shown value is stored through a fresh
// lookup (a nested update may have run meanwhile).
void Module::serviceUpdate(uint32_t root) {
  // The tree is read once, before any callback runs, so elements a callback adds to the guest tree
  // are not visited by this walk.
  const std::vector<ElementView> all = tree(root);
  const bool outerWalk = !walkingTree_;
  walkingTree_ = true;
  // Clears walkingTree_ on every exit, including a throw from a callback, but only for the
  // outermost update. A nested update leaves the flag set for the walk still running.
  struct Done {
    bool& walking;
    bool outer;
    ~Done() {
      if (outer) walking = false;
    }
  } done{walkingTree_, outerWalk};
  auto show = [&](uint32_t element, int axis, double value) {
    if (auto it = loaded_.find(element); it != loaded_.end()) it->second.shown[axis] = value;
  };
  for (const ElementView& v : all) {
    if (!loaded_.count(v.address)) continue;  // not installed: nothing to update
    if (v.kind == layout::element::kNeedle || v.kind == layout::element::kIcon) {
      const uint32_t variable = Word(v.address, layout::needle::variable);  // same word in both
      updateVariable(variable);
      show(v.address, 0, shownFor(variable, machine_->read32(Word(v.address, layout::needle::updateCallback))));
    } else if (v.kind == layout::element::kSlider) {
      // Each axis has its own variable and callback; axis 0 (x) fills shown[0] and axis 1 (y)
      // fills shown[1].
      for (int axis = 0; axis < 2; ++axis) {
        const uint32_t a = Word(v.address, axis == 0 ? layout::slider::xAxis : layout::slider::yAxis);
        updateVariable(Word(a, layout::slider_axis::variable));
        show(v.address, axis, shownFor(Word(a, layout::slider_axis::variable),
                                       machine_->read32(Word(a, layout::slider_axis::updateCallback))));
      }
    }
  }
}

void Module::serviceGenerate(uint32_t, uint32_t) {}

void Module::serviceDraw(uint32_t root) {
  const std::vector<ElementView> all = tree(root);
  auto rootIt = loaded_.find(root);
  // The root's first picture sets the frame size, so drawing needs the root itself to be
  // installed.
  if (rootIt == loaded_.end()) throw std::runtime_error("HostDrawElements before HostInstallElements");
  const render::Image& rootPicture = *rootIt->second.pictures[0];
  // Everything read from guest memory (which may fault) is read first; the frame is then drawn
  // in place, reusing its pixels from one draw to the next.
  std::vector<Draw> draws;
  draws.reserve(all.size());
  // index counts every element in the tree, including those skipped below for not being installed.
  for (size_t index = 0; index < all.size(); ++index) {
    const ElementView& v = all[index];
    auto it = loaded_.find(v.address);
    if (it == loaded_.end()) continue;
    const Loaded& l = it->second;
    switch (v.kind) {
      case layout::element::kStaticImage:
        draws.push_back({.picture = l.pictures[0], .x = v.x, .y = v.y});
        break;
      case layout::element::kIcon: {
        // The picture named by the shown value; a value outside the pictures shows the nearest.
        const double shown = l.shown[0];
        // NaN shows picture 0. Any other value is truncated, held in 0 to 1e6 and capped at the
        // last picture. With three pictures, 2.7 shows picture 2, 7 shows picture 2 and -1 shows
        // picture 0.
        long k = std::isnan(shown) ? 0 : static_cast<long>(std::clamp(std::trunc(shown), 0.0, 1e6));
        k = std::min<long>(k, static_cast<long>(l.pictures.size()) - 1);
        draws.push_back({.picture = l.pictures[static_cast<size_t>(k)], .x = v.x, .y = v.y});
        break;
      }
      case layout::element::kSlider: {
        // The axis scales are read from the guest at each draw. The drawn x is v.x moved by
        // shown[0] * sx: x 40, shown 0.5 and scale 20 give 50.
        const double sx = machine_->readDouble(Word(Word(v.address, layout::slider::xAxis), layout::slider_axis::scale));
        const double sy = machine_->readDouble(Word(Word(v.address, layout::slider::yAxis), layout::slider_axis::scale));
        draws.push_back({.picture = l.pictures[0], .x = SliderPosition(v.x, l.shown[0] * sx), .y = SliderPosition(v.y, l.shown[1] * sy)});
        break;
      }
      case layout::element::kNeedle: {
        // A table the host cannot use names the gauge and the element as `expect picture` counts
        // them (0 being the root).
        const auto refused = [&](const std::string& what) {
          return std::runtime_error(deliverable_ + ": element " + std::to_string(index) + " (a needle at " + HexNumber(v.address) +
                                    "): " + what);
        };
        const uint32_t rows = machine_->read32(Word(v.address, layout::needle::calibrationRows));
        const uint32_t table = machine_->read32(Word(v.address, layout::needle::calibration));
        // Each row lies calibration_row::words words after the previous one. Its x and y are read
        // as signed integers and its value as a double.
        if (rows == 0 || rows > 64) throw refused(std::to_string(rows) + " calibration rows (it may have 1 to 64)");
        std::vector<render::CalibrationPoint> points;
        for (uint32_t i = 0; i < rows; ++i) {
          const uint32_t row = table + 4 * layout::calibration_row::words * i;
          points.push_back({static_cast<double>(static_cast<int32_t>(machine_->read32(Word(row, layout::calibration_row::x)))),
                            static_cast<double>(static_cast<int32_t>(machine_->read32(Word(row, layout::calibration_row::y)))),
                            machine_->readDouble(Word(row, layout::calibration_row::value))});
        }
        double angle = 0;
        // needleAngle reports a table it cannot use with std::invalid_argument. It is thrown again
        // as std::runtime_error carrying deliverable_ and the element.
        try {
          angle = render::needleAngle(points, v.x, v.y, l.shown[0]);
        } catch (const std::invalid_argument& e) {
          throw refused(e.what());
        }
        draws.push_back({.picture = l.pictures[0], .x = v.x, .y = v.y, .pivotX = v.pivotX, .pivotY = v.pivotY, .rotated = true, .angle = angle});
        break;
      }
    }
  }
  drawFrame(std::move(draws), rootPicture.width, rootPicture.height);
}

void Module::serviceKill(uint32_t root) {
  if (walkingTree_) refuse(guest::FaultKind::HostCall, "HostKillElements while HostUpdateElements walks the element tree");
  const std::vector<ElementView> all = tree(root);
  for (const ElementView& v : all) {
    auto it = loaded_.find(v.address);
    if (it == loaded_.end()) continue;
    // The records and the Icon table are freed, and the element's pointers to them are set to 0,
    // so the element no longer points the guest at freed memory.
    for (uint32_t record : it->second.imageRecords) machine_->free(record);
    if (it->second.pictureTable != 0) machine_->free(it->second.pictureTable);
    if (v.kind == layout::element::kStaticImage) machine_->write32(Word(v.address, layout::static_image::image), 0);
    if (v.kind == layout::element::kIcon) machine_->write32(Word(v.address, layout::icon::pictures), 0);
    loaded_.erase(it);
  }
  // installed_ stays true while elements of another root are still loaded.
  installed_ = !loaded_.empty();
}

}  // namespace host
