// In-page dialogs (confirmation, a line of text): promises resolved by AppDialog. A dialog owns
// the keyboard while it is open and gives focus back to the control that opened it.
import { nextTick, reactive } from "vue";

interface Pending {
  kind: "confirm" | "prompt";
  title: string;
  text: string;
  value: string;
  danger: boolean;
  opener: HTMLElement | null;
  resolve: (value: string | boolean | null) => void;
}

export const dialogState = reactive({ current: null as Pending | null });

function open(pending: Omit<Pending, "opener">): void {
  const active = document.activeElement;
  dialogState.current = { ...pending, opener: active instanceof HTMLElement && active !== document.body ? active : null };
}

export function confirmAction(title: string, text = "", danger = true): Promise<boolean> {
  return new Promise((resolve) => {
    open({ kind: "confirm", title, text, value: "", danger, resolve: (v) => resolve(v === true) });
  });
}

export function askText(title: string, value = "", text = ""): Promise<string | null> {
  return new Promise((resolve) => {
    open({ kind: "prompt", title, text, value, danger: false, resolve: (v) => resolve(typeof v === "string" ? v : null) });
  });
}

// Focus goes back once the page behind is live again (it is inert while the dialog shows);
// the caller's own continuation runs after that and may move focus on.
export function settleDialog(value: string | boolean | null): void {
  const current = dialogState.current;
  dialogState.current = null;
  if (!current) return;
  const opener = current.opener;
  void nextTick(() => {
    if (opener?.isConnected) opener.focus();
  });
  current.resolve(value);
}

const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]";

// The controls Tab can reach inside `root`, in document order.
export function tabbables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && !el.closest("[inert], [hidden]"),
  );
}

// Keeps Tab and Shift+Tab cycling inside `root`; true when it moved focus itself.
export function trapTab(event: KeyboardEvent, root: HTMLElement): boolean {
  if (event.key !== "Tab") return false;
  const items = tabbables(root);
  if (items.length === 0) return false;
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && root.contains(active);
  if (event.shiftKey && (active === first || !inside)) {
    event.preventDefault();
    last.focus();
    return true;
  }
  if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
    return true;
  }
  return false;
}
