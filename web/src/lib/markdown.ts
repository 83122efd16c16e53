// Every text that comes from outside (paper titles and abstracts, notes, web clips, AI
// output) is shown through these helpers: Markdown is rendered without raw HTML, and the
// result is sanitised so no script, event handler or script-bearing link survives.
import MarkdownIt from "markdown-it";
import DOMPurify from "dompurify";

const markdown = new MarkdownIt({ html: false, linkify: true, breaks: true });

// A bare address runs on into the Chinese text written straight after it ("见 https://a.org/x，其中…"):
// an address found by linkify ends before the first CJK character or full-width punctuation mark.
const CJK = /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef]/;
markdown.core.ruler.after("linkify", "linkify_cjk_end", (state) => {
  for (const block of state.tokens) {
    const children = block.type === "inline" ? block.children : null;
    if (!children) continue;
    for (let i = 0; i + 2 < children.length; i++) {
      const [open, label, close] = [children[i], children[i + 1], children[i + 2]];
      if (open.type !== "link_open" || open.markup !== "linkify" || label.type !== "text" || close.type !== "link_close") continue;
      const cut = label.content.search(CJK);
      if (cut <= 0) continue;
      const rest = new state.Token("text", "", 0);
      rest.content = label.content.slice(cut);
      const kept = label.content.slice(0, cut);
      const url = /^[a-z][a-z0-9+.-]*:/i.test(kept) ? kept : kept.includes("@") && !kept.includes("/") ? `mailto:${kept}` : `http://${kept}`;
      open.attrSet("href", markdown.normalizeLink(url));
      label.content = kept;
      children.splice(i + 3, 0, rest);
    }
  }
});

const ALLOWED_SCHEMES = /^(?:https?:|mailto:|#)/i;

let hooked = false;
function purifier(): typeof DOMPurify {
  if (!hooked) {
    hooked = true;
    DOMPurify.addHook("afterSanitizeAttributes", (node) => {
      if (node.tagName === "A") {
        const href = node.getAttribute("href") ?? "";
        if (!ALLOWED_SCHEMES.test(href.trim())) node.removeAttribute("href");
        node.setAttribute("rel", "noopener noreferrer");
        node.setAttribute("target", "_blank");
      }
      if (node.tagName === "IMG") {
        const src = node.getAttribute("src") ?? "";
        // Images only from the page itself or inline data: nothing is fetched from outside.
        if (!/^data:image\/(?:png|jpeg|gif|webp);/i.test(src)) node.removeAttribute("src");
      }
    });
  }
  return DOMPurify;
}

export function sanitizeHtml(html: string): string {
  return purifier().sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "iframe", "object", "embed"],
    FORBID_ATTR: ["style", "srcset", "formaction", "xlink:href", "action"],
  });
}

export function renderMarkdown(text: string | null | undefined): string {
  return sanitizeHtml(markdown.render(String(text ?? "")));
}

// Some services send titles and abstracts with inline markup (<i>, <sub>, JATS tags); keep
// the few harmless tags and drop the rest.
export function renderInline(text: string | null | undefined): string {
  return purifier().sanitize(String(text ?? ""), {
    ALLOWED_TAGS: ["i", "em", "b", "strong", "sub", "sup", "br"],
    ALLOWED_ATTR: [],
  });
}

// Plain text of a possibly marked-up string, for titles in lists and for search.
export function plainText(text: string | null | undefined): string {
  const html = purifier().sanitize(String(text ?? ""), { ALLOWED_TAGS: [], KEEP_CONTENT: true });
  const area = document.createElement("textarea");
  area.innerHTML = html;
  return area.value;
}

// Only web addresses can be opened from the page.
export function safeHttpUrl(url: unknown): string | null {
  if (typeof url !== "string") return null;
  try {
    const parsed = new URL(url.trim());
    return parsed.protocol === "https:" || parsed.protocol === "http:" ? parsed.href : null;
  } catch {
    return null;
  }
}
