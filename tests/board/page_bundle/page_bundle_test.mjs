// The board's page build (board/embed_page.cmake) on small module folders: the
// forms of import and export bundle into a script that runs and that the
// page's policy hash allows; errors and warnings stop the build with esbuild's
// own message.
// Usage: node page_bundle_test.mjs CMAKE ESBUILD EMBED_PAGE_CMAKE PAGE_DIR
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const [cmake, esbuild, embedPage, pageDir] = process.argv.slice(2);
const fixtures = dirname(fileURLToPath(import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), "page-bundle-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Runs the page build with ENTRY as the script's entry; returns the build's
// exit status, its messages and the paths of the header and depfile it was given.
function buildPage(entry, name) {
  const header = join(scratch, `${name}.h`);
  const depfile = join(scratch, `${name}.d`);
  const run = spawnSync(cmake, [`-DESBUILD=${esbuild}`, `-DPAGE_DIR=${pageDir}`, `-DENTRY=${entry}`,
    `-DOUTPUT=${header}`, `-DDEPFILE=${depfile}`, "-P", embedPage], { encoding: "utf8", timeout: 60000 });
  return { status: run.status, messages: `${run.stdout}${run.stderr}`, header, depfile };
}

// The page's bytes, as the header holds them, and its two policy sources.
function readHeader(path) {
  const text = readFileSync(path, "utf8");
  const bytes = Buffer.from([...text.matchAll(/'\\x([0-9a-f]{2})'/g)].map((match) => parseInt(match[1], 16)));
  assert.equal(bytes.length, Number(/kPageSize = (\d+);/.exec(text)[1]), "kPageSize counts the page's bytes");
  return {
    page: bytes,
    styleSource: /kPageStyleSource\[\] = "([^"]*)"/.exec(text)[1],
    scriptSource: /kPageScriptSource\[\] = "([^"]*)"/.exec(text)[1],
  };
}

// The bytes between OPEN and the next CLOSE in PAGE.
function between(page, open, close) {
  const start = page.indexOf(open) + open.length;
  return page.subarray(start, page.indexOf(close, start));
}

const policySource = (bytes) => `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;

test("every form of import and export bundles into one strict script that runs", async () => {
  const build = buildPage(join(fixtures, "forms", "main.mjs"), "forms");
  assert.equal(build.status, 0, build.messages);
  const { page, styleSource, scriptSource } = readHeader(build.header);
  const script = between(page, Buffer.from("<script>"), Buffer.from("</script>"));
  assert.equal(scriptSource, policySource(script), "the script's hash is over the bytes served");
  assert.equal(styleSource, policySource(between(page, Buffer.from("<style>"), Buffer.from("</style>"))));
  assert.ok(!page.includes("@BOARD_"), "both markers are replaced");

  // A classic script, as the page runs it: an import or export left would not parse.
  const context = vm.createContext({});
  vm.runInContext(script.toString("utf8"), context, { filename: "bundled.js" });
  assert.deepEqual(JSON.parse(vm.runInContext("JSON.stringify(pageBundle)", context)), {
    twice: 42,
    halve: 4.5,
    counter: 2,
    greeting: "hello, board",
    label: "hello",
    sameFunction: true,
    tally: 10,
    sideEffects: 1,
    strict: true,
  });
  assert.equal(await vm.runInContext("pageBundleLater", context), "later");

  // The depfile names every module, so that a change to any rebuilds the page.
  const [target, modules] = readFileSync(build.depfile, "utf8").trim().split(": ");
  assert.equal(target, build.header);
  const expected = readdirSync(join(fixtures, "forms")).map((name) => join(fixtures, "forms", name));
  assert.deepEqual(modules.split(" ").sort(), expected.sort());
});

test("an error or a warning stops the build with esbuild's message, and no header is written", () => {
  const cases = [
    ["syntax_error.mjs", "Unexpected end of file"],
    ["unresolved.mjs", 'Could not resolve "./absent.mjs"'],
    ["missing_export.mjs", 'No matching export in "exports.mjs" for import "nowhere"'],
    ["missing_member.mjs", 'Import "nowhere" will always be undefined because there is no matching export in "exports.mjs"'],
    ["equals_nan.mjs", 'Comparison with NaN using the "==" operator here is always false'],
    ["top_level_await.mjs", 'Top-level await is currently not supported with the "iife" output format'],
    ["outside.mjs", "the page's script imports ../forms/numbers.mjs, which lies outside"],
  ];
  for (const [entry, message] of cases) {
    const build = buildPage(join(fixtures, "faults", entry), entry);
    assert.notEqual(build.status, 0, `${entry} must not build`);
    assert.ok(build.messages.includes(message), `${entry}: expected "${message}" in:\n${build.messages}`);
    assert.ok(!existsSync(build.header), `${entry}: no header is written`);
  }
});
