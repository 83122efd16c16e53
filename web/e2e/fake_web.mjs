// A stand-in for public web pages, on 127.0.0.1 with a free port: an article with page chrome
// and hostile markup around it, for the web clip journeys. The program reaches it only because
// the journey lists its origin in MIRANDEL_TEST_LOOPBACK_ORIGINS.
import { createServer } from "node:http";

export const ARTICLE_TEXT = "光合作用把光能转化为化学能，发生在叶绿体中，分为光反应和暗反应两个阶段。";

const ARTICLE_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>光合作用入门</title>
<script>window.parent.__clipScriptRan = true;</script></head>
<body><nav>网站导航 首页 登录</nav>
<article><h1>光合作用</h1><p>${ARTICLE_TEXT}</p>
<ul><li>光反应：在类囊体膜上进行</li><li>暗反应：在叶绿体基质中进行</li></ul>
<p>&lt;img src=x onerror="window.__clipInjected=true"&gt; 这段文字显示为普通文本。</p></article>
<footer>版权所有</footer></body></html>`;

export async function startFakeWeb() {
  const requests = [];
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    requests.push({ path, headers: request.headers });
    if (path === "/article") {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      return response.end(ARTICLE_PAGE);
    }
    if (path === "/paper.pdf") {
      response.writeHead(200, { "Content-Type": "application/pdf" });
      return response.end("%PDF-1.4");
    }
    response.writeHead(404, { "Content-Type": "text/plain" });
    response.end("not found");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  const close = () =>
    new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    });
  return { url, env: { MIRANDEL_TEST_LOOPBACK_ORIGINS: url }, requests, close };
}
