// The AI learning aids on the page: the detailed map's tidy tree, and what a confirmed
// classification sends back.
import { describe, expect, it } from "vitest";
import { createApp, h, nextTick } from "vue";
import ClassificationDraft from "../src/views/course/aids/ClassificationDraft.vue";
import { MAX_DRAWN_NODES, layoutDetailedMap, outlineMarkdown } from "../src/views/course/aids/detailedMapLayout";
import type { ConfirmedCategory, DetailedMapNode } from "../src/api/methods";

describe("layoutDetailedMap", () => {
  const tree: DetailedMapNode = {
    title: "操作系统",
    children: [
      { title: "进程", children: [{ title: "状态" }, { title: "调度" }, { title: "通信" }] },
      { title: "", children: [] },
      "not a node" as unknown as DetailedMapNode,
    ],
  };

  it("puts each depth in a column to the right of its parent and centres parents on their children", () => {
    const { nodes, cut } = layoutDetailedMap(tree, "课程");
    expect(cut).toBe(false);
    expect(nodes.map((n) => n.label)).toEqual(["操作系统", "进程", "状态", "调度", "通信", "未命名节点"]);
    const at = (label: string) => nodes.find((n) => n.label === label)!;
    expect(at("进程").x).toBeGreaterThan(at("操作系统").x);
    expect(at("状态").x).toBeGreaterThan(at("进程").x);
    expect(at("状态").x).toBe(at("通信").x);
    expect(at("进程").y).toBeCloseTo((at("状态").y + at("通信").y) / 2);
    // Siblings keep their order top to bottom and never overlap.
    const leaves = ["状态", "调度", "通信", "未命名节点"].map(at);
    for (let i = 1; i < leaves.length; i++) {
      expect(leaves[i].y - leaves[i].height / 2).toBeGreaterThanOrEqual(leaves[i - 1].y + leaves[i - 1].height / 2);
    }
    expect(at("调度").parent).toBe(at("进程").id);
  });

  it("cuts a huge map to a drawable one and says so", () => {
    const wide: DetailedMapNode = { title: "大", children: Array.from({ length: 1000 }, (_, i) => ({ title: `点${i}` })) };
    const { nodes, cut } = layoutDetailedMap(wide, "课程");
    expect(nodes).toHaveLength(MAX_DRAWN_NODES);
    expect(cut).toBe(true);
  });

  it("writes an outline when the service sent none", () => {
    expect(outlineMarkdown(tree, "课程")).toBe("- 操作系统\n  - 进程\n    - 状态\n    - 调度\n    - 通信\n  - 未命名节点");
    expect(outlineMarkdown({}, "课程")).toBe("- 课程");
  });
});

describe("ClassificationDraft", () => {
  it("sends back every category with its items, evidence always as a list", async () => {
    const host = document.createElement("div");
    const confirmed: ConfirmedCategory[][] = [];
    const app = createApp({
      render: () =>
        h(ClassificationDraft, {
          draft: {
            categories: [
              {
                title: "调度",
                items: [
                  { title: "时间片", summary: "轮转", evidence: "讲义第 2 页" },
                  { title: "优先级", evidence: ["a", "", "b"] },
                  { title: "无依据" },
                ],
              },
              { title: "空类" },
            ],
          },
          provider: "模型",
          applying: false,
          onApply: (categories: ConfirmedCategory[]) => confirmed.push(categories),
        }),
    });
    app.mount(host);
    await nextTick();
    (host.querySelector("[data-action=apply-classification]") as HTMLButtonElement).click();
    expect(confirmed).toEqual([
      [
        {
          title: "调度",
          items: [
            { title: "时间片", summary: "轮转", evidence: ["讲义第 2 页"] },
            { title: "优先级", summary: "", evidence: ["a", "b"] },
            { title: "无依据", summary: "", evidence: [] },
          ],
        },
        { title: "空类", items: [] },
      ],
    ]);
    expect(host.querySelectorAll("[data-evidence]")).toHaveLength(3);
    app.unmount();
  });
});
