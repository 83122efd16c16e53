// Texts from outside (paper titles, abstracts, notes, web clips, AI answers) must render
// inert: no script, no event handler, no script-bearing link or frame survives.
import { describe, expect, it } from "vitest";
import { createApp, h } from "vue";
import SafeMarkdown from "../src/components/SafeMarkdown.vue";
import { plainText, renderInline, renderMarkdown, safeHttpUrl } from "../src/lib/markdown";

const PAYLOADS: [string, string][] = [
  ["script tag", "<script>window.__pwned = 1</script>"],
  ["image error handler", '<img src=x onerror="window.__pwned=1">'],
  ["svg onload", "<svg onload=window.__pwned=1><circle/></svg>"],
  ["javascript link", '<a href="javascript:window.__pwned=1">click</a>'],
  ["entity-hidden javascript link", '<a href="jav&#x09;ascript:window.__pwned=1">click</a>'],
  ["markdown javascript link", "[click](javascript:window.__pwned=1)"],
  ["markdown data link", "[click](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)"],
  ["markdown image with handler", '![x](x" onerror="window.__pwned=1)'],
  ["iframe", '<iframe src="javascript:window.__pwned=1"></iframe>'],
  ["object and embed", '<object data="x.swf"></object><embed src="x.swf">'],
  ["form action", '<form action="javascript:alert(1)"><button>go</button></form>'],
  ["style with expression", '<div style="background:url(javascript:alert(1))">x</div>'],
  ["event on formatting tag", '<i onmouseover="window.__pwned=1">hover</i>'],
  ["closing tags around script", "</i><script>window.__pwned=1</script><i>"],
  ["external image", '<img src="https://tracker.example/p.png">'],
  ["mathml trick", '<math><mtext><table><mglyph><style><img src=x onerror=window.__pwned=1>'],
];

function inert(container: Element): string[] {
  const problems: string[] = [];
  for (const element of Array.from(container.querySelectorAll("*"))) {
    const tag = element.tagName.toLowerCase();
    if (["script", "iframe", "object", "embed", "form", "style", "base", "meta", "link"].includes(tag)) {
      problems.push(`element <${tag}>`);
    }
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      // eslint-disable-next-line no-control-regex -- control characters are what is matched
      const value = attribute.value.replace(/[\s\u0000-\u001f]/g, "").toLowerCase();
      if (name.startsWith("on")) problems.push(`handler ${name}`);
      if (name === "style") problems.push("style attribute");
      if (["href", "src", "action", "formaction", "xlink:href", "data"].includes(name)) {
        if (value.startsWith("javascript:") || value.startsWith("data:text") || value.startsWith("vbscript:")) {
          problems.push(`${name}=${attribute.value}`);
        }
        if (tag === "img" && name === "src" && !value.startsWith("data:image/")) problems.push(`image ${value}`);
      }
    }
  }
  return problems;
}

function render(html: string): Element {
  const container = document.createElement("div");
  container.innerHTML = html;
  return container;
}

describe.each([
  ["a paper title", renderInline],
  ["an abstract", renderInline],
  ["a note in Markdown", renderMarkdown],
  ["an AI answer in Markdown", renderMarkdown],
])("%s", (_where, renderer) => {
  it.each(PAYLOADS)("renders %s inert", (_name, payload) => {
    const container = render(renderer(`前文 ${payload} 后文`));
    expect(inert(container)).toEqual([]);
    // The text before the payload always survives (an unclosed payload may swallow the rest).
    expect(container.textContent).toContain("前文");
  });
});

describe("SafeMarkdown mounted in a page", () => {
  it.each(PAYLOADS)("%s neither runs nor leaves anything live", async (_name, payload) => {
    const host = document.createElement("div");
    document.body.append(host);
    const app = createApp({
      render: () => [h(SafeMarkdown, { text: payload }), h(SafeMarkdown, { text: payload, inline: true })],
    });
    app.mount(host);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(inert(host)).toEqual([]);
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
    app.unmount();
    host.remove();
  });
});

describe("what outside text keeps", () => {
  it.each([
    ["inline markup of titles", "H<sub>2</sub>O and <i>in vivo</i>", "H<sub>2</sub>O and <i>in vivo</i>"],
    ["markdown emphasis", "**粗体** 与 `代码`", "<p><strong>粗体</strong> 与 <code>代码</code></p>\n"],
    ["web links, opened outside", "[站点](https://example.org/a)", '<p><a href="https://example.org/a" rel="noopener noreferrer" target="_blank">站点</a></p>\n'],
  ])("%s", (_name, text, html) => {
    const rendered = text.startsWith("H<sub>") ? renderInline(text) : renderMarkdown(text);
    expect(rendered).toBe(html);
  });

  it("plain text drops markup but keeps the words", () => {
    expect(plainText("<jats:p>Graphene &amp; <i>friends</i><script>x()</script></jats:p>")).toBe("Graphene & friends");
  });

  it.each([
    ["https://doi.org/10.1/x", "https://doi.org/10.1/x"],
    ["http://example.org", "http://example.org/"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["data:text/html,x", null],
    [" not a url ", null],
  ])("opens %s only when it is a web address", (url, expected) => {
    expect(safeHttpUrl(url)).toBe(expected);
  });
});

describe("bare addresses before Chinese text", () => {
  const link = (href: string, text: string) => `<a href="${href}" rel="noopener noreferrer" target="_blank">${text}</a>`;
  it.each([
    ["full-width comma", "见 https://example.org/a/b，后面是说明。", `<p>见 ${link("https://example.org/a/b", "https://example.org/a/b")}，后面是说明。</p>\n`],
    ["ideographs straight after", "https://example.org/a中文", `<p>${link("https://example.org/a", "https://example.org/a")}中文</p>\n`],
    ["address without scheme", "访问 www.example.org/x。然后", `<p>访问 ${link("http://www.example.org/x", "www.example.org/x")}。然后</p>\n`],
    ["ASCII text stays in the address", "https://example.org/a?q=1 next", `<p>${link("https://example.org/a?q=1", "https://example.org/a?q=1")} next</p>\n`],
  ])("%s", (_name, text, html) => {
    expect(renderMarkdown(text)).toBe(html);
  });
});
