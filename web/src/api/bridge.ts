// The one way the page talks to the native side. Every call (made through the typed
// functions of methods.ts) goes through `callWith`, answers with the method's envelope, and
// passes through one place that shows failures and keeps the busy count. Two transports: the
// desktop program's injected `window.mirandel`, and `mirandel-cli serve` over loopback HTTP
// (the token arrives in the address's fragment).
import { reactive } from "vue";
import { isRecord } from "../lib/values";
import type { Project } from "./records";

// The fields every answer may carry; methods.ts adds each method's own.
export interface Envelope {
  ok: boolean;
  message?: string;
  // After every workspace change: the public form of all projects.
  projects?: Project[];
  // A dialog the call opened was cancelled, or a running job was asked to stop.
  cancelled?: boolean;
  // The call never reached the native side.
  transport_error?: boolean;
}

// How a native file dialog is answered when the page runs in a plain browser: the page's own
// file input picks files, the bridge uploads them and the dialog answers with their paths.
export type DialogAnswer = string[] | null;

export interface Transport {
  readonly kind: "desktop" | "serve" | "none";
  call(method: string, args: unknown[], dialog?: DialogAnswer): Promise<Envelope>;
  upload?(file: File): Promise<string>;
  listen(deliver: (name: string, payload: unknown) => void): void;
}

// The files a method's native file dialog asks for: under serve the page asks for them itself.
export interface FilePick {
  multiple: boolean;
  accept?: string;
}

// Pushes the native side sends into the page.
export const PUSH_NAMES = ["dshStreamChunk", "dshStreamDone", "mirandel-browser-closed"] as const;

interface DesktopBridge {
  call(method: string, ...args: unknown[]): Promise<Envelope>;
}

declare global {
  interface Window {
    mirandel?: DesktopBridge;
    dshStreamChunk?: (payload: unknown) => void;
    dshStreamDone?: (payload: unknown) => void;
  }
}

export class BridgeError extends Error {}

function isEnvelope(value: unknown): value is Envelope {
  return isRecord(value) && typeof value.ok === "boolean";
}

export function desktopTransport(target: Window = window): Transport {
  return {
    kind: "desktop",
    async call(method, args) {
      const bridge = target.mirandel;
      if (!bridge) throw new BridgeError("客户端桥接不可用");
      const answer = await bridge.call(method, ...args);
      if (!isEnvelope(answer)) throw new BridgeError("客户端返回了无法识别的结果");
      return answer;
    },
    listen(deliver) {
      target.dshStreamChunk = (payload) => deliver("dshStreamChunk", payload);
      target.dshStreamDone = (payload) => deliver("dshStreamDone", payload);
      target.addEventListener("mirandel-browser-closed", (event) =>
        deliver("mirandel-browser-closed", (event as CustomEvent).detail),
      );
    },
  };
}

type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

// Serve names, in this header of a call's answer, the paths its save dialogs handed out
// (each percent-encoded, joined by ","); only those can be downloaded.
export const SAVED_PATHS_HEADER = "X-Mirandel-Saved";

function savedPaths(header: string | null): string[] {
  if (!header) return [];
  const paths: string[] = [];
  for (const part of header.split(",")) {
    try {
      paths.push(decodeURIComponent(part));
    } catch {
      // a malformed entry names nothing
    }
  }
  return paths;
}

// Lets the browser save a file from the page's own server, as a download of its own.
export function startDownload(url: string): void {
  const link = document.createElement("a");
  link.href = url;
  link.download = "";
  link.rel = "noopener";
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
}

export function serveTransport(
  token: string,
  fetcher: Fetch = (i, n) => fetch(i, n),
  base = "",
  download: (url: string) => void = startDownload,
): Transport {
  const readError = async (response: Response): Promise<string> => {
    try {
      const body: unknown = await response.json();
      if (isRecord(body) && typeof body.error === "string") return body.error;
    } catch {
      // fall through to the status line
    }
    return `请求失败（${response.status}）`;
  };
  return {
    kind: "serve",
    async call(method, args, dialog) {
      const body: Record<string, unknown> = { method, args };
      if (dialog !== undefined) body.dialog = dialog;
      let response: Response;
      try {
        response = await fetcher(`${base}/api/call`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Mirandel-Token": token },
          body: JSON.stringify(body),
        });
      } catch {
        throw new BridgeError("无法连接本机服务");
      }
      if (!response.ok) throw new BridgeError(await readError(response));
      const answer: unknown = await response.json();
      if (!isEnvelope(answer)) throw new BridgeError("客户端返回了无法识别的结果");
      // A file the call wrote where its save dialog said lives on this machine's server side:
      // the browser downloads it, so the person gets it where their browser saves files.
      const path = (answer as { path?: unknown }).path;
      if (answer.ok && typeof path === "string" && savedPaths(response.headers.get(SAVED_PATHS_HEADER)).includes(path)) {
        download(`${base}/api/download?path=${encodeURIComponent(path)}&token=${encodeURIComponent(token)}`);
      }
      return answer;
    },
    async upload(file) {
      const response = await fetcher(`${base}/api/upload?name=${encodeURIComponent(file.name)}`, {
        method: "POST",
        headers: { "Content-Type": "application/octet-stream", "X-Mirandel-Token": token },
        body: file,
      });
      if (!response.ok) throw new BridgeError(await readError(response));
      const answer: unknown = await response.json();
      if (!isRecord(answer) || typeof answer.path !== "string") throw new BridgeError("上传失败");
      return answer.path;
    },
    listen(deliver) {
      if (typeof EventSource === "undefined") return;
      const source = new EventSource(`${base}/api/events?token=${encodeURIComponent(token)}`);
      source.addEventListener("push", (event) => {
        try {
          const data: unknown = JSON.parse((event as MessageEvent).data);
          if (isRecord(data) && typeof data.name === "string") deliver(data.name, data.payload);
        } catch {
          // a malformed push is dropped
        }
      });
    },
  };
}

// The token travels in the fragment so it never reaches a server log; it is moved into
// session storage and taken out of the address bar.
export function tokenFromLocation(location: Location = window.location, storage: Storage = sessionStorage): string {
  const match = /(?:^#|&)token=([0-9A-Za-z]+)/.exec(location.hash);
  if (match) {
    storage.setItem("mirandel-token", match[1]);
    try {
      history.replaceState(null, "", location.pathname + location.search);
    } catch {
      // not fatal: the token stays visible
    }
    return match[1];
  }
  return storage.getItem("mirandel-token") ?? "";
}

export function detectTransport(): Transport {
  if (window.mirandel) return desktopTransport();
  const token = tokenFromLocation();
  if (token) return serveTransport(token);
  return {
    kind: "none",
    call: () => Promise.reject(new BridgeError("此页面需要在 Mirandel 客户端中打开")),
    listen: () => undefined,
  };
}

export interface Notice {
  id: number;
  kind: "error" | "ok" | "info";
  text: string;
}

// What the whole page shows: how many calls are running, and the latest notices.
export const bridgeState = reactive({
  busy: 0,
  busyMethods: [] as string[],
  notices: [] as Notice[],
});

let noticeId = 0;
// Confirmations pass quickly; failures stay long enough to read. Only the newest few show,
// so a burst of actions never covers the page.
const MAX_NOTICES = 3;
export function notify(text: string, kind: Notice["kind"] = "info", lifetimeMs?: number): void {
  if (!text) return;
  const id = ++noticeId;
  lifetimeMs ??= kind === "error" ? 8000 : 2500;
  bridgeState.notices.push({ id, kind, text });
  if (bridgeState.notices.length > MAX_NOTICES) bridgeState.notices.splice(0, bridgeState.notices.length - MAX_NOTICES);
  if (lifetimeMs > 0 && typeof setTimeout !== "undefined") setTimeout(() => dismiss(id), lifetimeMs);
}
export function dismiss(id: number): void {
  const index = bridgeState.notices.findIndex((notice) => notice.id === id);
  if (index >= 0) bridgeState.notices.splice(index, 1);
}

type PushHandler = (payload: unknown) => void;
const pushHandlers = new Map<string, Set<PushHandler>>();

export function onPush(name: string, handler: PushHandler): () => void {
  let handlers = pushHandlers.get(name);
  if (!handlers) pushHandlers.set(name, (handlers = new Set()));
  handlers.add(handler);
  return () => handlers!.delete(handler);
}

function deliverPush(name: string, payload: unknown): void {
  for (const handler of pushHandlers.get(name) ?? []) {
    try {
      handler(payload);
    } catch (error) {
      console.error("push handler failed", name, error);
    }
  }
}

// Asks the person for files when the page cannot open a native dialog; null when cancelled.
export type FilePicker = (options: FilePick) => Promise<File[] | null>;

let transport: Transport | null = null;
let filePicker: FilePicker | null = null;

export function useTransport(next: Transport): void {
  transport = next;
  next.listen(deliverPush);
}
export function useFilePicker(picker: FilePicker): void {
  filePicker = picker;
}
export function transportKind(): Transport["kind"] {
  return transport?.kind ?? "none";
}

export interface CallOptions {
  // The caller shows a failed answer itself.
  quiet?: boolean;
  // The method opens a file dialog.
  pick?: FilePick;
}

async function dialogAnswerFor(dialog: FilePick | undefined): Promise<DialogAnswer | undefined> {
  if (!dialog || !transport || transport.kind !== "serve" || !transport.upload) return undefined;
  const files = filePicker ? await filePicker(dialog) : null;
  if (!files || files.length === 0) return null;
  const paths: string[] = [];
  for (const file of files) paths.push(await transport.upload(file));
  return paths;
}

export async function callWith(options: CallOptions, method: string, ...args: unknown[]): Promise<Envelope> {
  if (!transport) useTransport(detectTransport());
  bridgeState.busy++;
  bridgeState.busyMethods.push(method);
  try {
    const dialog = await dialogAnswerFor(options.pick);
    const answer = await transport!.call(method, args, dialog);
    if (!answer.ok && !options.quiet && answer.message) notify(answer.message, "error");
    return answer;
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    if (!options.quiet) notify(text, "error");
    return { ok: false, message: text, transport_error: true };
  } finally {
    bridgeState.busy--;
    const index = bridgeState.busyMethods.indexOf(method);
    if (index >= 0) bridgeState.busyMethods.splice(index, 1);
  }
}
