// The mind map arrives flat (each node names its parent, array order is sibling order); the
// view needs it as an outline and needs to know which nodes a move may target.

import type { MapNode } from "../../api/records";

export interface OutlineRow {
  node: MapNode;
  depth: number;
}

// A node whose parent is missing is shown as a root, so nothing stored ever disappears.
export function outline(nodes: MapNode[]): OutlineRow[] {
  const ids = new Set(nodes.map((n) => n.id));
  const children = new Map<string, MapNode[]>();
  const roots: MapNode[] = [];
  for (const node of nodes) {
    const parent = node.parent_id && ids.has(node.parent_id) && node.parent_id !== node.id ? node.parent_id : "";
    if (!parent) roots.push(node);
    else {
      const bucket = children.get(parent);
      if (bucket) bucket.push(node);
      else children.set(parent, [node]);
    }
  }
  const rows: OutlineRow[] = [];
  const seen = new Set<string>();
  const walk = (node: MapNode, depth: number) => {
    if (seen.has(node.id)) return; // a damaged map with a cycle is drawn once
    seen.add(node.id);
    rows.push({ node, depth });
    for (const child of children.get(node.id) ?? []) walk(child, depth + 1);
  };
  for (const root of roots) walk(root, 0);
  // Nodes only reachable through a cycle still get a row.
  for (const node of nodes) if (!seen.has(node.id)) walk(node, 0);
  return rows;
}

export function descendants(nodes: MapNode[], id: string): Set<string> {
  const found = new Set<string>([id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const node of nodes) {
      if (node.parent_id && found.has(node.parent_id) && !found.has(node.id)) {
        found.add(node.id);
        grew = true;
      }
    }
  }
  return found;
}

// Where a node may be moved: any node that is not itself or below it.
export function moveTargets(nodes: MapNode[], id: string): MapNode[] {
  const blocked = descendants(nodes, id);
  return nodes.filter((n) => !blocked.has(n.id));
}
