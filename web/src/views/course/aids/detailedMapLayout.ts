// A detailed mind map laid out left to right as a tidy tree: each depth a column, each leaf a
// row, each parent centred beside its children. The AI service's tree may be of any size, so
// it is cut to a drawable one first.
import type { DetailedMapNode } from "../../../api/methods";

export const MAX_DRAWN_NODES = 400;
export const MAX_DRAWN_DEPTH = 8;
const COLUMN_GAP = 56;
const ROW_GAP = 10;
const MIN_WIDTH = 64;
const MAX_WIDTH = 210;
const PADDING = 22;
const LINE_HEIGHT = 16;
const CHAR_WIDTH = 6.8;

export interface PlacedNode {
  id: string;
  parent: string | null;
  label: string;
  depth: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

// Wide characters (CJK and beyond) take about two units, others about one.
function units(label: string): number {
  let total = 0;
  for (const ch of label) total += ch.charCodeAt(0) > 0x2e80 ? 2 : 1.1;
  return total;
}

export function nodeSize(label: string): { width: number; height: number } {
  const natural = units(label) * CHAR_WIDTH + PADDING;
  const width = Math.max(MIN_WIDTH, Math.min(MAX_WIDTH, natural));
  const lines = Math.max(1, Math.ceil((natural - PADDING) / (width - PADDING)));
  return { width, height: lines * LINE_HEIGHT + 16 };
}

interface Tree {
  id: string;
  label: string;
  depth: number;
  children: Tree[];
}

// The drawable part of the tree, breadth first so every level keeps some of its nodes when
// the map is cut.
function drawable(root: DetailedMapNode, fallbackTitle: string): { tree: Tree; count: number; cut: boolean } {
  const title = (node: DetailedMapNode, fallback: string) =>
    typeof node.title === "string" && node.title.trim() ? node.title.trim() : fallback;
  const tree: Tree = { id: "n0", label: title(root, fallbackTitle), depth: 0, children: [] };
  const queue: [DetailedMapNode, Tree][] = [[root, tree]];
  let count = 1;
  let cut = false;
  while (queue.length) {
    const [source, target] = queue.shift()!;
    const children = Array.isArray(source.children) ? source.children : [];
    for (const child of children) {
      if (typeof child !== "object" || child === null) continue;
      if (count >= MAX_DRAWN_NODES || target.depth + 1 > MAX_DRAWN_DEPTH) {
        cut = true;
        break;
      }
      const node: Tree = { id: `n${count++}`, label: title(child, "未命名节点"), depth: target.depth + 1, children: [] };
      target.children.push(node);
      queue.push([child, node]);
    }
  }
  return { tree, count, cut };
}

export function layoutDetailedMap(root: DetailedMapNode, fallbackTitle: string): { nodes: PlacedNode[]; cut: boolean } {
  const { tree, cut } = drawable(root, fallbackTitle);
  const sizes = new Map<string, { width: number; height: number }>();
  const columnWidth: number[] = [];
  const measure = (node: Tree) => {
    const size = nodeSize(node.label);
    sizes.set(node.id, size);
    columnWidth[node.depth] = Math.max(columnWidth[node.depth] ?? 0, size.width);
    node.children.forEach(measure);
  };
  measure(tree);
  const columnX: number[] = [];
  let x = 0;
  for (let depth = 0; depth < columnWidth.length; depth++) {
    columnX[depth] = x + columnWidth[depth] / 2;
    x += columnWidth[depth] + COLUMN_GAP;
  }

  const placed: PlacedNode[] = [];
  // Places the subtree from `top` down; answers the bottom edge it used and the node's centre.
  const place = (node: Tree, parent: string | null, top: number): { bottom: number; centre: number } => {
    const size = sizes.get(node.id)!;
    const entry: PlacedNode = { id: node.id, parent, label: node.label, depth: node.depth, x: columnX[node.depth], y: 0, ...size };
    placed.push(entry);
    if (node.children.length === 0) {
      entry.y = top + size.height / 2;
      return { bottom: top + size.height, centre: entry.y };
    }
    let childTop = top;
    const centres: number[] = [];
    for (const child of node.children) {
      const { bottom, centre } = place(child, node.id, childTop);
      centres.push(centre);
      childTop = bottom + ROW_GAP;
    }
    entry.y = (centres[0] + centres[centres.length - 1]) / 2;
    return { bottom: Math.max(childTop - ROW_GAP, entry.y + size.height / 2), centre: entry.y };
  };
  place(tree, null, 0);
  return { nodes: placed, cut };
}

// The tree as a Markdown list, for reading without the drawing.
export function outlineMarkdown(root: DetailedMapNode, fallbackTitle: string): string {
  const { tree } = drawable(root, fallbackTitle);
  const lines: string[] = [];
  const walk = (node: Tree) => {
    lines.push(`${"  ".repeat(node.depth)}- ${node.label}`);
    node.children.forEach(walk);
  };
  walk(tree);
  return lines.join("\n");
}
