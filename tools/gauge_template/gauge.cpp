// @NAME@: a throttle position indicator with a take-off (TO) push-button.
//
// The needle follows host variable 0x80, engine 1's throttle lever (0 to 16384, shown as 0 to
// 100 %). A press on the TO button plays the click, toggles the button's lamp and sends KeyEvent
// 0x1011C with 16384 (take-off power) when the lamp comes on, 0 (idle) when it goes off; the
// simulator moves the lever, and the needle follows on the host's next update.
#include "bitmaps.h"
#include "gauge_frame.h"
#include "host.h"
#include "sound_player.h"

// The name by which a panel.cfg line selects this gauge.
extern const char gaugeName[] = "@GAUGE_NAME@";

namespace {

// Numbers shared with the simulator; what they mean is the simulator's.
constexpr u32 kThrottleVariable = 0x80;     // engine 1 throttle lever, -4096 to 16384
constexpr u32 kThrottleKeyEvent = 0x1011C;  // sets engine 1 throttle lever to the event's value
constexpr s32 kTakeOffPower = 16384, kIdle = 0;

// Bitmap ids come from bitmaps.txt (bitmaps.h): kDialBitmap, kNeedleBitmap, kButtonBitmap. An
// Icon's picture k is the bitmap kButtonBitmap + 3k. The sound's id is the one @NAME@.rc gives.
constexpr s32 kClickSound = 2001;

// Where the needle points for a value: absolute points on the dial in gauge pixels, each with
// the value at which the needle points at it, in increasing order of value. Between two rows the
// needle sweeps clockwise from the first point to the second: 0 at the lower left, 8192 straight
// up, 16384 at the lower right (a 270 degree scale). Below the first row or above the last, the
// needle stays at that row. The second float of each row is 0.0.
constinit NeedleCalibration needleRows[3] = {
    {28, 92, 0.0, 0.0},
    {60, 15, 8192.0, 0.0},
    {92, 92, 16384.0, 0.0},
};

extern Needle needle;
extern Icon button;
// The dial's children, drawn in this order over it: the button, then the needle on top.
constinit ElementHeader* dialChildren[] = {&button.header, &needle.header, nullptr};

constinit Needle needle = MakeNeedle({
    .resourceId = kNeedleBitmap,     // drawn pointing right
    .position = {60, 60},            // the hub on the dial, in gauge pixels
    .pivot = {12, 5},                // the hub inside the needle's bitmap
    .variableId = kThrottleVariable,
    .updateCallback = nullptr,       // none: the needle shows the variable's value as it is
    .calibration = needleRows,
    .calibrationRows = 3,
    .word30 = 360,                   // read only by the host; our needles carry 360
    .children = nullptr,
});

// The TO button's lamp: picture 0 dark (1010), picture 1 lit (1013). Variable id 0: the value
// belongs to the gauge, which writes the picture number into it.
constinit Icon button = MakeIcon({
    .resourceId = kButtonBitmap,
    .position = {46, 86},
    .drawFlags = 0x3,
    .variableId = 0,
    .updateCallback = nullptr,
    .pictureCount = 2,
    .failures = nullptr,
});

// 1 while the lamp is lit. Module state starts with the module and is never reset.
constinit s32 buttonLit = 0;

// A press on the TO button. Host mouse handlers return 0 whatever they did.
s32 GAUGE_CALL OnButtonPress(PointerPosition*, u32) {
  PlayWaveResource(kClickSound);  // first, on every press; the result is ignored
  buttonLit = buttonLit ? 0 : 1;
  button.variable.value = buttonLit ? 1.0 : 0.0;
  Host()->HostSendKeyEvent(kThrottleKeyEvent, buttonLit ? kTakeOffPower : kIdle);
  return 0;
}

}  // namespace

// The root: the dial, whose bitmap gives the gauge its size (120 x 120 pixels).
constinit StaticImage dial = MakeStaticImage(kDialBitmap, {0, 0}, 0x1, dialChildren);

// Mouse areas: one outer parent at (0, 0, 0, 0), so the boxes inside are in gauge pixels
// (x, y, width, height); cursor 5 is the host's pointing hand; 0x20000000 marks a click area.
constinit MouseArea gaugeMouseAreas[] = {
    MouseParent(0, 0, 0, 0),
    MouseChild(46, 86, 29, 17, 5, layout::mouse_area::kClickFlags, OnButtonPress),
    MouseEndParent(),
    MouseEndList(),
};
