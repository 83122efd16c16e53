"use strict";
// Observations are reported back as project names, as in calls.html.
const report = (text) => window.mirandel.api.create_project(text);
const outcome = (promise) => promise.then((answer) => "送达 " + JSON.stringify(answer).slice(0, 80),
                                          (error) => error.message);
// A message posted as it is, past window.mirandel's own JSON.stringify.
let rawId = 1e9;
const raw = (message) => new Promise((resolve) => {
  const id = ++rawId;
  const listener = (event) => {
    if (!event.detail || event.detail.id !== id) return;
    window.removeEventListener("mirandel:answer", listener);
    resolve(event.detail.ok ? "送达" : event.detail.text);
  };
  window.addEventListener("mirandel:answer", listener);
  window.dispatchEvent(new CustomEvent("mirandel:call", { detail: { id, message } }));
});
const nested = (levels) => {
  let value = "底";
  for (let i = 0; i < levels; i++) value = [value];
  return value;
};

(async () => {
  await window.mirandel.api.initialize();
  const checks = [
    ["格式", raw("not a call")],
    ["过大", outcome(window.mirandel.call("create_project", "x".repeat(17 * 1024 * 1024)))],
    ["过深", outcome(window.mirandel.call("create_project", nested(300)))],
    ["极深", raw('{"method":"create_project","args":' + "[".repeat(200000) + "]".repeat(200000) + "}")],
  ];
  for (const [label, check] of checks) await report(label + "：" + (await check));
  await window.mirandel.api.initialize();
})();
