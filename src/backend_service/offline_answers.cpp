/*
 * Answers study and research requests by rule, with no model call: a request comes in as JSON and
 * the result is another JSON object or array, made of fixed Chinese wording and text copied from
 * the request. Requests are read through shared helpers such as text_at and array_at, then passed
 * to the sentence splitter, key-term finder and extractive summary. sentence_cards supplies the
 * cards for three of the answers, and knowledge_sources feeds both the classification and the mind
 * map. The only state kept between calls is constant lookup tables, so the functions can be called
 * in any order.
 */
#include "backend_service/offline_answers.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "backend_service/envelope.h"
#include "backend_service/text_analysis.h"
#include "core/text.h"

namespace mirandel::backend_service::offline {

namespace {

// Returned as "notice" by the answers that carry one, to tell the reader that the text was
// excerpted by rule. chat appends a wording of its own instead.
constexpr const char* OFFLINE_NOTE =
    "未配置 AI 模型（或模型暂不可用），以下内容由本机离线规则从原文摘取整理，未经模型理解。";

// The common key for comparing and deduplicating text here. Offsets found in a folded string must
// not be used on the original, because folding can change byte lengths.
std::string folded(const std::string& s) { return text::casefold(s); }

// One CJK character is enough, so a mixed word such as "CNN模型" counts as Chinese.
bool has_cjk(const std::string& s) {
  for (char32_t cp : text::decode(s)) {
    if (text::is_cjk(cp)) return true;
  }
  return false;
}

// A small bilingual list of common study and research terms, so an offline expansion can
// still reach papers written in the other language.
const std::vector<std::pair<std::string, std::string>>& glossary() {
  // expand_query looks for the English side in the folded query without folding the entry itself,
  // so new English entries must be lower case. Chinese entries match as substrings, so a query
  // with "大语言模型" also brings in "语言模型".
  static const std::vector<std::pair<std::string, std::string>> TERMS = {
      {"深度学习", "deep learning"},
      {"机器学习", "machine learning"},
      {"人工智能", "artificial intelligence"},
      {"神经网络", "neural network"},
      {"卷积神经网络", "convolutional neural network"},
      {"图神经网络", "graph neural network"},
      {"强化学习", "reinforcement learning"},
      {"自然语言处理", "natural language processing"},
      {"计算机视觉", "computer vision"},
      {"大语言模型", "large language model"},
      {"语言模型", "language model"},
      {"知识图谱", "knowledge graph"},
      {"推荐系统", "recommender system"},
      {"数据挖掘", "data mining"},
      {"迁移学习", "transfer learning"},
      {"注意力机制", "attention mechanism"},
      {"图像识别", "image recognition"},
      {"目标检测", "object detection"},
      {"语音识别", "speech recognition"},
      {"情感分析", "sentiment analysis"},
      {"区块链", "blockchain"},
      {"物联网", "internet of things"},
      {"云计算", "cloud computing"},
      {"优化", "optimization"},
      {"梯度下降", "gradient descent"},
      {"气候变化", "climate change"},
      {"碳排放", "carbon emissions"},
      {"可再生能源", "renewable energy"},
      {"新能源", "new energy"},
      {"基因", "gene"},
      {"蛋白质", "protein"},
      {"癌症", "cancer"},
      {"肿瘤", "tumor"},
      {"免疫", "immunity"},
      {"糖尿病", "diabetes"},
      {"心理健康", "mental health"},
      {"抑郁", "depression"},
      {"教育", "education"},
      {"在线学习", "online learning"},
      {"经济增长", "economic growth"},
      {"供应链", "supply chain"},
      {"城市化", "urbanization"},
      {"材料", "materials"},
      {"电池", "battery"},
      {"量子计算", "quantum computing"},
      {"机器人", "robotics"},
      {"自动驾驶", "autonomous driving"},
      {"网络安全", "cybersecurity"},
      {"隐私保护", "privacy protection"},
      {"综述", "review"},
  };
  return TERMS;
}

// Appends the value with its whitespace collapsed unless an equal entry, ignoring case, is already
// there. The first spelling and the order of arrival are kept, and blank values are dropped. The
// scan is linear, which suits the short lists used here.
void add_unique(std::vector<std::string>& list, const std::string& value) {
  std::string key = folded(text::collapse(value));
  if (key.empty()) return;
  for (const auto& item : list) {
    if (folded(text::collapse(item)) == key) return;
  }
  list.push_back(text::collapse(value));
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The first sentence of `text` that holds `term` (case ignored), else "".
std::string sentence_with(const std::vector<std::string>& sentences, const std::string& term) {
  // An empty term is found at position 0 of any string, so the first sentence comes back.
  // classify_knowledge relies on this for sources that match no key term.
  std::string key = folded(term);
  for (const auto& sentence : sentences) {
    if (folded(sentence).find(key) != std::string::npos) return sentence;
  }
  return "";
}

// The first sentence holding one of the cue words, else "".
std::string sentence_with_cue(const std::vector<std::string>& sentences, const std::vector<std::string>& cues) {
  for (const auto& sentence : sentences) {
    // The cues are compared as they are written, so they must be given in folded, lower-case form.
    // The order of the sentences decides the result, not the order of the cues.
    std::string f = folded(sentence);
    for (const auto& cue : cues) {
      if (f.find(cue) != std::string::npos) return sentence;
    }
  }
  return "";
}

// The full stop after the title closes it as a sentence of its own, so that it does not run on
// into the abstract.
std::string paper_text(const Json& paper) {
  return text::trim(text_at(paper, "title") + "。" + text_at(paper, "abstract") + "\n" + text_at(paper, "fulltext"));
}

std::string paper_label(const Json& paper) {
  std::string title = text::trim(text_at(paper, "title"));
  return title.empty() ? "未命名论文" : title;
}

std::string first_author(const Json& paper) {
  // One branch is an existing value and the other a temporary, so the conditional yields a copy,
  // and the const reference keeps that copy alive to the end of the function.
  const Json& authors = paper.is_object() && paper.contains("authors") ? paper["authors"] : Json();
  // Authors may come as an array, where the first entry is used, or as one string of names, which
  // is cut at the first separator below.
  std::string list = authors.is_array() ? (authors.empty() ? "" : text_of(authors[0])) : text_of(authors);
  size_t cut = list.find_first_of(",;，；");
  return text::trim(cut == std::string::npos ? list : list.substr(0, cut));
}

// A "什么是 X？" question when the sentence defines its subject, else a blank to fill.
Json card_from_sentence(const std::string& sentence, const std::vector<std::string>& terms) {
  // Works on code points, so that the position limits below count characters and not UTF-8 bytes.
  // A definition is tried first; a cloze card is the fallback.
  std::u32string cps = text::decode(sentence);
  // Longer phrases must come before the shorter ones they contain. In "X指的是Y", trying "是" first
  // would give the subject "X指的", and "称为" before "被称为" would leave "X被".
  static const std::vector<std::u32string> DEFINERS = {U"是指", U"指的是", U"被称为", U"称为", U"是"};
  for (const auto& definer : DEFINERS) {
    size_t at = cps.find(definer);
    // The subject is whatever stands before the phrase and must be 2 to 16 characters long. For
    // "光合作用是指植物……" the phrase is found at 4 and the front becomes "什么是光合作用？". Only the first place
    // where each phrase occurs is looked at.
    if (at != std::u32string::npos && at >= 2 && at <= 16) {
      std::string subject = text::trim(text::encode(std::u32string_view(cps).substr(0, at)));
      subject.erase(0, subject.find_first_not_of("，,：: "));
      if (!subject.empty() && subject.find_first_of("，,。；;") == std::string::npos) {
        return {{"front", "什么是" + subject + "？"}, {"back", sentence}, {"kind", "definition"}};
      }
    }
  }
  std::string f = folded(sentence);
  for (const auto& term : terms) {
    size_t at = f.find(folded(term));
    // A term that makes up the whole sentence is passed over, since blanking it would leave no
    // context to answer from.
    if (at == std::string::npos || folded(term) == f) continue;
    // Case folding may change byte lengths; blank the term only where the spelling matches.
    size_t exact = sentence.find(term);
    if (exact == std::string::npos) continue;
    std::string blank = sentence.substr(0, exact) + "＿＿＿＿" + sentence.substr(exact + term.size());
    // The back gives the missing term first and then the full sentence, so the reader can check
    // the answer in its context.
    return {{"front", "填空：" + blank}, {"back", term + "——" + sentence}, {"kind", "cloze"}};
  }
  // Null tells sentence_cards that this sentence yields no card.
  return nullptr;
}

// Both bounds are inclusive. sentence_cards applies this before it tries to build a card, so
// sentences outside the range cost no term matching.
bool card_sentence(const std::string& sentence) {
  size_t length = text::length(sentence);
  return length >= 12 && length <= 220;
}

}  // namespace

// Splits the context into blocks at label lines. "[S12] Week 1" followed by "Some text" gives the
// id "S12", the header "Week 1" and the text "Some text". Repeated ids are not merged: each label
// line opens a new block.
std::vector<ContextBlock> parse_context_blocks(const std::string& context) {
  std::vector<ContextBlock> blocks;
  size_t start = 0;
  while (start < context.size()) {
    size_t end = context.find('\n', start);
    if (end == std::string::npos) end = context.size();
    std::string_view line(context.data() + start, end - start);
    bool label = false;
    if (line.size() > 3 && line[0] == '[' && line[1] == 'S') {
      size_t close = line.find(']');
      // A closing bracket at index 2 would mean "[S]" with no digits, so it must come later. A
      // line such as "[S1x]" fails the digit test and is treated as ordinary text.
      if (close != std::string_view::npos && close > 2 &&
          std::all_of(line.begin() + 2, line.begin() + static_cast<long>(close),
                      [](char c) { return c >= '0' && c <= '9'; })) {
        blocks.push_back({std::string(line.substr(1, close - 1)), text::trim(line.substr(close + 1)), ""});
        label = true;
      }
    }
    // Lines before the first label have no block to belong to and are dropped. A label line itself
    // is kept out of the text.
    if (!label && !blocks.empty()) {
      blocks.back().text.append(line);
      blocks.back().text.push_back('\n');
    }
    // On the last line this moves past the end of the context, which ends the loop even when there
    // is no closing line break.
    start = end + 1;
  }
  // Trims the ends only, once the blocks are complete. The line breaks inside a block stay.
  for (auto& block : blocks) block.text = text::trim(block.text);
  return blocks;
}

// Makes at most `count` cards in the order of the sentences. The terms are taken from the whole
// body, so a sentence can be blanked on a term that matters elsewhere in the text.
Json sentence_cards(const std::string& body, size_t count) {
  Json cards = Json::array();
  std::vector<std::string> terms = key_term_texts(body, 20);
  std::set<std::string> fronts;
  for (const auto& sentence : split_sentences(body, 300)) {
    if (cards.size() >= count) break;
    if (!card_sentence(sentence)) continue;
    Json card = card_from_sentence(sentence, terms);
    // The null test must come first: it keeps card["front"] from being read on a missing card.
    // When two sentences give the same question, ignoring case, the earlier one wins.
    if (card.is_null() || !fronts.insert(folded(card["front"].get<std::string>())).second) continue;
    cards.push_back(std::move(card));
  }
  return cards;
}

Json summarize_paper(const Json& request) {
  std::string title = text::trim(text_at(request, "title"));
  std::string abstract = text::trim(text_at(request, "abstract"));
  // With no abstract, the title is the only text left to take points from.
  std::string source = abstract.empty() ? title : abstract;
  std::vector<std::string> points = extractive_summary(source, 3);
  Json data = Json::object();
  data["title"] = title;
  data["summary"] = points.empty() ? "这篇论文没有提供摘要，无法整理要点；请打开原文阅读。" : join(points, "");
  data["key_points"] = to_json_array(points);
  data["keywords"] = to_json_array(key_term_texts(title + "。" + abstract, 8));
  // Looks in the abstract alone, so the field is empty when there is no abstract or when no
  // sentence in it holds a cue word.
  data["method"] = sentence_with_cue(split_sentences(abstract), {"方法", "采用", "基于", "模型", "method", "we propose",
                                                                 "approach", "using", "framework"});
  data["limitations"] = "离线摘要只摘取摘要原文的句子，没有推断全文内容；方法细节、样本和结论请以原文为准。";
  data["notice"] = OFFLINE_NOTE;
  return data;
}

// Turns a query into several searches in both languages. For "深度学习 image recognition" the terms
// become "深度学习" and "图像识别" on the Chinese side, "image recognition" and "deep learning" on the
// English side. With a limit of 3 the searches are the query itself, "image recognition deep
// learning" and "深度学习".
Json expand_query(const Json& request) {
  std::string query = text::collapse(text_at(request, "query"));
  int max_queries = int_at(request, "max_queries", 3, 1, 5);
  std::vector<std::string> zh;
  std::vector<std::string> en;
  std::string query_folded = folded(query);
  // The query's own words, each in the list of its script.
  for (const auto& piece : split_sentences(query)) {
    std::string part;
    for (char32_t cp : text::decode(piece)) {
      bool separator = text::is_space(cp) || std::u32string_view(U",，;；、/|").find(cp) != std::u32string_view::npos;
      if (!separator) text::append_utf8(part, cp);
      // The test for an empty part means that several separators in a row produce no blank words.
      if (separator && !part.empty()) {
        (has_cjk(part) ? zh : en).push_back(part);
        part.clear();
      }
    }
    // The last word has no separator after it, so it has to be stored here.
    if (!part.empty()) (has_cjk(part) ? zh : en).push_back(part);
  }
  std::vector<std::string> zh_terms;
  std::vector<std::string> en_terms;
  for (const auto& part : zh) add_unique(zh_terms, part);
  // English words are joined back into one phrase, so "deep" and "learning" become the single term
  // "deep learning", which also matches the glossary spelling and is not added twice.
  if (!en.empty()) add_unique(en_terms, join(en, " "));
  for (const auto& [chinese, english] : glossary()) {
    // Each pair is tested in both directions, so a hit in one language adds its partner in the
    // other. add_unique drops a term that the query had already supplied.
    if (query.find(chinese) != std::string::npos) {
      add_unique(zh_terms, chinese);
      add_unique(en_terms, english);
    }
    if (query_folded.find(english) != std::string::npos) {
      add_unique(en_terms, english);
      add_unique(zh_terms, chinese);
    }
  }
  // Covers a query that holds CJK text but left no Chinese part after splitting; the whole query
  // then serves as the term.
  if (zh_terms.empty() && has_cjk(query)) zh_terms.push_back(query);
  std::vector<std::string> queries;
  // The order is the priority, because the resize below cuts from the end: first the query as
  // typed, then the combined English phrase, then single terms with Chinese ahead of English.
  add_unique(queries, query);
  if (!en_terms.empty()) add_unique(queries, join(en_terms, " "));
  for (const auto& term : zh_terms) add_unique(queries, term);
  for (const auto& term : en_terms) add_unique(queries, term);
  if (queries.size() > static_cast<size_t>(max_queries)) queries.resize(static_cast<size_t>(max_queries));
  Json data = Json::object();
  data["queries"] = to_json_array(queries);
  data["keywords_zh"] = to_json_array(zh_terms);
  data["keywords_en"] = to_json_array(en_terms);
  data["intent"] = "围绕“" + query + "”检索相关学术论文";
  data["explanation"] = "未使用 AI 模型：已按本机关键词规则拆分检索词，并补充常见术语的中英文对照。";
  return data;
}

// Answers by quoting. Sentences from the context blocks are scored against the terms of the
// question, and up to four are quoted with the ids of their blocks. There are two fallbacks: a
// fixed hint when there are no blocks, and the opening of the first block when no sentence scores
// above zero.
Json chat(const Json& request) {
  std::string question = text::trim(text_at(request, "message"));
  std::vector<ContextBlock> blocks = parse_context_blocks(text_at(request, "course_context"));
  // Each sentence once: the same sentence in two blocks is quoted from the first.
  struct Sentence {
    // Index into `blocks`, from which the id is read when the sentence is quoted.
    size_t block;
    std::string text;
  };
  std::vector<Sentence> sentences;
  // Runs parallel to `sentences`: entry i is the folded form of sentence i, and scores[i] belongs
  // to it too. The two lists must be filled together.
  std::vector<std::string> folded_sentences;
  std::set<std::string> seen;
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (auto& sentence : split_sentences(blocks[b].text, 300)) {
      if (text::length(sentence) < 4 || !seen.insert(sentence).second) continue;
      // Must come before the next line, which moves the sentence away.
      folded_sentences.push_back(folded(sentence));
      sentences.push_back({b, std::move(sentence)});
    }
  }
  std::vector<double> scores = passage_scores(folded_sentences, question_terms(question));
  std::vector<size_t> candidates;
  for (size_t i = 0; i < sentences.size(); ++i) {
    if (scores[i] > 0) candidates.push_back(i);
  }
  // The stable sort leaves equal scores in document order, so the earlier sentence is kept when
  // the list is cut to four.
  std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  if (candidates.size() > 4) candidates.resize(4);
  // Sorting by index puts the chosen sentences back into reading order. If sentences 1, 4, 5 and 3
  // score best in that order, they are quoted as 1, 3, 4, 5.
  std::sort(candidates.begin(), candidates.end());

  std::string answer;
  std::vector<std::string> cited;
  if (blocks.empty()) {
    answer = "当前课程还没有可用于回答的资料。请先解析课程文件、加入论文或创建笔记，再来提问。";
  } else if (candidates.empty()) {
    // The block may have a header but no text, in which case the header is quoted. Its id is cited
    // either way, so the list of sources agrees with the answer.
    std::vector<std::string> first = split_sentences(blocks[0].text, 300);
    answer = "课程资料中没有找到与这个问题直接相关的句子。资料开头的内容供参考：\n\n> " +
             (first.empty() ? blocks[0].header : first[0]) + " [" + blocks[0].id + "]";
    cited.push_back(blocks[0].id);
  } else {
    answer = "根据课程资料，与问题最相关的原文如下：\n";
    for (size_t candidate : candidates) {
      const std::string& id = blocks[sentences[candidate].block].id;
      answer += "\n> " + sentences[candidate].text + " [" + id + "]\n";
      // Several quotes may come from one block. Its id is listed once, at the place of its first
      // quote.
      if (std::find(cited.begin(), cited.end(), id) == cited.end()) cited.push_back(id);
    }
  }
  answer += "\n\n（离线模式：以上为资料原文摘录，未经 AI 模型归纳；配置模型后可获得完整解答。）";
  Json data = Json::object();
  data["answer"] = answer;
  data["cited_ids"] = to_json_array(cited);
  return data;
}

// Cuts by code points so that no piece ends inside a UTF-8 character. Joined in order, the pieces
// give back the answer: 50 characters become pieces of 24, 24 and 2, and an empty answer gives no
// pieces.
std::vector<std::string> stream_pieces(const std::string& answer) {
  std::vector<std::string> pieces;
  std::u32string cps = text::decode(answer);
  constexpr size_t PIECE = 24;
  for (size_t i = 0; i < cps.size(); i += PIECE)
    pieces.push_back(text::encode(std::u32string_view(cps).substr(i, PIECE)));
  return pieces;
}

Json flashcards(const Json& request) {
  int count = int_at(request, "count", 10, 1, 20);
  Json sources = array_at(request, "sources");
  // Cards are taken from each source in turn, so every source gets its share.
  std::vector<Json> per_source;
  for (const auto& source : sources) {
    if (!source.is_object()) continue;
    std::string body = text_at(source, "text");
    if (text::trim(body).empty()) body = text_at(source, "excerpt");
    // Each source may supply up to the full count, because the others may have too few cards to
    // fill their share.
    Json cards = sentence_cards(body, static_cast<size_t>(count));
    for (auto& card : cards) card["source_id"] = text_at(source, "id");
    per_source.push_back(std::move(cards));
  }
  Json cards = Json::array();
  std::set<std::string> fronts;
  // Round n takes card n of each source. With three cards from A, one from B and a count of 3, the
  // result is A0, B0, A1.
  for (size_t round = 0; cards.size() < static_cast<size_t>(count); ++round) {
    bool any = false;
    for (const auto& list : per_source) {
      if (round >= list.size() || cards.size() >= static_cast<size_t>(count)) continue;
      any = true;
      // The same question from a second source is dropped here. `any` is already set, so a round
      // made up of duplicates does not end the loop while cards remain.
      if (fronts.insert(folded(list[round]["front"].get<std::string>())).second) cards.push_back(list[round]);
    }
    // No list reaches this round, so the sources are used up and fewer cards than asked for are
    // returned.
    if (!any) break;
  }
  Json data = Json::object();
  data["cards"] = std::move(cards);
  data["request_id"] = text_at(request, "request_id");
  return data;
}

namespace {

// The order of the fields matters: knowledge_sources fills them by position.
struct Source {
  std::string id;
  std::string type;
  std::string title;
  std::string location;
  std::string text;
};

std::vector<Source> knowledge_sources(const Json& request) {
  std::vector<Source> out;
  for (const auto& item : array_at(request, "sources")) {
    if (!item.is_object()) continue;
    out.push_back({text_at(item, "source_id"), text_at(item, "source_type"), text::trim(text_at(item, "title")),
                   text::trim(text_at(item, "location")), text_at(item, "text")});
  }
  return out;
}

// Text used only to find key terms. The cut stops one long source from crowding out the rest; the
// callers still match against the uncut text.
std::string joined_text(const std::vector<Source>& sources) {
  std::string all;
  for (const auto& source : sources) all += source.title + "。\n" + text::cut(source.text, 20000) + "\n";
  return all;
}

}  // namespace

// Puts each source into one category, named after the key term that occurs most often in its title
// and text. The terms come from all sources together, so sources on the same subject can meet
// under the same name.
Json classify_knowledge(const Json& request) {
  std::vector<Source> sources = knowledge_sources(request);
  std::vector<std::string> terms = key_term_texts(joined_text(sources), 12);
  // The map sorts its keys by name, so this separate list records the order in which categories
  // first appear.
  std::vector<std::string> order;
  std::map<std::string, Json> items_by_term;
  const std::string OTHER = "其他资料";
  for (const auto& source : sources) {
    std::string body = source.title + "。" + source.text;
    std::string f = folded(body);
    std::string best;
    size_t best_count = 0;
    for (const auto& term : terms) {
      std::string key = folded(term);
      size_t count = 0;
      // Counts occurrences that do not overlap. The step forward is the length of the key, so a
      // key must not be empty or the search would stay in place.
      for (size_t at = f.find(key); at != std::string::npos; at = f.find(key, at + key.size())) ++count;
      // Being strictly greater means that a tie goes to the term listed first, and that a term
      // with no occurrence is not chosen.
      if (count > best_count) {
        best_count = count;
        best = term;
      }
    }
    if (best.empty()) best = OTHER;
    std::vector<std::string> sentences = split_sentences(source.text, 160);
    // front() is reached only when the text has a sentence, so a source without text gets an empty
    // summary.
    std::string summary = sentences.empty() ? "" : extractive_summary(source.text, 1).front();
    // The evidence is the first sentence holding the chosen term, and is empty when the term
    // occurs only in the title. For the catch-all category the empty term makes sentence_with
    // return the opening sentence.
    Json item = {
        {"title", source.title.empty() ? (source.location.empty() ? "未命名资料" : source.location) : source.title},
        {"summary", text::cut(summary, 160)},
        {"evidence", text::cut(sentence_with(sentences, best == OTHER ? "" : best), 200)},
        {"source_id", source.id},
        {"source_type", source.type},
        {"location", source.location}};
    // Must come before the next line, where operator[] creates the entry and would make the term
    // look already known.
    if (!items_by_term.count(best)) order.push_back(best);
    items_by_term[best].push_back(std::move(item));
  }
  std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    // Exactly one of the two is the catch-all category, and it goes last whatever its size.
    // Otherwise larger categories come first, and equal ones stay in order of appearance.
    if ((a == OTHER) != (b == OTHER)) return b == OTHER;
    return items_by_term[a].size() > items_by_term[b].size();
  });
  Json categories = Json::array();
  for (const auto& term : order) {
    categories.push_back({{"title", term},
                          {"description", term == OTHER ? "未归入主要关键词的资料" : "资料中围绕“" + term + "”的内容"},
                          {"items", items_by_term[term]}});
  }
  Json data = Json::object();
  data["categories"] = std::move(categories);
  data["provider"] = "离线关键词聚类";
  data["keywords"] = to_json_array(terms);
  data["notice"] = OFFLINE_NOTE;
  return data;
}

// Builds the JSON tree and the Markdown outline in the same walk, so a change to one must be made
// to the other. The node count is also kept by hand along the way.
Json detailed_map(const Json& request) {
  std::vector<Source> sources = knowledge_sources(request);
  std::string course = text::trim(text_at(request, "course_name"));
  if (course.empty()) course = "课程";
  Json root = {{"title", course}, {"children", Json::array()}};
  std::string markdown = "# " + course + "\n";
  // Starts at 1 for the course node itself.
  size_t nodes = 1;
  for (const auto& source : sources) {
    if (root["children"].size() >= 40) break;
    std::string title = source.title.empty() ? (source.location.empty() ? "资料" : source.location) : source.title;
    Json node = {{"title", title}, {"source_id", source.id}, {"children", Json::array()}};
    markdown += "\n## " + title + "\n";
    ++nodes;
    std::vector<Heading> headings = outline_headings(source.text, 24);
    std::vector<std::string> sentences = split_sentences(source.text, 160);
    if (!headings.empty()) {
      // The highest level in use differs between documents, so it is taken from the headings
      // found. Levels 2, 3, 4, 2 give two branches, and the first holds both the level 3 and the
      // level 4 heading: deeper levels are flattened into one.
      int top = headings.front().level;
      for (const auto& h : headings) top = std::min(top, h.level);
      // Points into node["children"], whose elements can move when it grows. It is therefore set
      // again after each push to that array; the pushes made through it go to a different array.
      Json* parent = nullptr;
      for (const auto& heading : headings) {
        // The null test covers a text whose first heading lies deeper than the top level. It
        // becomes a branch of its own, as there is no parent to hang it on.
        if (heading.level == top || parent == nullptr) {
          node["children"].push_back({{"title", heading.title}, {"children", Json::array()}});
          parent = &node["children"].back();
          markdown += "### " + heading.title + "\n";
        } else {
          (*parent)["children"].push_back({{"title", heading.title}, {"children", Json::array()}});
          markdown += "- " + heading.title + "\n";
        }
        ++nodes;
      }
    } else {
      for (const auto& term : key_term_texts(source.title + "。" + source.text, 6)) {
        // The search covers the text and not the title, so a term found only in the title gets a
        // node without a detail below it.
        std::string detail = text::cut(sentence_with(sentences, term), 120);
        Json leaf = {{"title", term}, {"children", Json::array()}};
        if (!detail.empty()) leaf["children"].push_back({{"title", detail}, {"children", Json::array()}});
        node["children"].push_back(std::move(leaf));
        markdown += "### " + term + "\n" + (detail.empty() ? "" : "- " + detail + "\n");
        // One node for the term and one more for its detail sentence, if there is one.
        nodes += detail.empty() ? 1 : 2;
      }
    }
    root["children"].push_back(std::move(node));
  }
  Json data = Json::object();
  data["title"] = course + " · 详细思维导图";
  data["root"] = std::move(root);
  data["markdown"] = text::trim(markdown);
  data["node_count"] = nodes;
  data["notice"] = OFFLINE_NOTE;
  return data;
}

// Works in two passes. Files are first matched against the names of the existing folders; those
// left over are then grouped under key terms drawn from the leftovers alone, which become the new
// folders.
Json classify_files(const Json& request) {
  std::vector<std::string> folders = texts_of(array_at(request, "folders"));
  struct File {
    std::string id;
    std::string name;
    std::string content;
  };
  std::vector<File> files;
  for (const auto& item : array_at(request, "files")) {
    // Results are keyed by file id, so an entry without one is ignored. If an id comes twice, the
    // later file overwrites the earlier result.
    if (item.is_object() && !text_at(item, "file_id").empty()) {
      files.push_back({text_at(item, "file_id"), text_at(item, "name"), text::cut(text_at(item, "content"), 30000)});
    }
  }
  Json assignments = Json::object();
  Json reasons = Json::object();
  std::vector<size_t> unplaced;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string f = folded(files[i].name + "\n" + files[i].content);
    std::string best;
    size_t best_score = 0;
    for (const auto& folder : folders) {
      std::vector<std::string> terms = match_terms(folder);
      // A folder whose full name occurs gets a bonus of one more than its number of terms, so it
      // passes the threshold by that alone. Without the bonus, a name with three terms needs two
      // of them: 1 * 2 is below 3, while 2 * 2 is not. On equal scores the folder listed first
      // wins.
      size_t score = count_matches(f, terms) + (f.find(folded(folder)) != std::string::npos ? terms.size() + 1 : 0);
      // At least half the folder name's terms must occur, so one shared character pair is not enough.
      if (score * 2 >= std::max<size_t>(terms.size(), 1) && score > best_score) {
        best_score = score;
        best = folder;
      }
    }
    if (!best.empty()) {
      assignments[files[i].id] = best;
      reasons[files[i].id] = "内容与已有文件夹“" + best + "”的名称相符";
    } else {
      unplaced.push_back(i);
    }
  }
  // Files that match no folder are grouped under the key term they share most.
  std::string all;
  for (size_t i : unplaced) all += files[i].name + "。" + files[i].content + "\n";
  std::vector<std::string> terms = key_term_texts(all, 8);
  std::vector<std::string> created;
  for (size_t i : unplaced) {
    std::string f = folded(files[i].name + "\n" + files[i].content);
    std::string chosen;
    // The first term that occurs wins, so the order given by key_term_texts settles which group a
    // file with several terms joins.
    for (const auto& term : terms) {
      if (f.find(folded(term)) != std::string::npos) {
        chosen = term;
        break;
      }
    }
    // A file with no content stays unsorted even if its name matched a term, as a name alone is
    // too little to justify a new folder.
    if (chosen.empty() || text::trim(files[i].content).empty()) {
      assignments[files[i].id] = "待分类";
      reasons[files[i].id] = "内容不足，暂不移动";
      continue;
    }
    assignments[files[i].id] = chosen;
    reasons[files[i].id] = "内容围绕关键词“" + chosen + "”";
    // Several files can share a term, but the new folder is listed once.
    add_unique(created, chosen);
  }
  Json data = Json::object();
  data["assignments"] = std::move(assignments);
  data["reasons"] = std::move(reasons);
  data["new_folders"] = to_json_array(created);
  return data;
}

// Writes one section per theme, with at most one quoted sentence from each paper, between a fixed
// introduction and closing section. The Markdown text and the `sections` array are filled side by
// side and have to stay in step.
Json review_papers(const Json& request) {
  Json papers = array_at(request, "papers");
  std::string focus = text::trim(text_at(request, "focus"));
  std::string all;
  for (const auto& paper : papers) all += paper_text(paper) + "\n";
  // The focus is placed with the papers' text, so its words take part in the choice of themes.
  std::vector<std::string> themes = key_term_texts(focus + "\n" + all, 5);
  Json sections = Json::array();
  std::string review = "# 文献综述初稿" + (focus.empty() ? "" : "：" + focus) + "\n\n";
  std::string intro = "本初稿基于所选 " + std::to_string(papers.size()) +
                      " 篇论文的题名和摘要，由本机离线规则按关键词归纳整理，句子均摘自摘要原文。";
  review += intro + "\n";
  sections.push_back({{"heading", "引言"}, {"body", intro}});
  for (const auto& theme : themes) {
    std::string body;
    for (const auto& paper : papers) {
      // The abstract stands before the title, so the title is quoted only when no sentence of the
      // abstract holds the theme.
      std::string sentence =
          sentence_with(split_sentences(text_at(paper, "abstract") + "\n" + text_at(paper, "title")), theme);
      if (sentence.empty()) continue;
      std::string author = first_author(paper);
      std::string year = text_at(paper, "year");
      // The brackets hold the author, the year or both, with a comma only between two values: a
      // paper with a year alone gets "（2020）", and one with neither gets no brackets.
      body += "- 《" + paper_label(paper) + "》" +
              (author.empty() && year.empty()
                   ? ""
                   : "（" + author + (author.empty() || year.empty() ? "" : "，") + year + "）") +
              "：" + sentence + "\n";
    }
    // Themes can come from the full text or the focus, while quotes come from abstracts and
    // titles. A theme may thus have nothing to quote, and then gets no section, though it stays in
    // `themes`.
    if (body.empty()) continue;
    review += "\n## " + theme + "\n\n" + body;
    sections.push_back({{"heading", theme}, {"body", text::trim(body)}});
  }
  std::string limits = "离线初稿没有阅读全文，也没有比较各研究的方法与证据强度；请在阅读原文后补充评述。";
  review += "\n## 局限与下一步\n\n" + limits + "\n";
  sections.push_back({{"heading", "局限与下一步"}, {"body", limits}});
  Json data = Json::object();
  data["title"] = "文献综述初稿";
  data["review"] = review;
  data["sections"] = std::move(sections);
  data["themes"] = to_json_array(themes);
  data["paper_count"] = papers.size();
  data["notice"] = OFFLINE_NOTE;
  return data;
}

// Makes one row per paper and then sorts the key terms into common and distinct. If paper A has
// the terms x and y and paper B has y and z, y is common, x is distinct to A and z to B.
Json compare_papers(const Json& request) {
  Json papers = array_at(request, "papers");
  std::vector<std::vector<std::string>> terms_of;
  // Counts, by folded spelling, in how many papers' term lists a term appears. This holds as long
  // as one paper's list does not repeat a term.
  std::map<std::string, size_t> shared;
  Json rows = Json::array();
  for (const auto& paper : papers) {
    std::string body = text_at(paper, "abstract") + "\n" + text::cut(text_at(paper, "fulltext"), 50000);
    std::vector<std::string> sentences = split_sentences(body, 240);
    std::vector<std::string> terms = key_term_texts(text_at(paper, "title") + "。" + body, 8);
    for (const auto& term : terms) ++shared[folded(term)];
    // Stays parallel to `rows`: each paper adds one entry to both lists. Skipping a paper between
    // the two pushes would give later papers the wrong distinct keywords.
    terms_of.push_back(terms);
    std::vector<std::string> summary = extractive_summary(body, 1);
    rows.push_back({{"paper_id", text_at(paper, "paper_id")},
                    {"title", paper_label(paper)},
                    {"year", text_at(paper, "year")},
                    {"journal", text_at(paper, "journal")},
                    {"key_sentence", summary.empty() ? "" : summary.front()},
                    {"method", sentence_with_cue(sentences, {"方法", "采用", "基于", "实验", "method", "we propose",
                                                             "approach", "using", "framework", "experiment"})},
                    {"findings", sentence_with_cue(sentences, {"结果", "表明", "发现", "结论", "result", "show", "find",
                                                               "conclude", "demonstrate"})},
                    {"keywords", to_json_array(terms)}});
  }
  std::vector<std::string> common;
  for (const auto& terms : terms_of) {
    for (const auto& term : terms) {
      if (shared[folded(term)] >= 2) add_unique(common, term);
    }
  }
  Json differences = Json::array();
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> own;
    for (const auto& term : terms_of[i]) {
      // A count of 1 means that no other paper listed the term, so it can only be this paper's
      // own.
      if (shared[folded(term)] == 1) own.push_back(term);
    }
    differences.push_back(
        {{"paper_id", rows[i]["paper_id"]}, {"title", rows[i]["title"]}, {"distinct_keywords", to_json_array(own)}});
  }
  Json data = Json::object();
  // Reads the number of rows, so it has to run before `rows` is moved into the result below.
  data["summary"] = "已离线比较 " + std::to_string(rows.size()) + " 篇论文：" +
                    (common.empty() ? "它们没有明显的共同关键词。" : "共同关注" + join(common, "、") + "。") +
                    "方法与结论句摘自原文，请阅读全文核对。";
  data["focus"] = text_at(request, "focus");
  data["question"] = text_at(request, "question");
  data["dimensions"] = Json::array({"关键句", "方法", "结论", "关键词"});
  data["rows"] = std::move(rows);
  data["common_keywords"] = to_json_array(common);
  data["differences"] = std::move(differences);
  data["notice"] = OFFLINE_NOTE;
  return data;
}

Json web_process(const Json& request) {
  std::string title = text::trim(text_at(request, "title"));
  std::string body = text_at(request, "text");
  int card_count = int_at(request, "card_count", 8, 1, 30);
  std::vector<std::string> points = extractive_summary(body, 6);
  std::vector<std::string> terms = key_term_texts(body, 8);
  std::string note = "## 要点\n\n";
  for (const auto& point : points) note += "- " + point + "\n";
  if (!terms.empty()) note += "\n## 关键词\n\n" + join(terms, "、") + "\n";
  note += "\n> 本笔记由本机离线规则从原文摘取整理。\n";
  Json cards = Json::array();
  // Renames front and back to the question and answer fields used in this reply; the kind of card
  // is not passed on.
  for (auto& card : sentence_cards(body, static_cast<size_t>(card_count))) {
    cards.push_back({{"question", card["front"]}, {"answer", card["back"]}});
  }
  Json data = Json::object();
  // With no points found the note body is left empty, so that no note is made up of headings
  // alone.
  data["note"] = {{"title", "学习笔记：" + (title.empty() ? std::string("网页资料") : title)},
                  {"body", points.empty() ? "" : note}};
  data["cards"] = std::move(cards);
  return data;
}

// Turns a document into a study plan: it is cut into at most eight parts, ranked by length, and
// each part becomes a course with a note and cards. The plan, the mind map and the course list are
// built in one loop and share the order of the parts.
Json document_process(const Json& request) {
  std::string file_name = text::trim(text_at(request, "file_name"));
  std::string body = text_at(request, "text");
  // Drops the last extension only: "notes.v2.pdf" becomes "notes.v2". A name without a dot, or
  // with just a leading one such as ".notes", is kept whole.
  std::string stem = file_name.substr(0, file_name.rfind('.') == std::string::npos || file_name.rfind('.') == 0
                                             ? file_name.size()
                                             : file_name.rfind('.'));
  std::string project = text::cut(text::trim(stem).empty() ? "文档" : text::trim(stem), 60) + " 学习计划";

  struct Part {
    std::string name;
    std::string text;
  };
  std::vector<Part> parts;
  std::vector<Heading> headings = outline_headings(body, 400);
  int top = 99;
  for (const auto& h : headings) top = std::min(top, h.level);
  // Sections start at the top-level headings; their text runs to the next one.
  size_t search_from = 0;
  for (const auto& heading : headings) {
    if (heading.level != top) continue;
    // Searching from the end of the previous heading line lets repeated titles be found one after
    // the other. A heading that cannot be found is skipped, and its text stays with the section
    // before it.
    size_t at = body.find(heading.title, search_from);
    if (at == std::string::npos) continue;
    size_t line_start = body.rfind('\n', at);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    // Closes the previous section just before this heading's line. In "# A\naa\n# B\nbb" the
    // search position after A is 3 and B's line starts at 7, so A gets the four characters
    // between. The position rests on the line break after the previous heading, so the next line
    // cannot start before it and the length cannot go below zero.
    if (!parts.empty()) parts.back().text = body.substr(search_from, line_start - search_from);
    parts.push_back({text::cut(heading.title, 40), ""});
    search_from = body.find('\n', at);
    if (search_from == std::string::npos) search_from = body.size();
  }
  // No heading follows the last section, so its text runs to the end of the document.
  if (!parts.empty()) parts.back().text = body.substr(search_from);
  // A single section gives nothing to put in order, so the document is cut into even pieces
  // instead.
  if (parts.size() < 2) {
    parts.clear();
    std::u32string cps = text::decode(body);
    // Pieces hold at least 3000 characters, and longer texts are split into no more than six.
    // 12000 characters give four pieces of 3000; 30000 give a size of 5001 and six pieces. An
    // empty body gives no parts.
    size_t size = std::max<size_t>(3000, cps.size() / 6 + 1);
    for (size_t i = 0; i < cps.size() && parts.size() < 8; i += size) {
      parts.push_back(
          {"第 " + std::to_string(parts.size() + 1) + " 部分", text::encode(std::u32string_view(cps).substr(i, size))});
    }
  }
  // Further sections are dropped and not merged into the eighth, so their text appears nowhere in
  // the plan.
  if (parts.size() > 8) parts.resize(8);

  std::vector<std::pair<size_t, size_t>> by_size;
  // The length comes first in the pair so that sorting goes by size, longest first; the index
  // leads back to the part.
  for (size_t i = 0; i < parts.size(); ++i) by_size.push_back({text::length(parts[i].text), i});
  std::sort(by_size.begin(), by_size.end(), std::greater<>());
  std::vector<std::string> priority(parts.size(), "中");
  for (size_t rank = 0; rank < by_size.size(); ++rank) {
    // Splits the ranks into thirds using whole numbers, which avoids rounding. With four parts,
    // ranks 0 and 1 are high (3 is below 4), rank 2 is medium (6 is below 8) and rank 3 is low.
    priority[by_size[rank].second] = rank * 3 < by_size.size() ? "高" : (rank * 3 < by_size.size() * 2 ? "中" : "低");
  }

  Json courses = Json::array();
  std::string plan = "# " + project + "\n\n## 学习顺序\n\n";
  std::string mindmap = "- " + project + "\n";
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    std::vector<std::string> terms = key_term_texts(part.name + "。" + part.text, 5);
    std::vector<std::string> points = extractive_summary(part.text, 5);
    std::string note = "## 要点\n\n";
    for (const auto& point : points) note += "- " + point + "\n";
    if (!terms.empty()) note += "\n## 关键词\n\n" + join(terms, "、") + "\n";
    Json cards = Json::array();
    for (auto& card : sentence_cards(part.text, 5))
      cards.push_back({{"question", card["front"]}, {"answer", card["back"]}});
    courses.push_back(
        {{"name", part.name},
         {"priority", priority[i]},
         {"priority_reason", "本部分约 " + std::to_string(text::length(part.text)) + " 字" +
                                 (terms.empty() ? "" : "，关键词：" + join(terms, "、"))},
         {"web_focus", ""},
         {"note", {{"title", part.name + " 笔记"}, {"body", points.empty() ? "" : note}, {"priority_tag", "重点"}}},
         {"cards", std::move(cards)}});
    plan += std::to_string(i + 1) + ". " + part.name + "（优先级：" + priority[i] + "）\n";
    mindmap += "  - " + part.name + "\n";
    // Two more spaces than the part's own line make the term its child in the nested list.
    for (const auto& term : terms) mindmap += "    - " + term + "\n";
  }
  plan +=
      "\n## "
      "建议\n\n先学习优先级为“高”的部分，用闪卡复习要点，再回到原文核对细节。本计划由本机离线规则按文档结构整理。\n";
  Json data = Json::object();
  data["project_name"] = project;
  data["project_plan"] = plan;
  data["mindmap"] = mindmap;
  data["courses"] = std::move(courses);
  return data;
}

// Fills a fixed three-stage project outline with the name, goals and topics from the brief.
// Missing values get defaults early on, so the sentences below can use them without further tests.
Json project_blueprint(const Json& brief) {
  std::string name = text::trim(text_at(brief, "project_name"));
  if (name.empty()) name = "AI 学习项目";
  std::string purpose = text::trim(text_at(brief, "purpose"));
  std::vector<std::string> goals = texts_of(array_at(brief, "goals"), 12);
  std::string output = text::trim(text_at(brief, "expected_output"));
  if (output.empty()) output = "研究报告";
  std::string scale = text::trim(text_at(brief, "scale"));
  std::vector<std::string> topics = key_term_texts(name + "。" + purpose + "。" + join(goals, "。"), 6);
  // Ensures at least one topic, which the use of topics.front() and course_topics[0] below depends
  // on.
  if (topics.empty()) topics.push_back(name);

  struct Stage {
    std::string suffix;
    std::string objective;
  };
  // Built anew on each call because the last stage contains the output asked for. The position of
  // a stage also decides its priority and search wording, so reordering the entries changes those
  // too.
  const std::vector<Stage> STAGES = {{"基础概念与研究现状", "界定研究问题，掌握核心概念和主要研究脉络"},
                                     {"研究方法与关键证据", "梳理主要研究方法，筛选并核对高相关论文的证据"},
                                     {"综合比较与成果产出", "比较不同研究的结论，形成" + output}};
  Json courses = Json::array();
  Json search_plan = Json::array();
  Json tasks = Json::array();
  std::string short_name = text::cut(name, 40);
  for (size_t i = 0; i < STAGES.size(); ++i) {
    // The same string goes into the course, its search and its task, as the name is what links the
    // three.
    std::string course = short_name + "：" + STAGES[i].suffix;
    Json course_topics = Json::array();
    // Deals the topics out in turn: with six, the stages get topics 0 and 3, 1 and 4, 2 and 5.
    // With two, the last stage gets none and falls back to the first topic.
    for (size_t t = i; t < topics.size(); t += STAGES.size()) course_topics.push_back(topics[t]);
    if (course_topics.empty()) course_topics.push_back(topics.front());
    courses.push_back({{"name", course},
                       {"objective", STAGES[i].objective},
                       {"priority", i == 0 ? "高" : "中"},
                       {"topics", course_topics}});
    search_plan.push_back(
        {{"query", i == 0 ? name : text_of(course_topics[0]) + (i == 1 ? " 方法" : " 综述")}, {"course_name", course}});
    tasks.push_back({{"title", "完成「" + STAGES[i].suffix + "」阶段的阅读与笔记"},
                     {"description", STAGES[i].objective + "；每篇论文至少记录一条可核对的证据。"},
                     {"due_date", ""},
                     {"course_name", course}});
  }
  // Only the first six goals become tasks. Their course name is left empty because a goal applies
  // to the whole project.
  for (size_t g = 0; g < goals.size() && g < 6; ++g) {
    tasks.push_back({{"title", "围绕目标推进：" + text::cut(goals[g], 60)},
                     {"description", goals[g]},
                     {"due_date", ""},
                     {"course_name", ""}});
  }
  // An absent or unknown scale gets the middle target of 12.
  int paper_target = scale == "small" || scale == "light" ? 8 : (scale == "large" || scale == "deep" ? 20 : 12);
  std::string end = text::trim(text_at(brief, "end_date"));
  Json blueprint = Json::object();
  blueprint["title"] = name;
  blueprint["summary"] = "围绕“" + name + "”" + (purpose.empty() ? "" : "（" + text::cut(purpose, 200) + "）") +
                         "，分三个阶段推进：先建立概念框架，再检索和核对关键证据，最后综合比较并形成" + output + "。";
  blueprint["research_questions"] =
      Json::array({name + "的核心概念和研究边界是什么？", "现有研究主要采用哪些方法，结论是否一致？",
                   "如何把这些证据综合成" + output + "？"});
  blueprint["courses"] = std::move(courses);
  blueprint["search_plan"] = std::move(search_plan);
  blueprint["material_plan"] = {{"paper_target", paper_target}, {"flashcards_per_course", 6}};
  blueprint["tasks"] = std::move(tasks);
  // Only the last milestone takes the end date of the brief; the earlier ones are left without a
  // date.
  blueprint["milestones"] =
      Json::array({{{"title", "完成论文初筛"}, {"due_date", ""}, {"deliverable", "高相关论文清单"}},
                   {{"title", "完成证据整理"}, {"due_date", ""}, {"deliverable", "每门课程的笔记与闪卡"}},
                   {{"title", "形成成果"}, {"due_date", end}, {"deliverable", output}}});
  blueprint["acceptance_criteria"] =
      Json::array({"完成核心论文初筛", "为主要判断保存来源证据", "形成可继续编辑的" + output});
  blueprint["notice"] = OFFLINE_NOTE;
  return blueprint;
}

// Works on a copy of the draft and leaves its other fields as they were. The reason is added
// twice, as a task to carry out and as a revision note that says the draft was not rewritten.
Json revise_blueprint(const Json& request) {
  Json blueprint =
      request.contains("blueprint") && request["blueprint"].is_object() ? request["blueprint"] : Json::object();
  std::string reason = text::trim(text_at(request, "reason"));
  // A missing field or one of another type is replaced by an empty array, so that the push below
  // has an array to add to.
  if (!blueprint.contains("tasks") || !blueprint["tasks"].is_array()) blueprint["tasks"] = Json::array();
  blueprint["tasks"].push_back({{"title", "按修改意见调整：" + text::cut(reason, 60)},
                                {"description", reason},
                                {"due_date", ""},
                                {"course_name", ""}});
  if (!blueprint.contains("revision_notes") || !blueprint["revision_notes"].is_array())
    blueprint["revision_notes"] = Json::array();
  blueprint["revision_notes"].push_back(
      {{"reason", reason}, {"result", "离线模式不会自动改写草案；修改意见已作为任务加入，请在草案中手动调整。"}});
  return blueprint;
}

Json learning_statement(const Json& request) {
  // As in first_author, the conditional gives a copy held by the reference, and a null value
  // stands in when the field is absent.
  const Json& brief = request.contains("brief") ? request["brief"] : Json();
  const Json& blueprint = request.contains("blueprint") ? request["blueprint"] : Json();
  Json papers = array_at(request, "papers");
  std::string name = text::trim(text_at(brief, "project_name"));
  if (name.empty()) name = text::trim(text_at(blueprint, "title"));
  if (name.empty()) name = "这个研究项目";
  Json steps = Json::array();
  size_t position = 0;
  for (const auto& course : array_at(blueprint, "courses")) {
    // The position is raised before the type check, so skipped entries use up a number: if the
    // second of three courses is not an object, the steps are numbered 1 and 3. The limit of ten
    // counts skipped entries as well.
    if (++position > 10) break;
    if (!course.is_object()) continue;
    std::string title = text::trim(text_at(course, "name"));
    std::string objective = text::trim(text_at(course, "objective"));
    steps.push_back({{"order", position},
                     {"title", text::cut(title.empty() ? "学习阶段 " + std::to_string(position) : title, 160)},
                     {"purpose", text::cut(objective.empty() ? "建立这一阶段的知识基础" : objective, 500)},
                     {"action", "先阅读匹配度最高的论文摘要，再把关键概念、证据和疑问写入课程笔记。"},
                     {"source_scope", "abstract_only"}});
  }
  Json actions = Json::array();
  for (const auto& task : array_at(blueprint, "tasks")) {
    if (actions.size() >= 12) break;
    if (!task.is_object()) continue;
    std::string action = text::trim(text_at(task, "title"));
    if (action.empty()) action = text::trim(text_at(task, "description"));
    actions.push_back(text::cut(action.empty() ? "继续推进项目" : action, 600));
  }
  // The reader gets at least one action and, below, at least one checkpoint, even from an empty
  // blueprint.
  if (actions.empty()) actions.push_back("检查论文检索结果，优先阅读原始关键词命中标题或摘要的论文");
  Json checkpoints = to_json_array(texts_of(array_at(blueprint, "acceptance_criteria"), 8));
  if (checkpoints.empty())
    checkpoints = Json::array({"完成核心论文初筛", "为主要判断保存来源证据", "形成可继续编辑的项目成果"});
  Json evidence = Json::array();
  for (const auto& paper : papers) {
    if (evidence.size() >= 8) break;
    std::vector<std::string> summary = extractive_summary(text_at(paper, "abstract"), 1);
    // A paper without a usable abstract is passed over and does not count towards the limit of
    // eight.
    if (summary.empty()) continue;
    evidence.push_back(
        {{"paper_id", text_at(paper, "id")}, {"title", paper_label(paper)}, {"sentence", summary.front()}});
  }
  Json data = Json::object();
  data["statement"] =
      "你的学习路线围绕“" + name + "”展开：先界定问题和核心概念，再筛选并阅读高匹配论文（本次共 " +
      std::to_string(papers.size()) +
      " 篇），随后保存可核对证据，最后综合比较并形成成果。当前声明仅基于论文摘要，摘要没有说明的内容不会被推断。";
  data["route_steps"] = std::move(steps);
  data["next_actions"] = std::move(actions);
  data["checkpoints"] = std::move(checkpoints);
  data["evidence"] = std::move(evidence);
  data["source_scope"] = "abstract_only";
  data["warning"] = "仅基于论文摘要；没有提供的全文内容、实验细节和结论不会被推断。";
  return data;
}

// Makes a guiding note and cards for up to ten courses. The cards quote the abstracts of the
// papers linked to the course by name, and each one names its source paper and states that it
// rests on an abstract.
Json project_materials(const Json& request) {
  Json courses = array_at(request, "courses");
  Json papers = array_at(request, "papers");
  int per_course = int_at(request, "flashcards_per_course", 6, 3, 15);
  Json materials = Json::array();
  size_t position = 0;
  for (const auto& course : courses) {
    if (!course.is_object()) continue;
    // Counts only the valid courses, so the default names have no gaps. It also serves to spread
    // the papers below.
    ++position;
    std::string name = text::trim(text_at(course, "name"));
    if (name.empty()) name = "课程 " + std::to_string(position);
    // Points into `papers`, which must not be changed while these pointers are in use.
    std::vector<const Json*> linked;
    for (const auto& paper : papers) {
      if (paper.is_object() && text::equal_ignoring_case(text::trim(text_at(paper, "course_name")), name))
        linked.push_back(&paper);
    }
    if (linked.empty()) {
      // When no paper names the course, up to two are picked by its position: the first course
      // gets papers 0 and 1, the second gets 1 and 2. Courses past the end of the list get none.
      for (size_t i = position - 1; i < papers.size() && linked.size() < 2; ++i) linked.push_back(&papers[i]);
    }
    Json cards = Json::array();
    for (const Json* paper : linked) {
      std::string title = paper_label(*paper);
      std::vector<std::string> sentences = extractive_summary(text_at(*paper, "abstract"), 2);
      for (const auto& sentence : sentences) {
        if (cards.size() >= static_cast<size_t>(per_course)) break;
        // The last card's paper id tells whether this is the first card of the current paper. The
        // second sentence of an abstract thus gets a different question from the first.
        cards.push_back({{"front", cards.empty() || cards.back()["source_paper_id"] != text_at(*paper, "id")
                                       ? "《" + title + "》的摘要主要指出了什么问题或结论？"
                                       : "《" + title + "》的摘要还说明了什么？"},
                         {"back", "摘要原文线索：" + text::cut(sentence, 520) +
                                      "\n\n来源范围：论文摘要。请打开原文后再补充方法、样本和限制。"},
                         {"source_paper_id", text_at(*paper, "id")},
                         {"source_scope", "abstract_only"}});
      }
    }
    // No abstract gave a sentence, so one card is made from the first topic, with an empty paper
    // id and a text saying that there is no evidence yet. No course is left without a card.
    if (cards.empty()) {
      std::vector<std::string> topics = texts_of(array_at(course, "topics"), 1);
      std::string topic = topics.empty() ? "本课程核心概念" : topics.front();
      cards.push_back(
          {{"front", "“" + topic + "”在本项目中需要解决什么问题？"},
           {"back", "这是学习计划中的主题，当前没有论文证据。请检索并在阅读后补充定义和来源。\n\n来源范围：学习计划。"},
           {"source_paper_id", ""},
           {"source_scope", "abstract_only"}});
    }
    std::string objective = text::trim(text_at(course, "objective"));
    materials.push_back(
        {{"course_name", name},
         {"note_title", name + " · 论文依据学习指引"},
         {"note_body", "课程目标：" + (objective.empty() ? std::string("建立主题知识框架") : objective) +
                           "\n\n学习方法：先回答卡片问题，再回到论文摘要核对原文；摘要没有说明的内容保持为未知。"},
         {"cards", std::move(cards)}});
    // Tested after the push, so the tenth course is still included.
    if (position >= 10) break;
  }
  Json data = Json::object();
  data["courses"] = std::move(materials);
  data["source_scope"] = "abstract_only";
  return data;
}

}  // namespace mirandel::backend_service::offline
