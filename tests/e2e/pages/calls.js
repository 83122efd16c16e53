"use strict";
// Observations the test cannot see in the call trace are reported back as project names.
const report = (text) => window.mirandel.api.create_project(text);

(async () => {
  await window.mirandel.api.initialize();
  await window.mirandel.api.create_project("端到端项目");

  let refusal = "未被拒绝";
  try {
    await window.mirandel.call("get_projects");
  } catch (error) {
    refusal = error.message;
  }
  await report("拒绝：" + refusal);

  // Concurrent calls each settle their own Promise with their own answer.
  const names = ["并发一", "并发二", "并发三", "并发四", "并发五"];
  const answers = await Promise.all(names.map((name) => window.mirandel.api.create_project(name)));
  const matched = answers.every((answer, i) =>
    answer.ok && answer.message === "项目已创建" && answer.projects.some((p) => p.name === names[i]));
  await report("并发：" + (matched ? "一致" : "错乱"));

  // Modules load from the page's own scheme, also on demand.
  const loaded = await import("./module.js").then((module) => module.value, (error) => "失败 " + error.message);
  await report("模块：" + loaded);

  await window.mirandel.api.initialize();
})();
