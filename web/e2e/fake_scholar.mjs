// A stand-in for the scholarly services the native side asks (Crossref, OpenAlex, arXiv,
// PubMed, Semantic Scholar), on 127.0.0.1 with a free port. Each answers in its own wire
// format with a few canned papers, so the page can be driven end to end without a network.
//
// Keywords steer it: one containing "nothing" finds no paper anywhere; one containing "slow"
// answers after SLOW_MS (long enough to press the cancel button, well inside the providers'
// time-outs). One record per source list is hostile: markup in its title, abstract and
// authors that must reach the page as plain text and never run. `setOffline(true)` makes every
// service answer 503 until it is set back, as when the network is down.
import { createServer } from "node:http";

export const SLOW_MS = 3000;

// Markup that survives the native text cleaning as literal text: the services send it
// entity-encoded, so tag stripping leaves it and entity decoding brings it back.
const enc = (text) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
export const HOSTILE_TITLE = "<img src=x onerror=alert(1)>";
export const HOSTILE_ABSTRACT =
  'Payload <script>alert(2)</script> and <a href="javascript:alert(3)">a link</a> and [md](javascript:alert(4)) end.';
export const HOSTILE_AUTHOR = "Mallory <b onmouseover=alert(5)>Evil</b>";

// The catalogue: the neutral form of every paper the fake knows.
const PAPERS = [
  {
    id: "S2-deep",
    doi: "10.5555/mir.deep.2021",
    title: "Deep learning for protein structure prediction",
    authors: ["Lin Wei", "Ada Carter"],
    venue: "Journal of Computational Biology",
    year: 2021,
    abstract: "We show that deep networks predict protein structures with high accuracy.",
  },
  {
    id: "S2-graph",
    doi: "10.5555/mir.graph.2019",
    title: "Graph neural networks in chemistry",
    authors: ["Zhang Min", "Pat Rivera"],
    venue: "Chemical Reviews",
    year: 2019,
    abstract: "A survey of graph neural networks for molecules and reactions.",
  },
  {
    id: "S2-attn",
    doi: "10.5555/mir.attn.2017",
    title: "Attention mechanisms for sequence modelling",
    authors: ["Omar Haddad"],
    venue: "Neural Computation",
    year: 2017,
    abstract: "Attention replaces recurrence in sequence transduction models.",
  },
  {
    id: "S2-hostile",
    doi: "10.5555/mir.hostile",
    title: HOSTILE_TITLE,
    authors: [HOSTILE_AUTHOR],
    venue: "Journal of Hostile Inputs",
    year: 2020,
    abstract: HOSTILE_ABSTRACT,
  },
];

// Relations: what each paper cites, what cites it, and what resembles it.
const RELATED = {
  references: [
    { id: "S2-ref-1", doi: "10.5555/mir.ref.1", title: "Foundations of neural computation", authors: ["Ruth Klein"], venue: "Cognitive Science", year: 2012, abstract: "Early neural models." },
    { id: "S2-ref-2", doi: "", title: "Protein folding landscapes", authors: ["Ken Ito"], venue: "Biophysics", year: 2015, abstract: "Energy landscapes." },
  ],
  citations: [
    { id: "S2-cit-1", doi: "10.5555/mir.cit.1", title: "Structure prediction at scale", authors: ["Mia Svensson"], venue: "Bioinformatics", year: 2023, abstract: "Scaling up." },
    { id: "S2-cit-2", doi: "10.5555/mir.cit.2", title: "<svg onload=alert(6)>", authors: ["Eve"], venue: "Hostile Letters", year: 2024, abstract: "x" },
  ],
  recommended: [
    { id: "S2-rec-1", doi: "10.5555/mir.rec.1", title: "Contact maps from sequence", authors: ["Ivan Petrov"], venue: "PLOS", year: 2020, abstract: "Contacts." },
    { id: "S2-rec-2", doi: "10.5555/mir.rec.2", title: "Equivariant networks for molecules", authors: ["Sara Lund"], venue: "ICML", year: 2022, abstract: "Symmetry." },
  ],
};

const byDoi = new Map(PAPERS.map((paper) => [paper.doi.toLowerCase(), paper]));
const byId = new Map(PAPERS.map((paper) => [paper.id, paper]));

function crossrefItem(paper) {
  return {
    DOI: paper.doi,
    title: [enc(paper.title)],
    author: paper.authors.map((name) => ({ name: enc(name) })),
    "container-title": [paper.venue],
    issued: { "date-parts": [[paper.year, 1, 1]] },
    abstract: `<jats:p>${enc(paper.abstract)}</jats:p>`,
  };
}

function openalexWork(paper, resolver) {
  const words = {};
  enc(paper.abstract)
    .split(" ")
    .forEach((word, position) => (words[word] ??= []).push(position));
  return {
    id: `https://openalex.org/${paper.id}`,
    // OpenAlex writes DOIs as resolver links; the resolver is this fake's host (MIRANDEL_DOI_URL).
    doi: `${resolver}/${paper.doi}`,
    title: enc(paper.title),
    publication_year: paper.year,
    primary_location: { source: { display_name: paper.venue } },
    authorships: paper.authors.map((name) => ({ author: { display_name: enc(name) } })),
    abstract_inverted_index: words,
  };
}

function semanticPaper(paper) {
  return {
    paperId: paper.id,
    externalIds: paper.doi ? { DOI: paper.doi } : {},
    url: `https://www.semanticscholar.org/paper/${paper.id}`,
    title: enc(paper.title),
    venue: paper.venue,
    year: paper.year,
    abstract: enc(paper.abstract),
    authors: paper.authors.map((name, index) => ({ authorId: String(index), name: enc(name) })),
  };
}

const xml = (text) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

function arxivFeed(papers) {
  const entries = papers
    .map(
      (paper, index) => `  <entry>
    <id>http://arxiv.org/abs/2101.0000${index}v1</id>
    <published>${paper.year}-01-01T00:00:00Z</published>
    <title>${xml(enc(paper.title))}</title>
    <summary>${xml(enc(paper.abstract))}</summary>
${paper.authors.map((name) => `    <author><name>${xml(enc(name))}</name></author>`).join("\n")}
    <link href="http://arxiv.org/abs/2101.0000${index}v1" rel="alternate" type="text/html"/>
  </entry>`,
    )
    .join("\n");
  return `<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title type="html">ArXiv Query</title>
${entries}
</feed>
`;
}

const pmid = (index) => String(39000001 + index);

function pubmedSummary(papers) {
  const result = { uids: papers.map((_, index) => pmid(index)) };
  papers.forEach((paper, index) => {
    result[pmid(index)] = {
      uid: pmid(index),
      pubdate: `${paper.year} Mar 3`,
      source: paper.venue,
      fulljournalname: paper.venue,
      authors: paper.authors.map((name) => ({ name: enc(name), authtype: "Author" })),
      title: enc(paper.title),
    };
  });
  return { header: { type: "esummary" }, result };
}

function pubmedAbstracts(papers) {
  const articles = papers
    .map(
      (paper, index) => `  <PubmedArticle><MedlineCitation><PMID Version="1">${pmid(index)}</PMID>
    <Article><Abstract><AbstractText>${xml(paper.abstract)}</AbstractText></Abstract></Article>
  </MedlineCitation></PubmedArticle>`,
    )
    .join("\n");
  return `<?xml version="1.0" ?>\n<PubmedArticleSet>\n${articles}\n</PubmedArticleSet>\n`;
}

function papersFor(keyword) {
  const text = String(keyword ?? "").toLowerCase();
  if (text.includes("nothing")) return [];
  return PAPERS;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function startFakeScholar() {
  const requests = [];
  let resolver = "https://127.0.0.1";
  let offline = false;
  const server = createServer(async (request, response) => {
    const address = new URL(request.url, "http://127.0.0.1");
    const path = address.pathname;
    const query = address.searchParams;
    requests.push(`${request.method} ${request.url}`);
    const send = (status, body, type = "application/json") => {
      if (response.destroyed) return;
      const text = typeof body === "string" ? body : JSON.stringify(body);
      response.writeHead(status, { "Content-Type": `${type}; charset=utf-8` });
      response.end(text);
    };
    const keyword =
      query.get("query.bibliographic") ?? query.get("search") ?? query.get("term") ?? query.get("query") ??
      (query.get("search_query") ?? "").replace(/^all:/, "");
    if (offline) return send(503, "Service Unavailable", "text/plain");
    if (/slow/i.test(keyword)) await sleep(SLOW_MS);

    // Crossref: search and single-work lookup.
    if (path === "/works" && query.has("query.bibliographic")) {
      return send(200, { status: "ok", message: { items: papersFor(keyword).map(crossrefItem) } });
    }
    if (path.startsWith("/works/")) {
      const doi = decodeURIComponent(path.slice("/works/".length)).toLowerCase();
      const paper = byDoi.get(doi);
      return paper ? send(200, { status: "ok", message: crossrefItem(paper) }) : send(404, "Resource not found.", "text/plain");
    }
    // OpenAlex.
    if (path === "/works") {
      return send(200, { meta: {}, results: papersFor(keyword).map((paper) => openalexWork(paper, resolver)) });
    }
    // arXiv.
    if (path === "/api/query") {
      return send(200, arxivFeed(papersFor(keyword)), "application/atom+xml");
    }
    // PubMed: find ids, summaries, abstracts.
    if (path === "/entrez/eutils/esearch.fcgi") {
      const ids = papersFor(keyword).map((_, index) => pmid(index));
      return send(200, { esearchresult: { count: String(ids.length), idlist: ids } });
    }
    if (path === "/entrez/eutils/esummary.fcgi") return send(200, pubmedSummary(PAPERS));
    if (path === "/entrez/eutils/efetch.fcgi") return send(200, pubmedAbstracts(PAPERS), "text/xml");

    // Semantic Scholar: search, paper details by DOI, references, citations, recommendations.
    if (path === "/graph/v1/paper/search") {
      return send(200, { total: 4, offset: 0, data: papersFor(keyword).map(semanticPaper) });
    }
    let match = /^\/graph\/v1\/paper\/DOI:(.+)$/.exec(path);
    if (match) {
      const paper = byDoi.get(decodeURIComponent(match[1]).toLowerCase());
      if (!paper) return send(404, { error: "Paper not found" });
      return send(200, { ...semanticPaper(paper), citationCount: 42, referenceCount: 17 });
    }
    match = /^\/graph\/v1\/paper\/([^/]+)\/(references|citations)$/.exec(path);
    if (match && byId.has(match[1])) {
      const [field, list] = match[2] === "references" ? ["citedPaper", RELATED.references] : ["citingPaper", RELATED.citations];
      return send(200, { offset: 0, data: list.map((paper) => ({ [field]: semanticPaper(paper) })) });
    }
    match = /^\/recommendations\/v1\/papers\/forpaper\/([^/]+)$/.exec(path);
    if (match && byId.has(match[1])) {
      return send(200, { recommendedPapers: RELATED.recommended.map(semanticPaper) });
    }
    send(404, { error: "unknown path" });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  const env = {
    MIRANDEL_CROSSREF_URL: url,
    MIRANDEL_OPENALEX_URL: url,
    MIRANDEL_ARXIV_URL: url,
    MIRANDEL_PUBMED_URL: url,
    MIRANDEL_SEMANTICSCHOLAR_URL: url,
    MIRANDEL_PUBMED_SITE_URL: url,
    MIRANDEL_DOI_URL: url,
  };
  const close = () =>
    new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    });
  const setOffline = (value) => (offline = value);
  return { url, env, requests, papers: PAPERS, setOffline, close };
}
