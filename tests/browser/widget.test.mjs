// The widget pages in a real browser: starts `quorel widget serve` on a free loopback port with a
// fixture state, opens each family in Debian's Chromium and checks texts, link targets, bar widths,
// gradients and the pill row; keeps a screenshot of each family (and of the gallery) as artefacts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const quorel = process.env.QUOREL;
const artefacts = process.env.QUOREL_ARTEFACTS ?? path.join(here, 'artefacts');
const chromiumFlags = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

const fixture = (await import('node:fs')).readFileSync(path.join(here, 'fixture-state.json'), 'utf8');
const apps = JSON.parse(fixture).apps;

let host;
let base;
let browser;

function startHost() {
  return new Promise((resolve, reject) => {
    const child = spawn(quorel, ['widget', 'serve', '--address', '127.0.0.1', '--port', '0',
      '--state', path.join(here, 'fixture-state.json')], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (data) => {
      out += data;
      const url = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (url) resolve({ child, url: url[0] });
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the widget host exited with status ${code}: ${out}`)));
  });
}

before(async () => {
  assert.ok(quorel, 'set QUOREL to the quorel binary');
  mkdirSync(artefacts, { recursive: true });
  ({ child: host, url: base } = await startHost());
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: chromiumFlags });
});

after(async () => {
  await browser?.close();
  if (host && host.exitCode === null) {
    const exited = new Promise((resolve) => host.once('exit', resolve));
    host.kill('SIGTERM');
    assert.equal(await exited, 0, 'the host stops cleanly on SIGTERM');
  }
});

async function open(route, colorScheme = 'light') {
  const page = await browser.newPage({ viewport: { width: 1040, height: 520 }, colorScheme });
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const response = await page.goto(new URL(route, base).href);
  assert.equal(response.status(), 200);
  return { page, requests };
}

// The colours of a computed CSS value, as [r, g, b] triples.
function colours(css) {
  return [...css.matchAll(/rgba?\(([\d.]+),? ([\d.]+),? ([\d.]+)/g)].map((m) => m.slice(1, 4).map(Number));
}

function near(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
}

const violet = [140, 92, 247];
const pink = [237, 71, 153];
const orange = [250, 115, 23];

function sameColour(actual, expected, what) {
  actual.forEach((v, i) => near(v, expected[i], 1, `${what} channel ${i}`));
}

const families = {
  small: { width: 170, height: 170, rows: 2 },
  medium: { width: 364, height: 170, rows: 3 },
  large: { width: 364, height: 382, rows: 6 },
};

for (const [family, size] of Object.entries(families)) {
  test(`${family} widget`, async () => {
    const { page, requests } = await open(`/?family=${family}`);
    const widget = page.locator('.w');
    const box = await widget.boundingBox();
    assert.equal(box.width, size.width);
    assert.equal(box.height, size.height);

    // Title, system volume, output.
    const texts = await page.locator('.w .t').allInnerTexts();
    assert.deepEqual(texts.slice(0, 3), ['quorel', '55%', 'Studio Display']);
    const titleImage = await page.locator('.w .t').first().evaluate((e) => getComputedStyle(e).backgroundImage);
    const titleColours = colours(titleImage);
    assert.equal(titleColours.length, 2);
    sameColour(titleColours[0], violet, 'title start');
    sameColour(titleColours[1], pink, 'title end');

    // Rows: the first N applications in order, each a link to toggle its mute.
    const rows = await page.locator('a[href^="quorel://"]:not(.pill)').evaluateAll((links) =>
      links.map((a) => ({ href: a.getAttribute('href'), texts: [...a.querySelectorAll('.t')].map((t) => t.innerText) })));
    assert.equal(rows.length, size.rows);
    rows.forEach((row, i) => assert.equal(row.href, `quorel://toggle-mute?app=${apps[i].id}`));
    assert.deepEqual(rows[0].texts, ['Music', 'muted']);
    assert.deepEqual(rows[1].texts, ['Chrome', '0%']);
    if (size.rows > 3) assert.deepEqual(rows[3].texts, ['Firefox <b>nightly</b>', '100%']);  // shown as written
    assert.equal(await page.locator('.w b').count(), 0);

    const mutedColour = await page.locator('a:not(.pill) .t').nth(1).evaluate((e) => getComputedStyle(e).color);
    sameColour(colours(mutedColour)[0], orange, 'muted at 130');

    // Bars: 130 % fills 65 % at opacity 0.3 in three colours, 0 % is a 6-point stub, 250 % is full.
    const bars = await page.locator('.bar').evaluateAll((all) => all.map((bar) => {
      const track = bar.querySelector('.track').getBoundingClientRect();
      const level = bar.querySelector('.level');
      const style = getComputedStyle(level);
      return { track: track.width, height: track.height, level: level.getBoundingClientRect().width,
        opacity: Number(style.opacity), image: style.backgroundImage };
    }));
    assert.equal(bars.length, size.rows);
    for (const bar of bars) assert.equal(bar.height, 7);
    near(bars[0].level / bars[0].track, 0.65, 0.005, '130 %');
    assert.equal(bars[0].opacity, 0.3);
    const hot = colours(bars[0].image);
    assert.equal(hot.length, 3);
    sameColour(hot[0], violet, 'gradient start');
    sameColour(hot[1], pink, 'gradient middle');
    sameColour(hot[2], orange, 'gradient end');
    near(bars[1].level, 6, 0.01, '0 %');
    assert.equal(bars[1].opacity, 1);
    assert.equal(colours(bars[1].image).length, 2);
    if (size.rows >= 3) near(bars[2].level, bars[2].track, 0.01, '250 %');

    // Pills: none on small; the four controls with their targets on the larger sizes.
    const pills = await page.locator('.pill').evaluateAll((all) => all.map((p) => ({
      text: p.innerText, href: p.getAttribute('href'), on: p.classList.contains('on'),
    })));
    if (family === 'small') {
      assert.deepEqual(pills, []);
    } else {
      assert.deepEqual(pills, [
        { text: '🔇 muted', href: 'quorel://mic', on: true },
        { text: '🌙 12m', href: 'quorel://sleep?minutes=0', on: true },
        { text: '🤫 quiet', href: 'quorel://quiet?value=off', on: true },
        { text: '💾 Music Room', href: 'quorel://profile?name=Music%20Room', on: false },
      ]);
      // Pills stay inside the widget.
      const widgetRight = box.x + box.width;
      for (const p of await page.locator('.pill').all()) {
        const b = await p.boundingBox();
        assert.ok(b.x + b.width <= widgetRight, 'pill inside the widget');
      }
    }

    // A self-contained page: no script, nothing fetched but the page itself; it refreshes itself.
    assert.equal(await page.evaluate(() => document.scripts.length), 0);
    assert.deepEqual(requests, [new URL(`/?family=${family}`, base).href]);
    const refresh = await page.locator('meta[http-equiv="refresh"]').getAttribute('content');
    assert.ok(Number(refresh) >= 899 && Number(refresh) <= 900, `refresh ${refresh}`);

    await widget.screenshot({ path: path.join(artefacts, `widget-${family}.png`) });
    await page.close();
  });
}

test('gallery shows the sample in all three families', async () => {
  const { page } = await open('/gallery');
  const shown = await page.locator('.w').evaluateAll((all) => all.map((w) => w.dataset.family));
  assert.deepEqual(shown, ['small', 'medium', 'large']);
  const boxes = await Promise.all((await page.locator('.w').all()).map((w) => w.boundingBox()));
  assert.ok(boxes[0].y === boxes[1].y && boxes[1].y === boxes[2].y, 'side by side');
  assert.equal(await page.getByText('AirPods Pro').count(), 3);
  assert.equal(await page.getByText('Studio Display').count(), 0);
  const pills = await page.locator('.w[data-family="medium"] .pill').allInnerTexts();
  assert.deepEqual(pills, ['🎙️ mic', '🌙 30m', '🤫 quiet', '💾 Desk']);
  await page.screenshot({ path: path.join(artefacts, 'gallery.png'), fullPage: true });
  await page.close();
});

test('the colours follow a dark scheme', async () => {
  const { page } = await open('/?family=medium', 'dark');
  const [primary, secondary] = await page.locator('.w .t').evaluateAll((all) =>
    [getComputedStyle(all[1]).color, getComputedStyle(all[2]).color]);
  assert.ok(colours(primary)[0].every((v) => v > 200), `primary ${primary}`);
  assert.ok(colours(secondary)[0].every((v) => v > 120 && v < 200), `secondary ${secondary}`);
  await page.locator('.w').screenshot({ path: path.join(artefacts, 'widget-medium-dark.png') });
  await page.close();
});
