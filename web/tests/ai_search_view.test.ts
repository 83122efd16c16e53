// The AI search's own parts of the search view: what the AI did, and a result's score with its
// reasons. The AI's texts (intent, expressions, key terms, the terms named in reasons) are
// outside text and must render inert.
import { describe, expect, it } from "vitest";
import { createApp, h, nextTick, type Component } from "vue";
import AiSearchSummary from "../src/views/research/AiSearchSummary.vue";
import MatchLine from "../src/views/research/MatchLine.vue";
import type { AiSearchInfo } from "../src/api/methods";

const HOSTILE = '<img src=x onerror="window.__pwned=1"> [x](javascript:window.__pwned=1)';

async function mount(component: Component, props: Record<string, unknown>) {
  const host = document.createElement("div");
  document.body.append(host);
  const app = createApp({ render: () => h(component, props) });
  app.mount(host);
  await nextTick();
  return { host, unmount: () => (app.unmount(), host.remove()) };
}

function live(host: Element): string[] {
  const found: string[] = [];
  for (const element of Array.from(host.querySelectorAll("*"))) {
    if (["script", "img", "iframe"].includes(element.tagName.toLowerCase())) found.push(element.tagName);
    for (const attribute of Array.from(element.attributes)) {
      if (attribute.name.startsWith("on")) found.push(attribute.name);
      if (/^\s*javascript:/i.test(attribute.value)) found.push(`${attribute.name}=${attribute.value}`);
    }
  }
  return found;
}

const used: AiSearchInfo = {
  used: true,
  fallback: false,
  intent: `意图 ${HOSTILE}`,
  keywords_zh: ["图神经网络", HOSTILE],
  keywords_en: ["graph", HOSTILE],
  queries: ["图学习", HOSTILE],
  explanation: HOSTILE,
};

describe("AI search summary", () => {
  it("shows the intent, the expressions with the keyword marked, and both key-term lists, all inert", async () => {
    const { host, unmount } = await mount(AiSearchSummary, { info: used });
    expect(live(host)).toEqual([]);
    expect(host.querySelector("[data-ai-intent]")?.textContent).toContain("意图");
    expect(host.querySelectorAll("[data-ai-queries] li")).toHaveLength(2);
    expect(host.querySelector("[data-ai-queries] li")?.textContent).toBe("图学习（原始关键词）");
    expect(host.querySelectorAll("[data-ai-keywords-zh] li")).toHaveLength(2);
    expect(host.querySelectorAll("[data-ai-keywords-en] li")).toHaveLength(2);
    expect(host.querySelector("[data-ai-fallback]")).toBeNull();
    unmount();
  });

  it("says the plain search stood in when the AI was not used, and hides empty key-term lists", async () => {
    const fallback: AiSearchInfo = { ...used, used: false, fallback: true, keywords_en: [], queries: ["图学习"] };
    const { host, unmount } = await mount(AiSearchSummary, { info: fallback });
    expect(host.querySelector("[data-ai-fallback]")?.textContent).toContain("未按匹配度评分");
    expect(host.querySelector("[data-ai-intent]")).toBeNull();
    expect(host.querySelector("[data-ai-keywords-en]")).toBeNull();
    expect(live(host)).toEqual([]);
    unmount();
  });
});

describe("match line", () => {
  it("shows the score and the reasons, inert, and nothing for an unscored paper", async () => {
    const scored = await mount(MatchLine, {
      paper: { title: "T", match_score: 72, match_reasons: ["核心词命中标题：graph", `扩展词命中摘要：${HOSTILE}`] },
    });
    expect(scored.host.querySelector("[data-match-score]")?.textContent).toBe("匹配度 72");
    expect(scored.host.querySelector("[data-match-reasons]")?.textContent).toContain("核心词命中标题：graph；扩展词命中摘要");
    expect(live(scored.host)).toEqual([]);
    scored.unmount();

    const plain = await mount(MatchLine, { paper: { title: "T" } });
    expect(plain.host.querySelector("[data-match]")).toBeNull();
    plain.unmount();
  });
});
