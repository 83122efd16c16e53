// Runs every browser journey, one file at a time (each starts its own server and browser).
// Without Chromium the journeys are skipped, except in CI, where that fails the run.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumPath, cliPath, pageDir } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const ci = process.env.CI === "true";
const missing = [];
if (!chromiumPath()) missing.push("Chromium (Debian package chromium)");
if (!existsSync(cliPath)) missing.push(`mirandel-cli (${cliPath})`);
if (!existsSync(path.join(pageDir, "index.html"))) missing.push(`the built page (${pageDir})`);
if (missing.length) {
  console.error(`browser journeys cannot run, missing: ${missing.join(", ")}`);
  process.exit(ci ? 1 : 0);
}

const only = process.argv.slice(2);
const dir = path.join(here, "journeys");
const files = readdirSync(dir)
  .filter((name) => name.endsWith(".test.mjs"))
  .filter((name) => only.length === 0 || only.some((wanted) => name.includes(wanted)))
  .sort();
let failed = 0;
for (const name of files) {
  const result = spawnSync(process.execPath, ["--test", path.join(dir, name)], { stdio: "inherit" });
  if (result.status !== 0) failed++;
}
process.exit(failed ? 1 : 0);
