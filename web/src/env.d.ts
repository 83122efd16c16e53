/// <reference types="vite/client" />
declare module "*.vue" {
  import type { DefineComponent } from "vue";
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

// citation-js ships no types: only what the page uses is declared.
declare module "@citation-js/core" {
  export class Cite {
    constructor(data: unknown, options?: { forceType?: string });
    data: Record<string, unknown>[];
    format(format: string, options?: Record<string, unknown>): string | unknown;
  }
  export const plugins: {
    config: {
      get(name: "@csl"): { templates: { add(name: string, style: string): void; has(name: string): boolean } };
      get(name: "@bibtex"): { format: { useIdAsLabel: boolean; asciiOnly: boolean } };
    };
    input: { chain(data: unknown, options?: { forceType?: string; generateGraph?: boolean }): Record<string, unknown>[] };
  };
}
declare module "@citation-js/plugin-bibtex";
declare module "@citation-js/plugin-ris";
declare module "@citation-js/plugin-csl";
