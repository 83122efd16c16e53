/// <reference types="node" />
// The typed page API against the native method table, and what its functions send.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { bridgeState, useFilePicker, useTransport, type Envelope, type Transport } from "../src/api/bridge";
import { api, METHODS, type MethodName } from "../src/api/methods";

// The driver built beside the page; ctest names it, a run by hand finds it in build/.
const givenCli = process.env.MIRANDEL_CLI;
const cli = givenCli || path.resolve(__dirname, "../../build/mirandel-cli");
const mustCheck = Boolean(givenCli) || process.env.CI === "true";

describe("the native method table", () => {
  const absent = !mustCheck && !existsSync(cli);
  it.skipIf(absent)("lists exactly the methods and argument counts of METHODS, in order", () => {
    const listed = execFileSync(cli, ["methods", "--arity"], { encoding: "utf8" })
      .trim()
      .split("\n")
      .map((line) => {
        const [name, count] = line.trim().split(/\s+/);
        return [name, Number(count)];
      });
    expect(Object.entries(METHODS)).toEqual(listed);
  });
});

interface Sent {
  method: string;
  args: unknown[];
  dialog: unknown;
}

function recordingTransport(answer: Envelope = { ok: true }): Sent[] {
  const sent: Sent[] = [];
  useTransport({
    kind: "serve",
    call: async (method, args, dialog) => {
      sent.push({ method, args, dialog });
      return answer;
    },
    upload: async (file: File) => "/up/" + file.name,
    listen: () => undefined,
  } satisfies Transport);
  return sent;
}

beforeEach(() => {
  bridgeState.notices.splice(0);
  useFilePicker(async () => null);
});

describe("typed functions", () => {
  it("send their own method's name", async () => {
    const sent = recordingTransport();
    const names = Object.keys(METHODS) as MethodName[];
    for (const name of names) await (api[name] as () => Promise<Envelope>)();
    expect(sent.map((s) => s.method)).toEqual(names);
  });

  const PAPER = { title: "Graphene", doi: "10.1/x" };
  it.each([
    ["a workspace change", () => api.rename_course("p", "c", "新名称"), ["p", "c", "新名称"]],
    ["trailing optional ones left out", () => api.add_course_note("p", "c", "题", "文"), ["p", "c", "题", "文"]],
    ["explicit nulls kept", () => api.move_file_to_folder("p", "c", "f", null), ["p", "c", "f", null]],
    ["a paper and a number", () => api.get_paper_relations(PAPER, 8), [PAPER, 8]],
    [
      "the streamed chat's positions",
      () => api.course_ai_chat_stream.quiet("p", "c", "问题", null, null, "selected", ["note:n1"], "r1"),
      ["p", "c", "问题", null, null, "selected", ["note:n1"], "r1"],
    ],
  ] as [string, () => Promise<Envelope>, unknown[]][])("pass %s in order, adding none", async (_name, call, args) => {
    const sent = recordingTransport();
    await call();
    expect(sent.map((s) => s.args)).toEqual([args]);
  });

  it("show a failed answer once, unless called quietly", async () => {
    recordingTransport({ ok: false, message: "项目名称不能为空" });
    const shown = await api.create_project("");
    const quiet = await api.create_project.quiet("");
    expect([shown.ok, quiet.ok]).toEqual([false, false]);
    expect(bridgeState.notices.map((n) => [n.kind, n.text])).toEqual([["error", "项目名称不能为空"]]);
  });
});

describe("file dialogs in a plain browser", () => {
  it.each([
    ["uploads the picked files and answers with their paths", ["a.pdf", "b.docx"], ["/up/a.pdf", "/up/b.docx"]],
    ["answers a cancelled pick as a cancelled dialog", null, null],
  ])("%s", async (_name, picked, expected) => {
    const sent = recordingTransport();
    const asked: unknown[] = [];
    useFilePicker(async (options) => {
      asked.push(options);
      return picked ? picked.map((name) => new File(["x"], name)) : null;
    });
    await api.add_course_files("p", "c");
    await api.select_chat_attachments.quiet();
    await api.create_project("no dialog");
    expect(sent.map((s) => s.dialog)).toEqual([expected, expected, undefined]);
    // Course files keep the desktop dialog's filter of study materials.
    expect(asked).toEqual([{ multiple: true, accept: ".pdf,.ppt,.pptx,.doc,.docx,.txt,.md,.png,.jpg,.jpeg" }, { multiple: true }]);
  });
});
