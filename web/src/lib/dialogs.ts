// In-page dialogs (confirmation, a line of text): promises resolved by the modal in App.vue.
import { reactive } from "vue";

interface Pending {
  kind: "confirm" | "prompt";
  title: string;
  text: string;
  value: string;
  danger: boolean;
  resolve: (value: string | boolean | null) => void;
}

export const dialogState = reactive({ current: null as Pending | null });

export function confirmAction(title: string, text = "", danger = true): Promise<boolean> {
  return new Promise((resolve) => {
    dialogState.current = { kind: "confirm", title, text, value: "", danger, resolve: (v) => resolve(v === true) };
  });
}

export function askText(title: string, value = "", text = ""): Promise<string | null> {
  return new Promise((resolve) => {
    dialogState.current = {
      kind: "prompt",
      title,
      text,
      value,
      danger: false,
      resolve: (v) => resolve(typeof v === "string" ? v : null),
    };
  });
}

export function settleDialog(value: string | boolean | null): void {
  const current = dialogState.current;
  dialogState.current = null;
  current?.resolve(value);
}
