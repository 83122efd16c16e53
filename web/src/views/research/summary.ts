// Paper summaries asked of the AI service, kept for this session by paper, so a dialog closed
// while the service is still writing shows the result when it is opened again.
import { reactive } from "vue";
import { api } from "../../api/methods";
import type { Paper, PaperSummary } from "../../api/records";
import { basketKey } from "./basket";

export interface SummaryState {
  running: boolean;
  data: PaperSummary | null;
  error: string;
}

export const summaries = reactive(new Map<string, SummaryState>());

// A paper without DOI, title or link is told apart by its whole record.
function summaryKey(paper: Paper): string {
  return basketKey(paper) || JSON.stringify(paper);
}

export function summaryOf(paper: Paper): SummaryState | undefined {
  return summaries.get(summaryKey(paper));
}

// Asks for the summary unless one is on its way; `again` asks anew after a result.
export async function requestSummary(paper: Paper, again = false): Promise<void> {
  const key = summaryKey(paper);
  const known = summaries.get(key);
  if (known?.running || (known?.data && !again)) return;
  summaries.set(key, { running: true, data: known?.data ?? null, error: "" });
  const answer = await api.ai_summary.quiet(paper);
  summaries.set(
    key,
    answer.ok
      ? { running: false, data: answer.data ?? {}, error: "" }
      : { running: false, data: null, error: answer.message ?? "摘要总结失败" },
  );
}
