// Building what the research-session store keeps from the page's state, and reading it back.
import type { Paper, ResearchSession, SessionFilters } from "../../api/records";
import { paperIdentity } from "../../lib/paperKeys";
import { clampCount, type RelationSnapshot, type SearchRequest } from "../../state/lastSearch";

export function filtersOf(request: SearchRequest): SessionFilters {
  return { source: request.source, sort: request.sort, result_count: request.count };
}

// A saved search's request, with the defaults where the stored filters lack a value.
export function requestFrom(query: unknown, filters: unknown): SearchRequest {
  const f = (filters && typeof filters === "object" ? filters : {}) as SessionFilters;
  return {
    keyword: typeof query === "string" ? query : "",
    source: typeof f.source === "string" && f.source ? f.source : "auto",
    sort: f.sort === "published" ? "published" : "relevance",
    count: clampCount(f.result_count ?? 10),
  };
}

// The store keeps at most 20000 characters of the graph and drops what does not fit, so
// papers go in without their abstracts' tails and the node and edge lists come first.
export function compactRelations(snapshot: RelationSnapshot | null): Record<string, unknown> | null {
  if (!snapshot || !Array.isArray(snapshot.nodes) || snapshot.nodes.length === 0) return null;
  const slim = (paper: unknown): Paper => {
    const p = (paper && typeof paper === "object" ? paper : {}) as Paper;
    return {
      title: p.title ?? "",
      doi: p.doi ?? "",
      authors: p.authors ?? "",
      journal: p.journal ?? "",
      year: p.year ?? "",
      detail_url: p.detail_url ?? "",
      abstract: String(p.abstract ?? "").slice(0, 200),
    };
  };
  const nodes = (snapshot.nodes as { id?: unknown; kind?: unknown; paper?: unknown }[]).map((n) => ({
    id: n.id,
    kind: n.kind,
    paper: slim(n.paper),
  }));
  return {
    nodes,
    edges: snapshot.edges,
    citation_count: snapshot.citation_count ?? null,
    reference_count: snapshot.reference_count ?? null,
    similar: Array.isArray(snapshot.similar) ? snapshot.similar.map(slim) : [],
  };
}

export function relationsOf(session: ResearchSession | null): RelationSnapshot | null {
  const value = session?.relations;
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const snapshot = value as RelationSnapshot;
  return Array.isArray(snapshot.nodes) && snapshot.nodes.length ? snapshot : null;
}

export function identities(papers: Paper[]): string[] {
  const keys: string[] = [];
  for (const paper of papers) {
    const key = paperIdentity(paper);
    if (key && !keys.includes(key)) keys.push(key);
  }
  return keys;
}
