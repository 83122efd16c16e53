#pragma once
// Deterministic answers for every operation, made from the request's own text without a
// model: extractive summaries and answers, keyword expansion and clustering, outline maps,
// template plans. Each takes the request body and gives the `data` object of the answer; the
// same request always gives the same answer.
#include <string>
#include <vector>

#include "core/json.h"

namespace mirandel::backend_service::offline {

// One "[S#] ..." block of a chat context.
struct ContextBlock {
  std::string id;      // "S1"
  std::string header;  // the rest of the label line
  std::string text;
};
std::vector<ContextBlock> parse_context_blocks(const std::string& context);

Json summarize_paper(const Json& request);
Json expand_query(const Json& request);
// `answer` quoting the context blocks that match the question and citing them as [S#].
Json chat(const Json& request);
// The pieces in which an answer is streamed.
std::vector<std::string> stream_pieces(const std::string& answer);
Json flashcards(const Json& request);
Json classify_knowledge(const Json& request);
Json detailed_map(const Json& request);
Json classify_files(const Json& request);
Json review_papers(const Json& request);
Json compare_papers(const Json& request);
Json web_process(const Json& request);
Json document_process(const Json& request);
Json project_blueprint(const Json& brief);
Json revise_blueprint(const Json& request);
Json learning_statement(const Json& request);
Json project_materials(const Json& request);

// Cards made from sentences of `text`: {front, back, kind}, at most `count`.
Json sentence_cards(const std::string& text, size_t count);

}  // namespace mirandel::backend_service::offline
