// The full-text view: which actions a failure offers by its answer, the sign-in round trip,
// and outside text shown only as inert text.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createApp, nextTick, type App } from "vue";

const calls: string[] = [];
const answers = { fetch: [] as object[] };

vi.mock("../src/api/methods", () => {
  const method = (name: string, answer: () => object) => ({
    quiet: async (...args: unknown[]) => {
      calls.push(`${name}(${args.map((a) => JSON.stringify(a)).join(", ")})`);
      return answer();
    },
  });
  return {
    api: {
      fetch_paper_fulltext: method("fetch_paper_fulltext", () => answers.fetch.shift() ?? { ok: false, message: "?" }),
      open_reader_login: method("open_reader_login", () => ({ ok: true, message: "已在右侧内置浏览器打开登录页" })),
      close_reader_login: method("close_reader_login", () => ({ ok: true, message: "登录窗口已关闭" })),
      open_paper_source: method("open_paper_source", () => ({ ok: true, message: "已打开" })),
    },
  };
});

const { default: FullTextView } = await import("../src/views/project/FullTextView.vue");

const PAPER = {
  title: "Deep graphs",
  detail_url: "https://doi.org/10.1000/graph.7",
  doi: "10.1000/graph.7",
  abstract: "An abstract.",
};

function failure(code: string, retryable: boolean, canOpenExternal: boolean, ends: boolean) {
  return {
    ok: false,
    code,
    message: `${code} message`,
    retryable,
    can_login: code === "LOGIN_REQUIRED" || code === "VERIFICATION_REQUIRED",
    can_open_external: canOpenExternal,
    ...(ends ? { attempts: [], oa_url: "", abstract_available: true } : {}),
  };
}

let app: App | null = null;
async function mount(paper: object = PAPER) {
  const host = document.createElement("div");
  document.body.append(host);
  app = createApp(FullTextView, { paper });
  app.mount(host);
  await settle();
}
const settle = async () => {
  for (let i = 0; i < 6; i++) await nextTick();
  await new Promise((resolve) => setTimeout(resolve, 0));
  for (let i = 0; i < 3; i++) await nextTick();
};
const actions = () =>
  [...document.querySelectorAll("[data-fulltext-actions] button")].map((b) => b.getAttribute("data-action"));
const click = async (action: string) => {
  document.querySelector<HTMLButtonElement>(`[data-action=${action}]`)!.click();
  await settle();
};

beforeEach(() => {
  calls.length = 0;
  answers.fetch = [];
});
afterEach(() => {
  app?.unmount();
  app = null;
  document.body.innerHTML = "";
});

describe("a failure offers only what its answer allows", () => {
  it.each([
    ["READER_NOT_READY", failure("READER_NOT_READY", true, true, false), ["retry-fulltext", "open-source"]],
    ["UNSUPPORTED", failure("UNSUPPORTED", false, false, false), []],
    [
      "LOGIN_REQUIRED",
      failure("LOGIN_REQUIRED", true, true, true),
      ["retry-fulltext", "fulltext-login", "open-source", "show-abstract"],
    ],
    [
      "VERIFICATION_REQUIRED",
      failure("VERIFICATION_REQUIRED", true, true, true),
      ["retry-fulltext", "fulltext-login", "open-source", "show-abstract"],
    ],
    ["NO_FULLTEXT", failure("NO_FULLTEXT", true, true, true), ["retry-fulltext", "open-source", "show-abstract"]],
  ])("%s", async (_code, answer, expected) => {
    answers.fetch = [answer];
    await mount();
    expect(document.querySelector("[data-fulltext-message]")?.textContent?.trim()).toBe(answer.message);
    expect(actions()).toEqual(expected);
  });
});

describe("the view", () => {
  it("asks with the paper's address and DOI, and a DOI alone through the resolver", async () => {
    answers.fetch = [failure("NO_FULLTEXT", true, true, true), failure("NO_FULLTEXT", true, true, true)];
    await mount();
    app?.unmount();
    await mount({ title: "Only a DOI", doi: " 10.1/x " });
    expect(calls).toEqual([
      'fetch_paper_fulltext("https://doi.org/10.1000/graph.7", "10.1000/graph.7")',
      'fetch_paper_fulltext("https://doi.org/10.1/x", "10.1/x")',
    ]);
  });

  it("signs in, then closes the sign-in and tries again", async () => {
    answers.fetch = [failure("LOGIN_REQUIRED", true, true, true), { ok: true, text: "Body", title: "", url: "u", access_mode: "html", source: "publisher" }];
    await mount();
    await click("fulltext-login");
    expect(actions()).toEqual(["fulltext-signed-in", "open-source", "show-abstract"]);
    await click("fulltext-signed-in");
    expect(calls.slice(1)).toEqual([
      'open_reader_login("https://doi.org/10.1000/graph.7")',
      "close_reader_login()",
      'fetch_paper_fulltext("https://doi.org/10.1000/graph.7", "10.1000/graph.7")',
    ]);
    expect(document.querySelector("[data-fulltext-source]")?.textContent).toContain("出版商页面");
  });

  it("shows the abstract on request and outside text only as inert text", async () => {
    const hostile = '<img src=x onerror="alert(1)"> and <script>alert(2)</script>';
    answers.fetch = [failure("NO_FULLTEXT", true, true, true)];
    await mount({ ...PAPER, abstract: hostile });
    await click("show-abstract");
    const shown = document.querySelector("[data-fulltext-abstract]")!;
    expect(shown.textContent).toContain("<img src=x");
    expect(document.querySelector("img, script")).toBeNull();

    app?.unmount();
    answers.fetch = [{ ok: true, text: hostile, title: "", url: "u", access_mode: "oa_pdf", source: "open_access" }];
    await mount();
    expect(document.querySelector("[data-fulltext-source]")?.textContent).toContain("开放获取 PDF");
    expect(document.querySelector(".fulltext-body")?.textContent).toContain("<img src=x");
    expect(document.querySelector("img, script")).toBeNull();
  });
});
