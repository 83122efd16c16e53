// A stand-in for the AI service the native side asks, on 127.0.0.1 with a free port. It answers
// from the course material it is sent: the first source block of the context is named and
// cited, so the page's citation chips can be checked end to end.
//
// Like the real service it holds a secret, which `prepare` writes into the program's data folder
// before the program starts: the fake proves it to a health check with a nonce and refuses
// every other request without it.
//
// Web text becomes a note titled after the page and `card_count` cards plus two more (which the
// program must leave out); a document becomes a two-course study plan that names the file.
//
// A question containing "慢" streams slowly (SLOW_PIECES pieces, SLOW_PAUSE_MS apart), long
// enough to press the stop button.
//
// Sorting course files into folders follows `classifyRules`, which a journey fills with
// [word, folder] pairs: a file goes to the folder of the first word its name or text contains;
// a file no rule matches stays unsorted.
import { createHmac, randomBytes } from "node:crypto";
import { mkdir, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { join } from "node:path";

export const PIECE_PAUSE_MS = 40;
export const SLOW_PAUSE_MS = 400;
export const SLOW_PIECES = 60;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// "[S1] 类型：note；标题：调度算法；位置：…" opens each block of the context.
function firstSource(context) {
  const match = /\[(S\d+)\][^\n]*?标题：([^；\n]*)/.exec(String(context ?? ""));
  return match ? { id: match[1], title: match[2] } : null;
}

export function answerFor(body) {
  const source = firstSource(body.course_context);
  if (!source) return "课程资料里没有找到相关内容。";
  return `根据《${source.title}》，**时间片轮转**让每个进程轮流使用处理器 [${source.id}]。`;
}

export const EXPANSION = {
  intent: "查找用深度网络预测蛋白质结构的研究",
  keywords_zh: ["蛋白质结构", "深度学习"],
  keywords_en: ["protein", "structure", "deep"],
  explanation: "从蛋白质结构预测与图网络两个方向扩展。",
};

export function expansionFor(body) {
  const query = String(body.query ?? "");
  return { ...EXPANSION, queries: [query, "protein structure prediction", "graph neural networks"], ai_used: true, fallback: false };
}

export function summaryFor(paper) {
  return {
    title: paper.title,
    summary: `**${paper.title}** 的核心贡献：${paper.abstract}`,
    key_points: [`研究对象：${paper.title}`, "方法：深度网络"],
    keywords: ["深度学习", paper.year],
    method: "基于公开数据集的实验。",
    limitations: "摘要未说明样本规模。",
  };
}

const titlesOf = (body) => (Array.isArray(body.papers) ? body.papers.map((p) => String(p?.title ?? "")) : []);

export function reviewFor(body) {
  const titles = titlesOf(body);
  const focus = String(body.focus ?? "");
  return {
    title: "文献综述初稿",
    review: `# 文献综述初稿${focus ? `：${focus}` : ""}\n\n共 ${titles.length} 篇论文。\n\n${titles.map((t) => `- 《${t}》`).join("\n")}\n`,
    themes: ["结构预测", "图网络"],
  };
}

export function comparisonFor(body) {
  const papers = Array.isArray(body.papers) ? body.papers : [];
  return {
    summary: `比较了 ${papers.length} 篇论文。${body.question ? `问题：${body.question}` : ""}`,
    dimensions: ["方法", "结论"],
    rows: papers.map((p) => ({
      paper_id: p.paper_id,
      title: p.title,
      year: p.year,
      journal: p.journal,
      method: `《${p.title}》的方法`,
      findings: p.abstract,
    })),
    common_keywords: ["深度学习"],
    differences: papers.map((p) => ({ paper_id: p.paper_id, title: p.title, distinct_keywords: [`独有：${p.year}`] })),
  };
}

// Splits into pieces of a few characters, as a model streams.
function pieces(text, size) {
  const chars = [...text];
  const out = [];
  for (let i = 0; i < chars.length; i += size) out.push(chars.slice(i, i + size).join(""));
  return out;
}

async function readJson(request) {
  let raw = "";
  for await (const chunk of request) raw += chunk;
  try {
    return JSON.parse(raw || "{}");
  } catch {
    return {};
  }
}

// The learning aids, answered from the sources sent. Card drafts go round the sources (the
// first card of each names it) and add one that names a source never sent. Classification
// puts each source in a category of its kind, with a summary in Markdown and hostile HTML in
// the evidence, so the page's sanitising shows. The detailed map hangs two points under every
// source.
export const CLASSIFIER = "假 AI 分类器";
export const HOSTILE_EVIDENCE = '<img src=x onerror="window.__hostile=1">';
const KIND_TITLES = { file: "课程文件", paper: "论文要点", note: "笔记要点" };

function cardDrafts(body) {
  const sources = Array.isArray(body.sources) ? body.sources : [];
  const count = Number(body.count) || 10;
  const cards = [];
  for (let i = 0; i < count - 1 && sources.length; i++) {
    const source = sources[i % sources.length];
    cards.push({
      front: `《${source.title}》第 ${i + 1} 问？`,
      back: String(source.excerpt ?? "").slice(0, 40) || "见课程资料",
      source_id: source.id,
    });
  }
  cards.push({ front: "课程之外的问题？", back: "没有出处", source_id: "S99" });
  return { data: { cards, request_id: body.request_id ?? "" }, meta: {} };
}

function classify(body) {
  const categories = [];
  for (const source of Array.isArray(body.sources) ? body.sources : []) {
    const title = KIND_TITLES[source.source_type] ?? "其他资料";
    let category = categories.find((c) => c.title === title);
    if (!category) categories.push((category = { title, description: `来自${title}`, items: [] }));
    category.items.push({
      title: source.title,
      summary: `**要点**：${String(source.text ?? "").slice(0, 30)}`,
      evidence: `${String(source.text ?? "").slice(0, 20)} ${HOSTILE_EVIDENCE}`,
    });
  }
  return { data: { categories }, meta: { provider: CLASSIFIER } };
}

function detailedMap(body) {
  const course = String(body.course_name ?? "课程");
  const sources = Array.isArray(body.sources) ? body.sources : [];
  const children = sources.map((source) => ({
    title: source.title,
    children: [
      { title: "定义", children: [] },
      { title: "例子", children: [{ title: String(source.text ?? "").slice(0, 24), children: [] }] },
    ],
  }));
  const markdown = [`# ${course}`, ...sources.map((s) => `## ${s.title}\n### 定义\n### 例子`)].join("\n");
  return { data: { title: `${course} · 详细思维导图`, root: { title: course, children }, markdown }, meta: {} };
}

const AID_PATHS = {
  "/api/v1/chat/flashcards": cardDrafts,
  "/api/v1/knowledge/classify": classify,
  "/api/v1/knowledge/detailed-map": detailedMap,
};

// The model settings as the service keeps them: the key is answered masked, and a save whose
// key is empty or still the masked form keeps the stored key.
const mask = (key) => (!key ? "" : key.length < 12 ? "****" : `****${key.slice(-4)}`);

// The blueprint the fake designs for a brief: two courses, one search each.
export function projectBlueprint(brief) {
  const name = String(brief.project_name ?? "项目");
  return {
    title: `${name}学习计划`,
    summary: `**${name}**：从基础到前沿的学习计划。`,
    courses: [
      { name: "图论基础", objective: "掌握图的表示", priority: "高", topics: ["邻接矩阵"] },
      { name: "图神经网络", objective: "理解消息传递", priority: "中", topics: ["GCN"] },
    ],
    search_plan: [
      { query: "graph theory basics", course_name: "图论基础" },
      { query: "graph neural networks", course_name: "图神经网络" },
    ],
    material_plan: { paper_target: 4, flashcards_per_course: 3 },
    tasks: [{ title: "读一篇综述", course_name: "图神经网络" }],
    research_questions: ["消息传递的表达能力有多强？"],
  };
}

export async function startFakeAi() {
  const requests = [];
  const settings = { base_url: "", model: "", api_key: "", temperature: 0.3, timeout_seconds: 50 };
  const publicSettings = () => ({
    ...settings,
    api_key: mask(settings.api_key),
    api_key_set: Boolean(settings.api_key),
    configured: Boolean(settings.base_url && settings.model),
    mode: settings.base_url && settings.model ? "model" : "offline",
  });
  let streamsClosedEarly = 0;
  const classifyRules = [];
  const secret = randomBytes(32).toString("hex");
  const server = createServer(async (request, response) => {
    const address = new URL(request.url, "http://127.0.0.1");
    const path = address.pathname;
    const send = (status, body) => {
      response.writeHead(status, { "Content-Type": "application/json; charset=utf-8" });
      response.end(JSON.stringify(body));
    };
    if (request.method === "GET" && path === "/health") {
      requests.push({ path });
      const nonce = address.searchParams.get("nonce");
      const proof = nonce ? { proof: createHmac("sha256", secret).update(nonce).digest("hex") } : {};
      return send(200, { healthy: true, capabilities: ["knowledge.detailed_map"], ...proof });
    }
    if (request.headers.authorization !== `Bearer ${secret}`) {
      requests.push({ path, unauthorized: true });
      return send(401, { success: false, error: { message: "请求未获授权" } });
    }
    // Query expansion for the AI search: the query itself first (as the native side searches it
    // anyway), then two fixed expressions, with Chinese and English key terms.
    if (request.method === "POST" && path === "/api/v1/papers/expand-query") {
      const body = await readJson(request);
      requests.push({ path, body });
      return send(200, { success: true, data: expansionFor(body), meta: {} });
    }
    if (path === "/api/v1/settings/ai" && (request.method === "GET" || request.method === "PUT")) {
      const body = request.method === "PUT" ? await readJson(request) : null;
      requests.push({ path, method: request.method, body });
      if (body) {
        for (const key of ["base_url", "model", "temperature", "timeout_seconds"]) {
          if (key in body) settings[key] = body[key];
        }
        if (body.api_key && body.api_key !== mask(settings.api_key)) settings.api_key = body.api_key;
      }
      return send(200, { success: true, data: publicSettings(), meta: {} });
    }
    if (request.method === "POST" && path === "/api/v1/settings/ai/test") {
      requests.push({ path });
      const ok = Boolean(settings.base_url && settings.model);
      const message = ok ? `连接成功：模型 ${settings.model} 已回答` : "尚未配置 AI 模型";
      return send(200, { success: true, data: { ok, message }, meta: {} });
    }
    if (request.method === "POST" && path === "/api/v1/chat") {
      const body = await readJson(request);
      requests.push({ path, body });
      return send(200, { success: true, data: { answer: answerFor(body) }, meta: {} });
    }
    if (request.method === "POST" && path === "/api/v1/chat/stream") {
      const body = await readJson(request);
      requests.push({ path, body });
      const slow = String(body.message ?? "").includes("慢");
      response.writeHead(200, { "Content-Type": "text/event-stream; charset=utf-8", "Cache-Control": "no-cache" });
      let closed = false;
      response.on("close", () => {
        if (!response.writableEnded) {
          closed = true;
          streamsClosedEarly++;
        }
      });
      const parts = slow ? Array.from({ length: SLOW_PIECES }, (_, i) => `第${i + 1}段。`) : pieces(answerFor(body), 4);
      for (const part of parts) {
        if (closed) return;
        response.write(`data: ${JSON.stringify({ delta: part })}\n\n`);
        await sleep(slow ? SLOW_PAUSE_MS : PIECE_PAUSE_MS);
      }
      if (!closed) response.end("data: [DONE]\n\n");
      return;
    }
    if (request.method === "POST" && path === "/api/v1/web/process") {
      const body = await readJson(request);
      requests.push({ path, body });
      const count = Number(body.card_count ?? 8) + 2;
      const cards = Array.from({ length: count }, (_, i) => ({ question: `${body.title || "网页"} 问题 ${i + 1}`, answer: `答案 ${i + 1}` }));
      const note = { title: `${body.title || "网页"} 要点`, body: `## 要点\n\n${String(body.text ?? "").slice(0, 60)}` };
      return send(200, { success: true, data: { cards, note }, meta: {} });
    }
    if (request.method === "POST" && path === "/api/v1/document/process") {
      const body = await readJson(request);
      requests.push({ path, body });
      const course = (name, priority) => ({
        name,
        priority,
        priority_reason: "历年常考",
        web_focus: "",
        note: { title: `${name} 讲义`, body: `# ${name}\n\n${String(body.text ?? "").slice(0, 40)}`, priority_tag: "" },
        cards: [{ question: `${name} 的核心是什么？`, answer: "见讲义" }],
      });
      const data = {
        project_name: `${String(body.file_name ?? "资料").replace(/\.[^.]*$/, "")} 学习计划`,
        project_plan: "## 第一周\n\n通读讲义",
        mindmap: "- 总纲\n  - 基础\n  - 提高",
        courses: [course("基础概念", "高"), course("综合应用", "中")],
      };
      return send(200, { success: true, data, meta: { web_searched: Boolean(body.enable_web_search) } });
    }
    if (request.method === "POST" && path === "/api/v1/knowledge/classify-files") {
      const body = await readJson(request);
      requests.push({ path, body });
      const assignments = {};
      for (const file of Array.isArray(body.files) ? body.files : []) {
        const seen = `${file.name ?? ""}\n${file.content ?? ""}`;
        const rule = classifyRules.find(([word]) => seen.includes(word));
        if (rule) assignments[file.file_id] = rule[1];
      }
      return send(200, { success: true, data: { assignments }, meta: {} });
    }
    if (request.method === "POST" && AID_PATHS[path]) {
      const body = await readJson(request);
      requests.push({ path, body });
      return send(200, { success: true, ...AID_PATHS[path](body) });
    }
    // Paper summaries, reviews and comparisons echo what they were sent, markup included, so
    // the page's handling of outside text is checked end to end.
    if (request.method === "POST" && path === "/api/v1/papers/summarize") {
      const body = await readJson(request);
      requests.push({ path, body });
      return send(200, { success: true, data: summaryFor(body), meta: {} });
    }
    if (request.method === "POST" && path === "/api/v1/knowledge/review") {
      const body = await readJson(request);
      requests.push({ path, body });
      return send(200, { success: true, data: reviewFor(body), meta: {} });
    }
    if (request.method === "POST" && path === "/api/v1/knowledge/compare") {
      const body = await readJson(request);
      requests.push({ path, body });
      return send(200, { success: true, data: comparisonFor(body), meta: {} });
    }
    // The project wizard: a blueprint made from the brief, a revision that names its reason.
    if (request.method === "POST" && path === "/api/v1/project/blueprint") {
      const body = await readJson(request);
      requests.push({ path, body });
      return send(200, { success: true, data: projectBlueprint(body), meta: {} });
    }
    if (request.method === "POST" && path === "/api/v1/project/blueprint/revise") {
      const body = await readJson(request);
      requests.push({ path, body });
      const revised = { ...(body.blueprint ?? {}), summary: `已按“${body.reason}”修订。` };
      revised.courses = (revised.courses ?? []).slice(0, 1);
      return send(200, { success: true, data: revised, meta: {} });
    }
    if (request.method === "POST" && path === "/api/v1/project/materials") {
      const body = await readJson(request);
      requests.push({ path, body });
      const courses = (body.courses ?? []).map((course) => ({
        course_name: course.name,
        note_title: `${course.name} · 学习指引`,
        note_body: `先掌握${course.name}的核心概念。`,
        cards: [{ front: `${course.name}研究什么？`, back: "图上的表示学习。", source_scope: "abstract_only" }],
      }));
      return send(200, { success: true, data: { courses, source_scope: "abstract_only" }, meta: {} });
    }
    if (request.method === "POST" && path === "/api/v1/project/learning-statement") {
      const body = await readJson(request);
      requests.push({ path, body });
      const statement = `围绕**${body.brief?.project_name ?? "项目"}**，先读综述再做实验。`;
      return send(200, { success: true, data: { statement, warning: "仅基于论文摘要" }, meta: {} });
    }
    send(404, { success: false, error: { message: "unknown path" } });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  const close = () =>
    new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    });
  // Gives the program's data folder the fake's secret, as the real service would share it.
  const prepare = async (folder) => {
    await mkdir(folder, { recursive: true, mode: 0o700 });
    await writeFile(join(folder, "backend.secret"), secret, { mode: 0o600 });
  };
  return {
    url,
    env: { MIRANDEL_BACKEND_URL: url },
    prepare,
    requests,
    settings,
    classifyRules,
    streamsClosedEarly: () => streamsClosedEarly,
    close,
  };
}
