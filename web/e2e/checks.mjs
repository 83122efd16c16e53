// Checks a journey runs on the page as it stands: controls clipped by their parent or by the
// window, and accessibility findings of axe-core.
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const AXE_FILE = require.resolve("axe-core/axe.min.js");
// Served under the page's own origin by a route of the test, so the page's script policy
// ('self' only) stays exactly as shipped.
const AXE_PATH = "/__journey__/axe.min.js";

export const SMALL_WINDOW = { width: 1024, height: 700 };
export const LARGE_WINDOW = { width: 1920, height: 1080 };

// Every visible control or chip that sticks out of the window, out of a parent that does not
// scroll, or whose own text is cut off without an ellipsis, and every chip broken over two
// lines. Answers one line per finding.
export async function findOverflow(page) {
  return page.evaluate(() => {
    const CONTROLS = "button, input, select, textarea, a[href], [role=tab], [role=treeitem], .tag, .badge, label";
    const SLACK = 1;
    const describe = (el) => {
      const text = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || "").trim().replace(/\s+/g, " ");
      const marks = [...el.attributes].filter((a) => a.name.startsWith("data-")).map((a) => `[${a.name}="${a.value}"]`).join("");
      return `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : ""}${marks} “${text.slice(0, 40)}”`;
    };
    const visible = (el) => {
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) return false;
      const style = getComputedStyle(el);
      return style.visibility !== "hidden" && style.display !== "none";
    };
    const scrolls = (el, axis) => {
      const value = getComputedStyle(el)[axis === "x" ? "overflowX" : "overflowY"];
      return value === "auto" || value === "scroll";
    };
    // Only these scroll sideways by design (the course tabs, code); anything else that does
    // hides part of the view from a small window.
    const SIDEWAYS = ".tabs, pre";
    const insideSideways = (el) => el.parentElement?.closest(SIDEWAYS) != null;
    const findings = [];
    const root = document.documentElement;
    if (root.scrollWidth > innerWidth + SLACK) findings.push(`the page scrolls sideways: ${root.scrollWidth}px wide in a ${innerWidth}px window`);
    for (const el of document.querySelectorAll("body *")) {
      if (el.matches(`${SIDEWAYS}, input, textarea, select`) || !scrolls(el, "x") || !visible(el)) continue;
      if (el.scrollWidth <= el.clientWidth + SLACK) continue;
      // Name the innermost element that reaches furthest out, where the fault usually is.
      const edge = el.getBoundingClientRect().right;
      let widest = null;
      for (const inner of el.querySelectorAll("*")) {
        const right = inner.getBoundingClientRect().right;
        if (right > edge + SLACK && (!widest || right >= widest.right)) widest = { inner, right };
      }
      const culprit = widest ? `, widest: ${describe(widest.inner)} to ${Math.round(widest.right)}px` : "";
      findings.push(`${describe(el).slice(0, 60)} scrolls sideways (${el.scrollWidth}px in ${el.clientWidth}px${culprit})`);
    }
    for (const el of document.querySelectorAll(CONTROLS)) {
      if (!visible(el) || el.closest("[aria-hidden=true]")) continue;
      const box = el.getBoundingClientRect();
      if (!insideSideways(el) && (box.right > innerWidth + SLACK || box.left < -SLACK)) {
        findings.push(`${describe(el)} leaves the window (${Math.round(box.left)}–${Math.round(box.right)} of ${innerWidth})`);
        continue;
      }
      const parent = el.parentElement;
      if (parent && visible(parent)) {
        const outer = parent.getBoundingClientRect();
        const wide = !scrolls(parent, "x") && (box.right > outer.right + SLACK || box.left < outer.left - SLACK);
        const tall = !scrolls(parent, "y") && (box.bottom > outer.bottom + SLACK || box.top < outer.top - SLACK);
        if (wide || tall) {
          findings.push(`${describe(el)} overflows its parent ${describe(parent)}`);
          continue;
        }
      }
      const style = getComputedStyle(el);
      if (el.matches(".tag, .badge")) {
        const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.6;
        if (el.getClientRects().length > 1 || box.height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom) > line * 1.5) {
          findings.push(`${describe(el)} breaks over more than one line`);
          continue;
        }
      }
      const cut = style.overflowX !== "visible" && style.textOverflow !== "ellipsis";
      if (cut && !/^(INPUT|SELECT|TEXTAREA)$/.test(el.tagName) && el.scrollWidth > el.clientWidth + SLACK) {
        findings.push(`${describe(el)} cuts its own text (${el.scrollWidth}px in ${el.clientWidth}px)`);
      }
    }
    return findings;
  });
}

// axe-core's serious and critical findings on the page as it stands, one line each.
export async function accessibilityFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) {
    await page.route(`**${AXE_PATH}`, (route) => route.fulfill({ path: AXE_FILE, contentType: "text/javascript" }));
    await page.addScriptTag({ url: AXE_PATH });
  }
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      targets: v.nodes.slice(0, 5).map((n) => `${n.target.join(" ")}${n.failureSummary ? ` (${n.failureSummary.replace(/\s+/g, " ")})` : ""}`),
    }));
  });
  return violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.impact} ${v.id}: ${v.help}\n    ${v.targets.join("\n    ")}`);
}

// Shoots the page at the size it has, then at a small and a large window (the small one also
// checked for clipped controls), and checks accessibility; throws with every finding.
export async function checkView(page, name, shoot) {
  const findings = [];
  for (const line of await accessibilityFindings(page)) findings.push(`accessibility: ${line}`);
  await shoot(name);
  const size = page.viewportSize();
  try {
    for (const window of [SMALL_WINDOW, LARGE_WINDOW]) {
      await page.setViewportSize(window);
      await settle(page);
      if (window === SMALL_WINDOW) for (const line of await findOverflow(page)) findings.push(`at ${window.width}×${window.height}: ${line}`);
      await shoot(`${name}-${window.width}x${window.height}`);
    }
  } finally {
    if (size) await page.setViewportSize(size);
    await settle(page);
  }
  if (findings.length) throw new Error(`view “${name}”:\n  ${findings.join("\n  ")}`);
}

// Two frames: enough for layout, resize observers and the redraws they start.
function settle(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}
