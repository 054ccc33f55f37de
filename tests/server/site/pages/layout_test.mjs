// The server's pages as a phone (390 x 844, mobile emulation) and a desktop (1280 x 800) lay
// them out in headless Chromium: nothing wider than the screen, text at a readable size, and
// the longest names the server takes wrapped inside their cells.
//
//   node layout_test.mjs SERVER_BINARY
//
// TALO_PAGES_SCREENSHOTS=FOLDER keeps a screenshot of each page at each size there.
//
// The real server runs on a loopback port with a fresh SQLite file; the names get there as the
// game sends them, through submissions with a valid score key.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";
import puppeteer from "puppeteer-core";

const serverBinary = process.argv[2];
const salt = "Zq7Tm";
const maxNameBytes = 254;
const pageSize = 50;

// Windows-1252 bytes of a few characters, for the names as the game sends them.
const cp1252 = new Map([
  ["\u2014", 0x97], // em dash, one of the widest glyphs
  ["\u00c4", 0xc4],
  ["\u00e4", 0xe4],
  ["\u00df", 0xdf],
]);
const bytesOf = (text) =>
  Buffer.from([...text].map((c) => cp1252.get(c) ?? c.charCodeAt(0)));

// The longest names the server takes: 254 bytes, unbroken or with blanks, wide glyphs, and
// characters that HTML must escape.
const longNames = [
  "W".repeat(maxNameBytes),
  "\u2014".repeat(maxNameBytes),
  "M".repeat(maxNameBytes),
  "\u00c4".repeat(maxNameBytes),
  "&".repeat(maxNameBytes),
  "<b>".repeat(84) + "xx",
  "Wassermelonen".repeat(19) + "Wasserm",
  ("Mathe W\u00e4hrung Stra\u00dfe ").repeat(13).slice(0, maxNameBytes),
];
// More than a page, so that the first page is full and has a link to the next.
const names = Array.from({ length: pageSize + 10 }, (_, i) => longNames[i % longNames.length]);
for (const n of names) assert.equal(bytesOf(n).length, maxNameBytes);

// Percent-encoding as the game does: letters and digits stay, every other byte is %XX.
const encode = (bytes) =>
  [...bytes]
    .map((b) =>
      /[A-Za-z0-9]/.test(String.fromCharCode(b))
        ? String.fromCharCode(b)
        : "%" + b.toString(16).toUpperCase().padStart(2, "0"),
    )
    .join("");

// Traditional DES crypt(3) of the first eight characters, as the game's score key; Perl's crypt
// is the system's.
function scoreKeys(inputs) {
  const perl = spawnSync("perl", ["-ne", 'chomp; print crypt(substr($_, 0, 8), $ENV{SALT}), "\\n"'], {
    input: inputs.join("\n") + "\n",
    encoding: "utf8",
    env: { ...process.env, SALT: salt },
  });
  assert.equal(perl.status, 0, perl.stderr);
  return perl.stdout.trimEnd().split("\n");
}

let server;
let dir;
let base;
let browser;

async function startServer() {
  dir = mkdtempSync(join(tmpdir(), "talo-pages-"));
  server = spawn(
    serverBinary,
    [
      "--listen", "127.0.0.1",
      "--port", "0",
      "--db", join(dir, "scores.sqlite"),
      "--salt", salt,
      "--page-size", String(pageSize),
      "--submissions-per-minute", "1000",
      "--admin-socket", "none",
      "--quiet",
    ],
    { detached: true, stdio: ["ignore", "ignore", "pipe"] },
  );
  let log = "";
  server.stderr.setEncoding("utf8");
  const port = await new Promise((resolve, reject) => {
    server.stderr.on("data", (chunk) => {
      log += chunk;
      const m = log.match(/listening on port (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    server.on("exit", (code) => reject(new Error(`server ended (${code}): ${log}`)));
  });
  base = `http://127.0.0.1:${port}`;
}

async function submitNames() {
  const points = names.map((_, i) => String(2147483647 - i));
  const encoded = names.map((n) => encode(bytesOf(n)));
  const keys = scoreKeys(points.map((p, i) => p + encoded[i]));
  for (let i = 0; i < names.length; ++i) {
    const url = `${base}/Talo-zezez/Highscore.php?Points=${points[i]}&Name=${encoded[i]}&Key=${keys[i]}`;
    const answer = await (await fetch(url)).text();
    assert.equal(answer, "TRUE", `submission ${i} of a ${maxNameBytes}-byte name`);
  }
}

before(async () => {
  assert.ok(serverBinary, "usage: node layout_test.mjs SERVER_BINARY");
  await startServer();
  await submitNames();
  browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    // Chromium's sandbox refuses to start as root.
    args: process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
});

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null && server.signalCode === null) {
    const ended = once(server, "exit");
    process.kill(-server.pid, "SIGTERM");
    const late = setTimeout(() => process.kill(-server.pid, "SIGKILL"), 10000);
    await ended;
    clearTimeout(late);
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const screens = [
  {
    name: "phone",
    viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
  },
  { name: "desktop", viewport: { width: 1280, height: 800, deviceScaleFactor: 1 } },
];
const pages = [
  { name: "home", path: "/" },
  { name: "help", path: "/Talo-zezez/hilfe.html" },
  { name: "list", path: "/Talo-zezez/anzeige.php", names: names.slice(0, pageSize) },
  { name: "last list page", path: "/Talo-zezez/anzeige.php?page=2", names: names.slice(pageSize) },
];
// The smallest text a reader should have to read, in CSS pixels at the page's scale: the
// browsers' default size.
const minTextPx = 16;

// What the browser laid out, read in the page.
function measure() {
  const vv = window.visualViewport;
  const texts = [...document.querySelectorAll("h1, h2, p, li, a, th, td, em")]
    .filter((e) => e.textContent.trim() !== "")
    .map((e) => ({ tag: e.tagName, size: parseFloat(getComputedStyle(e).fontSize) }));
  const box = (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  };
  const tables = [...document.querySelectorAll("table")].map((t) => ({
    box: box(t),
    scrollWidth: t.scrollWidth,
    clientWidth: t.clientWidth,
    overflowX: getComputedStyle(t).overflowX,
    headings: [...t.querySelectorAll("th")].map((th) => ({ text: th.textContent, box: box(th) })),
  }));
  // The list's names: the last cell of each row with cells.
  const nameCells = [...document.querySelectorAll("tr")]
    .map((tr) => tr.querySelectorAll("td"))
    .filter((tds) => tds.length === 3)
    .map((tds) => {
      const td = tds[2];
      const lineHeight = parseFloat(getComputedStyle(td).lineHeight) || 1.2 * parseFloat(getComputedStyle(td).fontSize);
      return {
        text: td.textContent,
        box: box(td),
        scrollWidth: td.scrollWidth,
        clientWidth: td.clientWidth,
        lines: Math.round(td.getBoundingClientRect().height / lineHeight),
      };
    });
  return {
    innerWidth: window.innerWidth,
    scale: vv.scale,
    scrollWidth: document.documentElement.scrollWidth,
    bodyScrollWidth: document.body.scrollWidth,
    texts,
    tables,
    nameCells,
  };
}

for (const screen of screens) {
  describe(`${screen.name} ${screen.viewport.width} x ${screen.viewport.height}`, () => {
    for (const p of pages) {
      test(p.name, async () => {
        const tab = await browser.newPage();
        try {
          await tab.setViewport(screen.viewport);
          const response = await tab.goto(base + p.path, { waitUntil: "load" });
          assert.equal(response.status(), 200);
          // To look at what the browser laid out: TALO_PAGES_SCREENSHOTS=FOLDER.
          const shots = process.env.TALO_PAGES_SCREENSHOTS;
          if (shots)
            await tab.screenshot({ path: join(shots, `${screen.name}-${p.name.replaceAll(" ", "-")}.png`) });
          const m = await tab.evaluate(measure);
          const width = screen.viewport.width;

          // Laid out at the screen's width, not at a desktop's 980 px scaled down.
          assert.equal(m.innerWidth, width, "layout width");
          assert.equal(m.scale, 1, "page scale");
          assert.ok(m.scrollWidth <= width, `document ${m.scrollWidth} px wide on a ${width} px screen`);
          assert.ok(m.bodyScrollWidth <= width, `body ${m.bodyScrollWidth} px wide`);

          assert.ok(m.texts.length > 0);
          for (const t of m.texts)
            assert.ok(t.size * m.scale >= minTextPx, `${t.tag} text at ${t.size} px`);

          for (const table of m.tables) {
            assert.ok(table.box.left >= 0 && table.box.right <= width,
              `table from ${table.box.left} to ${table.box.right} px`);
            // The help page's tables may scroll sideways in their own box on a phone; the list,
            // and every table on a desktop, shows all its columns.
            if (table.scrollWidth > table.clientWidth && !p.names && screen.viewport.isMobile) {
              assert.equal(table.overflowX, "auto", "a table wider than the screen scrolls");
              continue;
            }
            assert.ok(table.scrollWidth <= table.clientWidth,
              `table content ${table.scrollWidth} px wide in a ${table.clientWidth} px box`);
            for (const th of table.headings)
              assert.ok(th.box.left >= 0 && th.box.right <= width, `heading "${th.text}" off screen`);
          }

          if (p.names) {
            // Every name whole and in rank order, each inside its own cell.
            assert.deepEqual(m.nameCells.map((c) => c.text), p.names);
            for (const c of m.nameCells) {
              assert.ok(c.scrollWidth <= c.clientWidth,
                `name overflows its cell: ${c.scrollWidth} > ${c.clientWidth} px`);
              assert.ok(c.box.right <= width, `name cell ends at ${c.box.right} px`);
            }
            // An unbroken 254-character name cannot fit on one line at either width.
            assert.ok(m.nameCells[0].lines > 1, "the longest name wraps");
          }
        } finally {
          await tab.close();
        }
      });
    }
  });
}
