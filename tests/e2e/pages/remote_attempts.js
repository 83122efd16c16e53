"use strict";
const REMOTE = "__REMOTE__";
const FILE_PAGE = "__FILE_PAGE__";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

(async () => {
  await window.mirandel.api.initialize();

  const frame = document.createElement("iframe");
  frame.src = REMOTE + "/remote.html?via=iframe";
  document.body.append(frame);

  window.open(REMOTE + "/remote.html?via=window", "_blank");

  const link = document.createElement("a");
  link.href = REMOTE + "/remote.html?via=link";
  link.textContent = "remote";
  document.body.append(link);
  link.click();
  await sleep(1500);

  location.href = REMOTE + "/remote.html?via=navigation";
  await sleep(1500);

  // The same page from a file: no way in either.
  const fileFrame = document.createElement("iframe");
  fileFrame.src = FILE_PAGE + "?via=file-iframe";
  document.body.append(fileFrame);
  window.open(FILE_PAGE + "?via=file-window", "_blank");
  location.href = FILE_PAGE + "?via=file-navigation";
  await sleep(1500);

  // Still here: the closing call shows that the view never left this page.
  await window.mirandel.api.initialize();
})();
