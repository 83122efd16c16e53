"use strict";
// Full-text fetches one after another as the reading view makes them; the test reads the
// answers off the call trace.
const site = "__SITE__";

(async () => {
  await window.mirandel.api.initialize();
  await window.mirandel.api.fetch_paper_fulltext(site + "/article/landing", "10.1000/e2e.open");
  await window.mirandel.api.fetch_paper_fulltext(site + "/article/wall", "");
  // Right after a page with text, so that reading what the view still shows would be seen.
  await window.mirandel.api.fetch_paper_fulltext(site + "/article/html", "");
  await window.mirandel.api.fetch_paper_fulltext(site + "/article/to-loopback", "");
  await window.mirandel.api.fetch_paper_fulltext(site + "/article/to-private", "");
  await window.mirandel.api.initialize();
})();
