"use strict";
// Toggles full screen twice through the bridge and reports, as project names, the answers and
// whether the page's view filled the screen and then came back.
const report = (text) => window.mirandel.api.create_project(text);
const size = () => `${window.innerWidth}x${window.innerHeight}`;
const screenSize = () => `${window.screen.width}x${window.screen.height}`;

function waitFor(test) {
  const until = Date.now() + 15000;
  return new Promise((resolve) => {
    const tick = () => {
      if (test()) resolve(true);
      else if (Date.now() > until) resolve(false);
      else setTimeout(tick, 100);
    };
    tick();
  });
}

(async () => {
  await window.mirandel.api.initialize();
  const before = size();
  const first = await window.mirandel.api.toggle_fullscreen();
  await report("切换一：" + (first.ok && first.message === "" ? "成功" : JSON.stringify(first)));
  const filled = await waitFor(() => size() === screenSize());
  await report(`全屏：${filled ? "铺满" : "未铺满"} ${size()} 屏幕 ${screenSize()}`);
  const second = await window.mirandel.api.toggle_fullscreen();
  await report("切换二：" + (second.ok && second.message === "" ? "成功" : JSON.stringify(second)));
  const restored = await waitFor(() => size() === before);
  await report(`还原：${restored ? "已还原" : "未还原"} ${size()}`);
})();
