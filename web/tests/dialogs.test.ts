// The page's dialog owns the keyboard: focus goes into it, Tab cannot leave it, Escape cancels,
// and the control that opened it gets focus back.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createApp, nextTick, type App } from "vue";
import AppDialog from "../src/components/AppDialog.vue";
import { askText, confirmAction, dialogState, settleDialog } from "../src/lib/dialogs";

let app: App;
let opener: HTMLButtonElement;

beforeEach(() => {
  opener = document.createElement("button");
  opener.textContent = "新建课程";
  document.body.append(opener);
  const host = document.createElement("div");
  document.body.append(host);
  app = createApp(AppDialog);
  app.mount(host);
  opener.focus();
});
afterEach(() => {
  settleDialog(null);
  app.unmount();
  document.body.innerHTML = "";
});

const settle = async () => {
  for (let i = 0; i < 3; i++) await nextTick();
};
const active = () => document.activeElement as HTMLElement;
const form = () => document.querySelector<HTMLFormElement>(".modal")!;
const press = (key: string, shiftKey = false) =>
  active().dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }));

describe("dialog keyboard", () => {
  it("puts focus into the text field with its text selected, labelled by the title", async () => {
    const answer = askText("重命名课程", "数据结构");
    await settle();
    const input = active() as HTMLInputElement;
    expect(input.tagName).toBe("INPUT");
    expect(input.value).toBe("数据结构");
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 4]);
    expect(document.getElementById(input.getAttribute("aria-labelledby")!)?.textContent).toBe("重命名课程");
    input.value = "算法";
    input.dispatchEvent(new Event("input"));
    form().requestSubmit();
    expect(await answer).toBe("算法");
  });

  it("starts a confirmation on the harmless choice", async () => {
    void confirmAction("删除项目", "确定删除吗？");
    await settle();
    expect(active().textContent).toBe("取消");
    expect(form().getAttribute("aria-describedby")).toBe("app-dialog-text");
  });

  it.each([
    ["Tab on the last control", "确定", false, "INPUT"],
    ["Shift+Tab on the first control", "INPUT", true, "确定"],
  ])("%s wraps around inside the dialog", async (_case, from, shift, to) => {
    void askText("新建课程");
    await settle();
    const controls = Array.from(form().querySelectorAll<HTMLElement>("input, button"));
    const find = (name: string) => controls.find((el) => el.tagName === name || el.textContent === name)!;
    find(from).focus();
    press("Tab", shift);
    expect(active()).toBe(find(to));
  });

  it("cancels on Escape and gives focus back to the opener", async () => {
    const answer = askText("新建课程");
    await settle();
    expect(active()).not.toBe(opener);
    press("Escape");
    expect(await answer).toBeNull();
    await settle();
    expect(dialogState.current).toBeNull();
    expect(document.querySelector(".modal")).toBeNull();
    expect(active()).toBe(opener);
  });

  it("closes quietly when its opener has gone meanwhile", async () => {
    const answer = confirmAction("删除课程");
    await settle();
    opener.remove();
    form().requestSubmit();
    expect(await answer).toBe(true);
    await settle();
    expect(document.querySelector(".modal")).toBeNull();
  });
});
