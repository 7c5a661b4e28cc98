#!/usr/bin/env node
// Draws the two mascot pictures of the page (ui/img) from shapes, so the
// project owns every pixel. Usage: node tools/draw_pictures.mjs [out-dir]
import {writeFileSync, mkdirSync} from 'node:fs';
import {join, dirname} from 'node:path';
import {fileURLToPath} from 'node:url';
import {encodePng} from './png.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const outDir = process.argv[2] || join(here, '..', 'ui', 'img');

// ---- A tiny signed-distance painter (premultiplied "over" compositing) ----
function canvas(w, h) {
  const px = new Float32Array(w * h * 4);  // straight RGBA in 0..1
  function paint(sdf, color, opts = {}) {
    const [r, g, b, a0 = 1] = color;
    const soft = opts.soft || 0.8;
    const box = opts.box || [0, 0, w, h];
    const x0 = Math.max(0, Math.floor(box[0])), y0 = Math.max(0, Math.floor(box[1]));
    const x1 = Math.min(w, Math.ceil(box[2])), y1 = Math.min(h, Math.ceil(box[3]));
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const d = sdf(x + 0.5, y + 0.5);
        let cov = opts.glow ? Math.exp(-Math.max(0, d) / opts.glow) * (d <= 0 ? 1 : 0.85) :
                              0.5 - d / soft;
        if (cov <= 0) continue;
        if (cov > 1) cov = 1;
        const sa = a0 * cov;
        const i = (y * w + x) * 4;
        const da = px[i + 3];
        const oa = sa + da * (1 - sa);
        if (oa <= 0) continue;
        px[i] = (r * sa + px[i] * da * (1 - sa)) / oa;
        px[i + 1] = (g * sa + px[i + 1] * da * (1 - sa)) / oa;
        px[i + 2] = (b * sa + px[i + 2] * da * (1 - sa)) / oa;
        px[i + 3] = oa;
      }
    }
  }
  return {
    w,
    h,
    px,
    paint,
    png: () =>
        encodePng(w, h, Uint8Array.from(px, (v) => Math.round(Math.min(1, Math.max(0, v)) * 255)))
  };
}

const hex = (s, a = 1) =>
    [parseInt(s.slice(1, 3), 16) / 255, parseInt(s.slice(3, 5), 16) / 255,
     parseInt(s.slice(5, 7), 16) / 255, a];

// Distance functions (negative inside).
const circle = (cx, cy, r) => (x, y) => Math.hypot(x - cx, y - cy) - r;
const ellipse = (cx, cy, rx, ry) => (x, y) => {
  const k = Math.hypot((x - cx) / rx, (y - cy) / ry);
  return (k - 1) * Math.min(rx, ry);
};
const roundBox = (cx, cy, hw, hh, r) => (x, y) => {
  const qx = Math.abs(x - cx) - hw + r, qy = Math.abs(y - cy) - hh + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
};
const capsule = (ax, ay, bx, by, r) => (x, y) => {
  const pax = x - ax, pay = y - ay, bax = bx - ax, bay = by - ay;
  const t = Math.max(0, Math.min(1, (pax * bax + pay * bay) / (bax * bax + bay * bay)));
  return Math.hypot(pax - bax * t, pay - bay * t) - r;
};
const inter = (a, b) => (x, y) => Math.max(a(x, y), b(x, y));
const minus = (a, b) => (x, y) => Math.max(a(x, y), -b(x, y));
const union = (...fs) => (x, y) => Math.min(...fs.map((f) => f(x, y)));
const below = (yc) => (x, y) => yc - y;  // inside where y > yc
const above = (yc) => (x, y) => y - yc;
// Arc of a ring: centre, radius, stroke half-width, kept where y > cy + off.
const smile = (cx, cy, r, hw, off) =>
    inter((x, y) => Math.abs(Math.hypot(x - cx, y - cy) - r) - hw, below(cy + off));

const C = {
  ink: hex('#0b1220'),
  shell: hex('#eef2f8'),
  shellShade: hex('#cdd6e4'),
  screen: hex('#13203a'),
  eye: hex('#00b2ff'),
  eyeCore: hex('#d9f6ff'),
  glow: hex('#00b2ff', 0.55),
  cap: hex('#2563eb'),
  capDark: hex('#1d4ed8'),
  capLight: hex('#5b8cff'),
  cheek: hex('#ff8fa3', 0.55),
  body: hex('#e3e9f3'),
  chest: hex('#2563eb'),
  joint: hex('#8d9bb3'),
  shadow: hex('#0b1220', 0.12),
};

// The head, centred at (cx, cy) with size s (about the face width).
function drawHead(cv, cx, cy, s) {
  const P = (f, c, o) => cv.paint(f, c, o);
  const u = s / 100;
  const box = [cx - 75 * u, cy - 80 * u, cx + 75 * u, cy + 70 * u];
  // Ears.
  P(roundBox(cx - 50 * u, cy + 8 * u, 8 * u, 14 * u, 5 * u), C.joint, {box});
  P(roundBox(cx + 50 * u, cy + 8 * u, 8 * u, 14 * u, 5 * u), C.joint, {box});
  // Face shell with outline and a soft lower shade.
  P(roundBox(cx, cy + 8 * u, 49 * u, 44 * u, 22 * u), C.ink, {box});
  P(roundBox(cx, cy + 8 * u, 45 * u, 40 * u, 19 * u), C.shellShade, {box});
  P(roundBox(cx, cy + 4 * u, 45 * u, 36 * u, 19 * u), C.shell, {box});
  // Visor screen.
  P(roundBox(cx, cy + 10 * u, 36 * u, 21 * u, 13 * u), C.screen, {box});
  // Glowing eyes: halo, iris, bright core.
  for (const ex of [cx - 16 * u, cx + 16 * u]) {
    P(circle(ex, cy + 6 * u, 6.5 * u), C.glow, {box, glow: 4.5 * u});
    P(circle(ex, cy + 6 * u, 7 * u), C.eye, {box});
    P(circle(ex - 2 * u, cy + 4 * u, 2.6 * u), C.eyeCore, {box});
  }
  // Smile and cheeks.
  P(smile(cx, cy + 13 * u, 11 * u, 1.8 * u, 3 * u), C.eye, {box});
  P(ellipse(cx - 33 * u, cy + 30 * u, 6 * u, 3.5 * u), C.cheek, {box});
  P(ellipse(cx + 33 * u, cy + 30 * u, 6 * u, 3.5 * u), C.cheek, {box});
  // Cap: brim first, then the crown over it, a seam and a button on top.
  P(ellipse(cx + 20 * u, cy - 30 * u, 44 * u, 9 * u), C.capDark, {box});
  const crown = inter(ellipse(cx, cy - 30 * u, 46 * u, 42 * u), above(cy - 28 * u));
  P(crown, C.cap, {box});
  P(inter(ellipse(cx - 14 * u, cy - 52 * u, 16 * u, 9 * u), crown), C.capLight, {box});
  P(inter((x, y) => Math.abs(x - cx) - 1.2 * u, crown), C.capDark, {box});
  P(circle(cx, cy - 72 * u, 5 * u), C.capDark, {box});
}

function drawThumbHand(cv, hx, hy, s, flip) {
  const u = s / 100;
  const box = [hx - 40 * u, hy - 50 * u, hx + 40 * u, hy + 40 * u];
  const d = flip ? -1 : 1;
  // Fist with an outline, then the raised thumb.
  cv.paint(roundBox(hx, hy, 22 * u, 19 * u, 10 * u), C.ink, {box});
  cv.paint(roundBox(hx, hy, 19 * u, 16 * u, 8 * u), C.shell, {box});
  for (let k = 0; k < 3; k++) {
    cv.paint(
        capsule(
            hx - d * 12 * u, hy - 6 * u + k * 8 * u, hx + d * 6 * u, hy - 6 * u + k * 8 * u,
            1.2 * u),
        C.shellShade, {box});
  }
  cv.paint(capsule(hx + d * 8 * u, hy - 14 * u, hx + d * 8 * u, hy - 36 * u, 9 * u), C.ink, {box});
  cv.paint(
      capsule(hx + d * 8 * u, hy - 14 * u, hx + d * 8 * u, hy - 36 * u, 6.5 * u), C.shell, {box});
}

function drawHeadPicture() {
  const cv = canvas(160, 160);
  drawHead(cv, 80, 92, 110);
  return cv;
}

function drawCoachPicture() {
  const cv = canvas(480, 667);
  const P = (f, c) => cv.paint(f, c);
  const cx = 240;
  // Ground shadow.
  P(ellipse(cx, 632, 150, 18), C.shadow);
  // Legs and feet.
  for (const lx of [cx - 52, cx + 52]) {
    P(capsule(lx, 470, lx, 585, 26), C.ink);
    P(capsule(lx, 470, lx, 585, 21), C.body);
    P(roundBox(lx + (lx < cx ? -12 : 12), 604, 46, 22, 18), C.ink);
    P(roundBox(lx + (lx < cx ? -12 : 12), 601, 42, 18, 15), C.cap);
  }
  // Arms: shoulder out, elbow down, forearm raised to a thumbs-up at each side.
  const arms = [
    [cx - 110, 330, cx - 168, 392, cx - 180, 300],
    [cx + 110, 330, cx + 168, 392, cx + 180, 300],
  ];
  for (const [sx, sy, ex, ey, hx, hy] of arms) {
    P(capsule(sx, sy, ex, ey, 22), C.ink);
    P(capsule(ex, ey, hx, hy, 22), C.ink);
    P(capsule(sx, sy, ex, ey, 17), C.body);
    P(capsule(ex, ey, hx, hy, 17), C.body);
    P(circle(ex, ey, 15), C.joint);
  }
  drawThumbHand(cv, cx - 180, 282, 160, false);
  drawThumbHand(cv, cx + 180, 282, 160, true);
  // Torso with a chest panel and a glowing badge.
  P(roundBox(cx, 400, 118, 102, 44), C.ink);
  P(roundBox(cx, 400, 112, 96, 40), C.body);
  P(roundBox(cx, 410, 62, 52, 18), C.chest);
  cv.paint(circle(cx, 400, 18), C.glow, {glow: 10});
  P(circle(cx, 400, 16), C.eye);
  P(circle(cx - 5, 395, 6), C.eyeCore);
  P(roundBox(cx, 450, 40, 4, 3), C.capLight);
  // Neck, then the head.
  P(roundBox(cx, 290, 30, 18, 8), C.joint);
  drawHead(cv, cx, 200, 230);
  return cv;
}

mkdirSync(outDir, {recursive: true});
writeFileSync(join(outDir, 'quorl-head.png'), drawHeadPicture().png());
writeFileSync(join(outDir, 'quorl-coach.png'), drawCoachPicture().png());
