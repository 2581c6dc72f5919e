// The page's arranging geometry (bench/serve/edit/web/arrange.js) under Node: snapping with its
// guides, align, distribute, the drag box's hit rule and paste placement, each as a table.
'use strict';

const assert = require('node:assert/strict');
const test = require('node:test');
const path = require('node:path');

const { snapBox, alignBoxes, distributeBoxes, touches, placeLines } =
  require(path.resolve(process.argv[2] || path.join(__dirname, '../../../bench/serve/edit/web'), 'arrange.js'));

const box = (x, y, w, h) => ({ x, y, w, h });
const other = box(100, 100, 50, 40);  // edges x 100 / 125 / 150, y 100 / 120 / 140

test('snapping a moved or resized box', () => {
  const cases = [
    // what, moving box, others, options, expected box, expected guides
    ['left edge onto an edge', box(203, 0, 20, 20), [box(200, 50, 100, 10)], { threshold: 5 },
      box(200, 0, 20, 20), ['x200']],
    ['right edge onto a left edge', box(176, 10, 20, 20), [box(200, 50, 10, 10)], { threshold: 5 },
      box(180, 10, 20, 20), ['x200']],
    ['centre onto a centre', box(116, 200, 20, 10), [other], { threshold: 5 },
      box(115, 200, 20, 10), ['x125']],
    ['beyond the threshold stays', box(206, 0, 20, 20), [box(200, 50, 100, 10)], { threshold: 5 },
      box(206, 0, 20, 20), []],
    ['the nearer of two targets', box(98, 300, 10, 10), [box(95, 0, 200, 1), box(100, 0, 200, 1)], { threshold: 5 },
      box(100, 300, 10, 10), ['x100']],
    ['both axes at once', box(152, 138, 30, 30), [other], { threshold: 4 },
      box(150, 140, 30, 30), ['x150', 'y140']],
    ['several edges on guides after one snap', box(101, 0, 50, 10), [other], { threshold: 3 },
      box(100, 0, 50, 10), ['x100', 'x125', 'x150']],
    ['the grid when no gauge is near', box(13, 30, 20, 20), [], { grid: 8, threshold: 3 },
      box(16, 32, 20, 20), ['x16 grid', 'y32 grid']],
    ['a gauge wins over the grid at the same distance', box(102, 0, 10, 10), [box(100, 50, 40, 5)], { grid: 8, threshold: 3 },
      box(100, 0, 10, 10), ['x100', 'y0 grid']],
    ['a nearer grid line wins over a gauge', box(103, 500, 10, 10), [box(100, 0, 40, 5)], { grid: 8, threshold: 3 },
      box(104, 500, 10, 10), ['x104 grid']],
    ['the grid takes the top left corner, not the centre', box(13, 100, 20, 20), [], { grid: 8, threshold: 2 },
      box(13, 100, 20, 20), []],
    ['an odd width: the centre half a pixel off an edge counts as on it', box(93, 500, 15, 10), [box(100, 0, 5, 5)],
      { threshold: 2 }, box(93, 500, 15, 10), ['x100']],
    ['resize se: only the moved edges', box(100, 100, 47, 38), [box(150, 0, 5, 5), box(0, 140, 5, 5), box(99, 0, 1, 1)],
      { threshold: 4, corner: 'se' }, box(100, 100, 50, 40), ['x150', 'y140']],
    ['resize nw: the opposite corner stays', box(98, 103, 52, 37), [box(0, 100, 5, 200), box(95, 0, 200, 1)],
      { threshold: 4, corner: 'nw' }, box(95, 100, 55, 40), ['x95', 'y100']],
    ['resize in proportion: the nearer axis decides', box(0, 0, 98, 49), [box(100, 0, 5, 5), box(0, 52, 5, 5)],
      { threshold: 4, corner: 'se', ratio: 2 }, box(0, 0, 100, 50), ['x100']],
    ['resize in proportion, nw', box(3, 10, 97, 40), [box(0, 0, 200, 200)], { threshold: 4, corner: 'nw', ratio: 2 },
      box(0, 0, 100, 50), ['x0', 'y0']],
    ['no threshold, no snap', box(101, 0, 10, 10), [box(100, 50, 5, 5)], { threshold: 0 }, box(101, 0, 10, 10), []],
  ];
  for (const [what, moving, others, options, want, guides] of cases) {
    const got = snapBox(moving, others, options);
    assert.deepEqual(got.box, want, what);
    assert.deepEqual(got.guides.map((g) => `${g.axis}${g.at}${g.grid ? ' grid' : ''}`).sort(), guides.sort(), what);
  }
});

test('align and distribute a selection', () => {
  const three = [box(10, 5, 20, 10), box(50, 30, 40, 20), box(35, 60, 10, 4)];
  const cases = [
    ['left', alignBoxes(three, 'left'), [box(10, 5, 20, 10), box(10, 30, 40, 20), box(10, 60, 10, 4)]],
    ['right', alignBoxes(three, 'right'), [box(70, 5, 20, 10), box(50, 30, 40, 20), box(80, 60, 10, 4)]],
    ['top', alignBoxes(three, 'top'), [box(10, 5, 20, 10), box(50, 5, 40, 20), box(35, 5, 10, 4)]],
    ['bottom', alignBoxes(three, 'bottom'), [box(10, 54, 20, 10), box(50, 44, 40, 20), box(35, 60, 10, 4)]],
    ['centres on a vertical line', alignBoxes(three, 'hcentre'), [box(40, 5, 20, 10), box(30, 30, 40, 20), box(45, 60, 10, 4)]],
    ['centres on a horizontal line', alignBoxes(three, 'vcentre'), [box(10, 30, 20, 10), box(50, 25, 40, 20), box(35, 33, 10, 4)]],
    // Sorted by left edge: 10..30, 35..45, 50..90; span 80, filled 70, two gaps of 5.
    ['distribute across', distributeBoxes(three, 'x'), [box(10, 5, 20, 10), box(50, 30, 40, 20), box(35, 60, 10, 4)]],
    ['distribute across, uneven', distributeBoxes([box(0, 0, 10, 1), box(12, 0, 10, 1), box(90, 0, 10, 1), box(40, 0, 10, 1)], 'x'),
      [box(0, 0, 10, 1), box(30, 0, 10, 1), box(90, 0, 10, 1), box(60, 0, 10, 1)]],
    // Sorted by top: 5..15, 30..50, 60..64; span 59, filled 34, gaps 12.5: the middle at 27.5 -> 28.
    ['distribute down', distributeBoxes(three, 'y'), [box(10, 5, 20, 10), box(50, 28, 40, 20), box(35, 60, 10, 4)]],
    ['distribute overlapping boxes', distributeBoxes([box(0, 0, 30, 1), box(5, 0, 30, 1), box(10, 0, 30, 1)], 'x'),
      [box(0, 0, 30, 1), box(5, 0, 30, 1), box(10, 0, 30, 1)]],
  ];
  for (const [what, got, want] of cases) assert.deepEqual(got, want, what);
});

test('a drag box takes the gauges it touches', () => {
  const band = box(10, 10, 20, 20);
  const cases = [
    ['inside', box(15, 15, 2, 2), true], ['overlapping a corner', box(29, 29, 10, 10), true],
    ['around it', box(0, 0, 100, 100), true], ['edge to edge on the right', box(30, 10, 5, 5), false],
    ['edge to edge below', box(10, 30, 5, 5), false], ['apart', box(50, 50, 5, 5), false],
  ];
  for (const [what, g, want] of cases) assert.equal(touches(band, g), want, what);
});

test('pasted lines keep their places relative to each other', () => {
  const lines = [
    { name: 'A', x: 100, y: 50, w: null, h: null, parameter: '', pw: 40, ph: 40 },
    { name: 'B', x: 80, y: 70, w: 48, h: null, parameter: 'p, 1', pw: 48, ph: 20 },
  ];
  const placed = placeLines(lines, { x: 500, y: 10 });
  assert.deepEqual(placed.map((l) => [l.name, l.x, l.y, l.w, l.h, l.parameter]),
    [['A', 520, 10, null, null, ''], ['B', 500, 30, 48, null, 'p, 1']]);
});
