"use strict";
// A file the page makes (as an exported reference list is made) handed over as a download,
// after one a page could not make itself: a file of the page's folder.
(async () => {
  const refused = document.createElement("a");
  refused.href = "page.js";
  refused.download = "page.js";
  document.body.appendChild(refused);
  refused.click();
  const url = URL.createObjectURL(new Blob(["@article{key,\n  title = {参考文献}\n}\n"], { type: "application/x-bibtex" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = "refs.bib";
  document.body.appendChild(link);
  link.click();
  await window.mirandel.api.initialize();
})();
