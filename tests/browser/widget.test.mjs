// The widget pages in a real browser: starts `quorel widget serve` on free loopback ports (with
// the fixture state, with a stress state, and with a state file that does not exist yet), opens
// the pages in Debian's Chromium and checks texts, link targets, bar widths, gradients, the pill
// row, what assistive technology reads, that the content fits inside the card's margins on every
// size and scheme, and that the live page follows a new state within a second. Keeps screenshots
// of each family and of the gallery (light and dark) as artefacts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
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

const fixtureFile = path.join(here, 'fixture-state.json');
const fixture = readFileSync(fixtureFile, 'utf8');
const apps = JSON.parse(fixture).apps;
const work = mkdtempSync(path.join(os.tmpdir(), 'quorel-browser-'));
const liveFile = path.join(work, 'state.json');  // written by the live test

const hosts = [];
let fixtureBase;
let stressBase;
let liveBase;
let browser;

function startHost(stateFile) {
  return new Promise((resolve, reject) => {
    const child = spawn(quorel, ['widget', 'serve', '--address', '127.0.0.1', '--port', '0', '--state', stateFile],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    hosts.push(child);
    let out = '';
    child.stdout.on('data', (data) => {
      out += data;
      const url = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (url) resolve(url[0]);
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the widget host exited with status ${code}: ${out}`)));
  });
}

// Writes a state file as a mixer does: beside it, then renamed into place.
function writeState(file, text) {
  writeFileSync(`${file}.tmp`, text);
  renameSync(`${file}.tmp`, file);
}

before(async () => {
  assert.ok(quorel, 'set QUOREL to the quorel binary');
  mkdirSync(artefacts, { recursive: true });
  [fixtureBase, stressBase, liveBase] = await Promise.all([
    startHost(fixtureFile), startHost(path.join(here, 'stress-state.json')), startHost(liveFile)]);
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: chromiumFlags });
});

after(async () => {
  await browser?.close();
  for (const host of hosts) {
    if (host.exitCode === null) {
      const exited = new Promise((resolve) => host.once('exit', resolve));
      host.kill('SIGTERM');
      assert.equal(await exited, 0, 'the host stops cleanly on SIGTERM');
    }
  }
  rmSync(work, { recursive: true, force: true });
});

async function open(route, { colorScheme = 'light', base = fixtureBase } = {}) {
  const page = await browser.newPage({ viewport: { width: 1040, height: 520 }, colorScheme });
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const response = await page.goto(new URL(route, base).href);
  assert.equal(response.status(), 200);
  return { page, requests, response };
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
const margin = 16;

for (const [family, size] of Object.entries(families)) {
  test(`${family} widget`, async () => {
    const { page, requests, response } = await open(`/?family=${family}`);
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

    // Bars: 130 % fills 65 % at opacity 0.3 in three colours, 0 % draws no level, 250 % is full;
    // each is a meter from 0 to 200 named after its application.
    const bars = await page.locator('.bar').evaluateAll((all) => all.map((bar) => {
      const track = bar.querySelector('.track').getBoundingClientRect();
      const level = bar.querySelector('.level');
      const style = level && getComputedStyle(level);
      return { track: track.width, height: track.height, level: level ? level.getBoundingClientRect().width : 0,
        hasLevel: level !== null, opacity: style ? Number(style.opacity) : null, image: style?.backgroundImage,
        role: bar.getAttribute('role'), label: bar.getAttribute('aria-label'), now: bar.getAttribute('aria-valuenow'),
        max: bar.getAttribute('aria-valuemax') };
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
    assert.equal(bars[1].hasLevel, false, '0 % draws no level');
    if (size.rows >= 3) near(bars[2].level, bars[2].track, 0.01, '250 %');
    bars.forEach((bar, i) => {
      assert.deepEqual([bar.role, bar.label, bar.max], ['meter', apps[i].name, '200']);
      assert.equal(bar.now, String(Math.min(200, apps[i].volume)));
    });

    // Pills: none on small; the four controls with their targets and labels on the larger sizes.
    const pills = await page.locator('.pill').evaluateAll((all) => all.map((p) => ({
      text: p.innerText, href: p.getAttribute('href'), on: p.classList.contains('on'), label: p.getAttribute('aria-label'),
    })));
    if (family === 'small') {
      assert.deepEqual(pills, []);
    } else {
      assert.deepEqual(pills, [
        { text: '🔇 muted', href: 'quorel://mic', on: true, label: 'Microphone: muted' },
        { text: '🌙 12m', href: 'quorel://sleep?minutes=0', on: true, label: 'Sleep timer: 12 minutes left' },
        { text: '🤫 quiet', href: 'quorel://quiet?value=off', on: true, label: 'Quiet hours: on' },
        { text: '💾 Music Room', href: 'quorel://profile?name=Music%20Room', on: false, label: 'Profile: Music Room' },
      ]);
    }

    // One script, the live one, allowed by the policy; nothing fetched but the page and its event
    // stream; it still refreshes itself without script; the headers keep it out of other sites' frames.
    assert.equal(await page.evaluate(() => document.scripts.length), 1);
    const pageURL = new URL(`/?family=${family}`, fixtureBase).href;
    assert.deepEqual(requests.filter((r) => r !== pageURL).map((r) => new URL(r).pathname), ['/events']);
    // The timeline was made at the host's first request; the page reloads when it expires.
    const refresh = await page.locator('meta[http-equiv="refresh"]').getAttribute('content');
    assert.ok(Number(refresh) >= 800 && Number(refresh) <= 900, `refresh ${refresh}`);
    assert.equal(await page.locator('meta[name="viewport"]').count(), 1);
    const headers = response.headers();
    assert.equal(headers['x-frame-options'], 'DENY');
    assert.equal(headers['referrer-policy'], 'no-referrer');
    assert.match(headers['content-security-policy'], /frame-ancestors 'none'/);

    await widget.screenshot({ path: path.join(artefacts, `widget-${family}.png`) });
    await page.close();
  });
}

// Where each part of the widget lies against the inside of the card (its 16-point margins).
async function measure(page) {
  return page.evaluate((inset) => {
    const card = document.querySelector('.w').getBoundingClientRect();
    const inside = { left: card.left + inset, top: card.top + inset, right: card.right - inset, bottom: card.bottom - inset };
    const rect = (e) => {
      const r = e.getBoundingClientRect();
      return { what: `${e.className} "${e.innerText ?? ''}"`.slice(0, 60), left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    const content = document.querySelector('.w').firstElementChild;
    return { inside, content: rect(content), parts: [...content.querySelectorAll('.t, .bar, .pill')].map(rect) };
  }, margin);
}

function assertInside({ inside, content, parts }, what) {
  for (const r of [content, ...parts]) {
    const tolerance = 0.01;
    assert.ok(r.left >= inside.left - tolerance && r.right <= inside.right + tolerance &&
      r.top >= inside.top - tolerance && r.bottom <= inside.bottom + tolerance,
    `${what}: ${r.what} at [${r.left}, ${r.top}, ${r.right}, ${r.bottom}] leaves [${inside.left}, ${inside.top}, ${inside.right}, ${inside.bottom}]`);
  }
}

const states = {
  sample: { base: () => fixtureBase, route: '/placeholder' },
  'no state': { base: () => liveBase, route: '/' },
  stress: { base: () => stressBase, route: '/' },
};

for (const [name, state] of Object.entries(states)) {
  for (const colorScheme of ['light', 'dark']) {
    test(`the ${name} fits inside the card's margins on every size (${colorScheme})`, async () => {
      for (const family of Object.keys(families)) {
        const { page } = await open(`${state.route}?family=${family}`, { colorScheme, base: state.base() });
        assertInside(await measure(page), `${family}, ${name}, ${colorScheme}`);
        if (name === 'stress') {
          await page.locator('.w').screenshot({ path: path.join(artefacts, `stress-${family}-${colorScheme}.png`) });
        }
        await page.close();
      }
    });
  }
}

test('the stress state: long names truncate, only the profile pill gives way, names stay isolated', async () => {
  const { page } = await open('/?family=large', { base: stressBase });
  const rows = await page.locator('a:not(.pill) .t.l1').evaluateAll((all) => all.map((t) => ({
    text: t.innerText, dir: t.getAttribute('dir'), truncated: t.scrollWidth > t.clientWidth,
  })));
  assert.equal(rows.length, 6, 'six of the seven applications');
  assert.ok(rows[0].truncated, 'a long name is truncated');
  assert.ok(rows.every((r) => r.dir === 'auto'), 'names take their own direction');
  assert.equal(rows[3].text, '\u202eevil override');
  assert.equal(rows[4].text, 'Tab\uFFFD[2J\uFFFD bell\uFFFDline', 'control characters replaced');
  // The level texts sit at the right end of every row, whatever the direction of the name.
  const ends = await page.locator('a:not(.pill)').evaluateAll((all) => all.map((a) => {
    const level = a.querySelectorAll('.t')[1].getBoundingClientRect();
    return Math.round(a.getBoundingClientRect().right - level.right);
  }));
  assert.deepEqual(ends, [0, 0, 0, 0, 0, 0]);
  const pills = await page.locator('.pill').evaluateAll((all) => all.map((p) => ({
    text: p.innerText, truncated: p.scrollWidth > p.clientWidth,
  })));
  assert.deepEqual(pills.map((p) => p.truncated), [false, false, false, true]);
  assert.deepEqual(pills.slice(0, 3).map((p) => p.text), ['🔇 muted', '🌙 120m', '🤫 quiet']);
  await page.close();
});

test('the live page follows a new state within a second', async () => {
  const { page } = await open('/?family=medium', { base: liveBase });
  assert.equal(await page.getByText('Open Quorel to see your mix here.').count(), 1);
  const next = JSON.parse(fixture);
  for (const output of ['Desk Speakers', 'Headphones']) {
    next.output = output;
    writeState(liveFile, JSON.stringify(next));
    await page.waitForFunction((text) => document.body.innerText.includes(text), output, { timeout: 1000 });
  }
  rmSync(liveFile);
  await page.waitForFunction(() => document.body.innerText.includes('Open Quorel'), null, { timeout: 1000 });
  await page.close();
});

test('another site cannot frame the page', async () => {
  const page = await browser.newPage();
  await page.setContent(`<iframe src="${fixtureBase}" width="400" height="300"></iframe>`);
  const frame = page.frames().find((f) => f !== page.mainFrame());
  assert.ok(frame);
  assert.equal(await frame.locator('.w').count().catch(() => 0), 0);
  await page.close();
});

for (const colorScheme of ['light', 'dark']) {
  test(`gallery shows the sample in all three families (${colorScheme})`, async () => {
    const { page } = await open('/gallery', { colorScheme });
    const shown = await page.locator('.w').evaluateAll((all) => all.map((w) => w.dataset.family));
    assert.deepEqual(shown, ['small', 'medium', 'large']);
    const boxes = await Promise.all((await page.locator('.w').all()).map((w) => w.boundingBox()));
    assert.ok(boxes[0].y === boxes[1].y && boxes[1].y === boxes[2].y, 'side by side');
    assert.equal(await page.getByText('AirPods Pro').count(), 3);
    assert.equal(await page.getByText('Studio Display').count(), 0);
    const pills = await page.locator('.w[data-family="medium"] .pill').allInnerTexts();
    assert.deepEqual(pills, ['🎙️ mic', '🌙 30m', '🤫 quiet', '💾 Desk']);
    await page.screenshot({ path: path.join(artefacts, `gallery-${colorScheme}.png`), fullPage: true });
    await page.close();
  });
}

test('the colours follow a dark scheme', async () => {
  const { page } = await open('/?family=medium', { colorScheme: 'dark' });
  const [primary, secondary] = await page.locator('.w .t').evaluateAll((all) =>
    [getComputedStyle(all[1]).color, getComputedStyle(all[2]).color]);
  assert.ok(colours(primary)[0].every((v) => v > 200), `primary ${primary}`);
  assert.ok(colours(secondary)[0].every((v) => v > 120 && v < 200), `secondary ${secondary}`);
  await page.locator('.w').screenshot({ path: path.join(artefacts, 'widget-medium-dark.png') });
  await page.close();
});
