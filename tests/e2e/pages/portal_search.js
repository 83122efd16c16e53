"use strict";
// Searches one after another as a person would; the test reads the answers off the call trace.
const searches = [
  ["图神经网络", "korvane"],
  ["知识图谱", "korvane"],
  ["迁移学习", "auto"],
  ["无结果的题目", "korvane"],
  ["单篇无标题", "korvane"],
  ["多篇无标题", "korvane"],
  ["对抗网络", "korvane"],
  ["强化学习", "korvane"],
  ["需要登录", "auto"],
  ["断网", "auto"],
];

(async () => {
  await window.mirandel.api.initialize();
  for (const [keyword, source] of searches) {
    await window.mirandel.api.search(keyword, 10, "relevance", source);
  }
  await window.mirandel.api.initialize();
})();
