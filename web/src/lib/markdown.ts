// Every text that comes from outside (paper titles and abstracts, notes, web clips, AI
// output) is shown through these helpers: Markdown is rendered without raw HTML, and the
// result is sanitised so no script, event handler or script-bearing link survives.
import MarkdownIt from "markdown-it";
import DOMPurify from "dompurify";

const markdown = new MarkdownIt({ html: false, linkify: true, breaks: true });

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
