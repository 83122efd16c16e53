import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BridgeError,
  bridgeState,
  callWith,
  desktopTransport,
  onPush,
  SAVED_PATHS_HEADER,
  serveTransport,
  tokenFromLocation,
  useTransport,
  type Transport,
} from "../src/api/bridge";

function jsonResponse(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

beforeEach(() => {
  bridgeState.notices.splice(0);
  bridgeState.busy = 0;
  bridgeState.busyMethods.splice(0);
});

describe("serve transport", () => {
  it("posts the call with the token and answers the envelope", async () => {
    const fetcher = vi.fn(async () => jsonResponse(200, { ok: true, message: "项目已创建", projects: [] }));
    const answer = await serveTransport("abc123", fetcher).call("create_project", ["课题"]);
    expect(answer).toEqual({ ok: true, message: "项目已创建", projects: [] });
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("/api/call");
    expect((init.headers as Record<string, string>)["X-Mirandel-Token"]).toBe("abc123");
    expect(JSON.parse(init.body as string)).toEqual({ method: "create_project", args: ["课题"] });
  });

  it("sends a dialog answer only when there is one", async () => {
    const fetcher = vi.fn(async () => jsonResponse(200, { ok: true }));
    const transport = serveTransport("t", fetcher);
    await transport.call("add_course_files", ["p", "c"], ["/up/a.pdf"]);
    await transport.call("add_course_files", ["p", "c"], null);
    const bodies = fetcher.mock.calls.map((c) => JSON.parse((c as unknown as [string, RequestInit])[1].body as string));
    expect(bodies[0].dialog).toEqual(["/up/a.pdf"]);
    expect(bodies[1].dialog).toBeNull();
  });

  it.each([
    ["names the path its save dialog handed out", { ok: true, path: "/s/1/综述, 草稿.md" }, ["/s/1/综述, 草稿.md"], true],
    ["names another path", { ok: true, path: "/s/2/other.md" }, ["/s/1/a.md"], false],
    ["failed", { ok: false, path: "/s/1/a.md" }, ["/s/1/a.md"], false],
    ["names no save dialog", { ok: true, path: "/s/1/a.md" }, null, false],
  ])("downloads the saved file only when the answer %s", async (_name, body, saved, expected) => {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (saved) headers[SAVED_PATHS_HEADER] = ["/s/0/x.png", ...saved].map(encodeURIComponent).join(",");
    const download = vi.fn();
    const transport = serveTransport("tok", async () => new Response(JSON.stringify(body), { status: 200, headers }), "", download);
    await transport.call("save_mind_map_image", ["data:image/png;base64,AA=="]);
    if (expected) {
      expect(download).toHaveBeenCalledOnce();
      const url = new URL(download.mock.calls[0][0] as string, "http://127.0.0.1");
      expect(url.pathname).toBe("/api/download");
      expect(url.searchParams.get("path")).toBe(body.path);
      expect(url.searchParams.get("token")).toBe("tok");
    } else {
      expect(download).not.toHaveBeenCalled();
    }
  });

  it.each([
    ["a refusal with a reason", jsonResponse(401, { error: "令牌无效" }), "令牌无效"],
    ["a refusal without one", new Response("nope", { status: 403 }), "请求失败（403）"],
    ["an answer that is no envelope", jsonResponse(200, { projects: [] }), "客户端返回了无法识别的结果"],
  ])("rejects %s", async (_name, response, text) => {
    const transport = serveTransport("t", async () => response);
    await expect(transport.call("initialize", [])).rejects.toThrow(new BridgeError(text));
  });
});

describe("one place for failures and busy state", () => {
  function fakeTransport(answer: () => Promise<unknown>): Transport {
    return {
      kind: "serve",
      call: answer as Transport["call"],
      listen: () => undefined,
    };
  }

  it("shows a failed answer once, unless the caller shows it", async () => {
    useTransport(fakeTransport(async () => ({ ok: false, message: "项目名称不能为空" })));
    const answer = await callWith({}, "create_project", "");
    expect(answer.ok).toBe(false);
    await callWith({ quiet: true }, "create_project", "");
    expect(bridgeState.notices.map((n) => [n.kind, n.text])).toEqual([["error", "项目名称不能为空"]]);
  });

  it("turns a transport failure into a failed answer and a notice", async () => {
    useTransport(fakeTransport(async () => Promise.reject(new BridgeError("无法连接本机服务"))));
    const answer = await callWith({}, "initialize");
    expect(answer).toMatchObject({ ok: false, message: "无法连接本机服务", transport_error: true });
    expect(bridgeState.notices[0].text).toBe("无法连接本机服务");
  });

  it("counts calls in flight", async () => {
    let release!: (value: unknown) => void;
    useTransport(fakeTransport(() => new Promise((resolve) => (release = resolve))));
    const pending = callWith({}, "search", "graphene");
    await Promise.resolve();
    expect(bridgeState.busy).toBe(1);
    expect(bridgeState.busyMethods).toEqual(["search"]);
    release({ ok: true });
    await pending;
    expect(bridgeState.busy).toBe(0);
    expect(bridgeState.busyMethods).toEqual([]);
  });
});

describe("pushes", () => {
  afterEach(() => {
    delete window.dshStreamChunk;
    delete window.dshStreamDone;
  });

  it("delivers the desktop program's pushes to their listeners", () => {
    const received: unknown[] = [];
    const stop = onPush("dshStreamChunk", (payload) => received.push(payload));
    onPush("mirandel-browser-closed", (payload) => received.push(["closed", payload]));
    useTransport(desktopTransport(window));
    window.dshStreamChunk!({ request_id: "r1", delta: "你好" });
    window.dispatchEvent(new CustomEvent("mirandel-browser-closed", { detail: { reason: "user" } }));
    stop();
    window.dshStreamChunk!({ request_id: "r1", delta: "ignored" });
    expect(received).toEqual([{ request_id: "r1", delta: "你好" }, ["closed", { reason: "user" }]]);
  });
});

describe("token", () => {
  it("takes the token from the fragment, keeps it for reloads and clears the address", () => {
    history.replaceState(null, "", "/index.html#token=deadbeef01");
    const storage = window.sessionStorage;
    storage.clear();
    expect(tokenFromLocation(window.location, storage)).toBe("deadbeef01");
    expect(window.location.hash).toBe("");
    expect(tokenFromLocation(window.location, storage)).toBe("deadbeef01");
  });
});
