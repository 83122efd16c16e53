"use strict";
// Drives the docked browser through the bridge; what only the page sees (its own width, the
// close event) is reported back as project names. The pauses give the panel time to load
// each page, and the test time to look at the window.
const api = window.mirandel.api;
const report = (text) => api.create_project(text);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(check, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return true;
    await sleep(50);
  }
  return check();
}

(async () => {
  await api.initialize();
  const wide = window.innerWidth;
  let closedEvents = 0;
  window.addEventListener("mirandel-browser-closed", () => closedEvents++);

  const opened = await api.open_in_app_browser("__SITE__/article.html", { x: 0, y: 0, width: 10, height: 10 });
  await report("打开：" + opened.message);
  const narrowed = await until(() => window.innerWidth < wide, 15000);
  await report("变窄：" + (narrowed ? "是" : "否"));
  await sleep(6000);

  // A redirect, and a page's own script, each lead to a loopback port no test listed.
  await api.open_in_app_browser("__SITE__/redirect");
  await sleep(3000);
  await api.open_in_app_browser("__SITE__/leave.html");
  await sleep(3000);
  const docked = await api.sync_app_browser(null);
  await report("停靠：" + docked.mode);

  const closed = await api.close_app_browser();
  await report("关闭：" + closed.message);
  await report("事件：" + ((await until(() => closedEvents === 1, 10000)) ? "收到" : "没有"));
  await report("恢复：" + ((await until(() => window.innerWidth === wide, 10000)) ? "是" : "否"));

  // Docked again, the person closes the panel with its own button.
  await api.open_in_app_browser("__SITE__/article.html");
  await until(() => window.innerWidth < wide, 15000);
  await report("再次打开");
  await report("按钮关闭：" + ((await until(() => closedEvents === 2, 60000)) ? "收到" : "没有"));
  await report("按钮关闭后：" + (await api.sync_app_browser(null)).mode);
})();
