// Flashcards: each course's deck of question-and-answer cards, reviewed on a five-box schedule
// with fixed intervals, and generated locally from the course's notes (as plain text, their
// Markdown marks dropped), parsed files or paper abstracts (question = a paragraph's first
// sentence, answer = the paragraph).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "workspace/workspace_store.h"
#include "workspace/workspace_store_internal.h"

namespace mirandel::workspace {

namespace {

// Boxes run from 1 to 5. A new card starts in the lowest, and a stored box outside the range is
// pulled back into it before a review uses it.
constexpr int MIN_BOX = 1;
constexpr int MAX_BOX = 5;
// Bounds the array positions looked at, not the cards added: entries skipped as blank or duplicate
// use up their share too.
constexpr size_t MAX_DRAFTS = 20;
constexpr size_t MAX_DRAFT_FRONT = 240;
constexpr size_t MAX_DRAFT_BACK = 1200;
constexpr size_t MAX_DRAFT_SOURCE_VALUE = 800;
constexpr size_t MAX_TOKEN_LENGTH = 160;
constexpr int MAX_GENERATE_LIMIT = 50;
// Counted in code points of the collapsed paragraph, so headings and captions shorter than this
// make no card.
constexpr size_t MIN_CHUNK_LENGTH = 24;
constexpr size_t MAX_QUESTION_LENGTH = 120;
constexpr size_t SHORT_QUESTION_LENGTH = 60;
constexpr size_t MAX_GENERATED_BACK = 1000;

// Days until a card is due again after a remembered review that ended in the box.
int interval_days(int box) {
  // Called after the box has been raised, so the lowest value to arrive is 2 and the default
  // branch serves box 5. A forgotten review doesn't come here; its interval stays 0.
  switch (box) {
    case 2:
      return 3;
    case 3:
      return 7;
    case 4:
      return 14;
    default:
      return 30;
  }
}

// A local calendar date YYYY-MM-DD moved by whole days.
std::string add_days(const std::string& date, int days) {
  // Zero days or an unreadable date hand the input back unchanged.
  int y = 0;
  unsigned m = 0, d = 0;
  if (days == 0 || std::sscanf(date.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return date;
  // Going through sys_days makes the calendar carry over month and year ends: 2023-01-30 plus 3
  // days becomes 2023-02-02.
  std::chrono::year_month_day moved{std::chrono::sys_days{std::chrono::year{y} / m / d} + std::chrono::days{days}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(moved.year()), static_cast<unsigned>(moved.month()),
                static_cast<unsigned>(moved.day()));
  return buf;
}

// A stored count or box read as a whole number; `fallback` when it is missing, empty or not a
// number (fractions are cut towards zero).
long long whole_number(const Json& record, const char* key, long long fallback) {
  if (!record.contains(key)) return fallback;
  const Json& value = record[key];
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    // The bound is tested before the cast because converting a double that does not fit a long
    // long is undefined. 2.7 gives 2, while infinity gives the fallback.
    return std::isfinite(number) && std::fabs(number) < 1e15 ? static_cast<long long>(number) : fallback;
  }
  if (value.is_string()) {
    std::string digits = text::trim(value.get<std::string>());
    long long number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole string has to be consumed: "3" gives 3, but "3.5", "3 days" and a number too large
    // for long long end in the fallback.
    if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return number;
  }
  return fallback;
}

// The form in which questions are compared: letter case and outer blanks do not make two cards
// different.
std::string front_key(const std::string& front) { return text::casefold(text::trim(front)); }

// Collects the questions already in the deck. Batch callers build the set once and insert each new
// question into it, which also catches duplicates within the same batch.
std::unordered_set<std::string> known_fronts(Json& course) {
  std::unordered_set<std::string> known;
  for (const Json& card : WorkspaceStoreInternals::course_list(course, "flashcards")) {
    if (card.is_object()) known.insert(front_key(WorkspaceStoreInternals::field_text(card, "front")));
  }
  return known;
}

// A new card: front, back, the starting state; the caller adds its own fields and the times.
Json new_card(const std::string& front, const std::string& back) {
  // The card is due on the day it is made, so it can be reviewed at once. Its id is set here,
  // before the caller puts the card into the deck.
  Json card = Json::object();
  card["id"] = new_id();
  card["front"] = front;
  card["back"] = back;
  card["status"] = "learning";
  card["box"] = MIN_BOX;
  card["due_date"] = local_date();
  card["review_history"] = Json::array();
  return card;
}

Json draft_source(const Json& draft) {
  // A draft without a usable source object yields null, which the card stores as it is.
  if (!draft.contains("source") || !draft["source"].is_object() || draft["source"].empty()) return nullptr;
  Json source = Json::object();
  // Copies just these keys and drops whatever else the draft carries. Blank values are left out,
  // so a source holding nothing but {"title": " "} comes back as an empty object, not as null.
  for (const char* key : {"id", "type", "title", "location", "excerpt"}) {
    if (!draft["source"].contains(key)) continue;
    std::string value = json_text(draft["source"][key]);
    if (!text::trim(value).empty()) source[key] = text::cut(value, MAX_DRAFT_SOURCE_VALUE);
  }
  return source;
}

bool is_remembered(const Json& entry) {
  // Demands a real boolean: an entry holding 1 or "true" counts as not remembered.
  return entry.contains("remembered") && entry["remembered"].is_boolean() && entry["remembered"].get<bool>();
}

// Remembered on at least three different days and the last three reviews all remembered.
bool is_consolidated(const Json& history, int box) {
  // `box` is the one the card has reached after the current review. Starting from box 1, three
  // remembered reviews lead to 2, 3 and 4, so the third is the earliest that can consolidate, and
  // then only if they fell on three different dates.
  if (box < 4) return false;
  std::vector<const Json*> entries;
  // A set of dates, so several remembered reviews on one day count once.
  std::set<std::string> remembered_days;
  for (const Json& entry : history) {
    if (!entry.is_object()) continue;
    entries.push_back(&entry);
    if (is_remembered(entry)) remembered_days.insert(WorkspaceStoreInternals::field_text(entry, "date"));
  }
  // Also guarantees that stepping back three entries from the end below stays inside the vector.
  if (remembered_days.size() < 3 || entries.size() < 3) return false;
  return std::all_of(entries.end() - 3, entries.end(), [](const Json* entry) { return is_remembered(*entry); });
}

// The ASCII full stop is not in the set, so "Version 2.1" is not split at its dot. A paragraph
// whose sentences end in plain full stops counts as one sentence.
bool is_sentence_end(char32_t cp) {
  return cp == U'。' || cp == U'！' || cp == U'？' || cp == U'!' || cp == U'?' || cp == U'；' || cp == U';';
}

// Calls `emit` with each paragraph of the text, white space collapsed to single blanks and
// trimmed. Paragraphs end at every line break followed, after any white space, by another line
// break: a run of white space holding two line breaks. `emit` returns false to stop. Works on
// code points throughout, as large parsed files pass through here.
template <typename Emit>
bool for_each_chunk(const std::string& text_value, Emit&& emit) {
  // `chunk` gathers the current paragraph and is handed over at each paragraph break and once more
  // at the end of the text.
  std::u32string cps = text::decode(text_value);
  std::u32string chunk;
  size_t i = 0;
  while (i < cps.size()) {
    if (!text::is_space(cps[i])) {
      chunk.push_back(cps[i++]);
      continue;
    }
    int line_breaks = 0;
    // Consumes the whole run of white space and counts its line breaks: "a\n \nb" has two and
    // splits, "a\nb" has one and becomes "a b".
    for (; i < cps.size() && text::is_space(cps[i]); ++i) line_breaks += cps[i] == U'\n';
    if (line_breaks >= 2) {
      // The chunk may be empty, for instance when the text starts with blank lines, so `emit` has
      // to cope with that.
      if (!emit(chunk)) return false;
      chunk.clear();
    } else if (!chunk.empty() && i < cps.size()) {
      // The conditions above keep blanks off both ends of a chunk: none is added before the first
      // character or after the last.
      chunk.push_back(U' ');
    }
  }
  return emit(chunk);
}

// The chunk's first sentence, or its first 60 characters and "…" when that sentence is
// empty or too long.
std::string question_of(const std::u32string& chunk) {
  size_t end = chunk.size();
  for (size_t i = 0; i < chunk.size(); ++i) {
    if (is_sentence_end(chunk[i])) {
      // One past the mark, so the question keeps its own "？" or "！".
      end = i + 1;
      break;
    }
  }
  std::string sentence = text::trim(text::encode(std::u32string_view(chunk).substr(0, end)));
  if (!sentence.empty() && text::length(sentence) <= MAX_QUESTION_LENGTH) return sentence;
  // The loop below strips commas and full stops from the end of the head so that they do not stand
  // directly before the "…".
  std::u32string head = chunk.substr(0, SHORT_QUESTION_LENGTH);
  while (!head.empty() && (head.back() == U'，' || head.back() == U',' || head.back() == U'。')) head.pop_back();
  return text::encode(head) + "…";
}

// The range test must come first: std::ispunct is undefined for values that do not fit an unsigned
// char.
bool is_ascii_punct(char32_t cp) { return cp < 0x80 && std::ispunct(static_cast<int>(cp)); }

bool is_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }

// An empty line is blank as well, since all_of holds for an empty range.
bool is_blank_line(const std::u32string& line) {
  return std::all_of(line.begin(), line.end(), [](char32_t cp) { return text::is_space(cp); });
}

// A table's rule under its header, like "|---|:--:|".
bool is_table_rule(const std::u32string& line) {
  // Both a dash and a "|" are required. "---" alone is therefore left to the thematic break test,
  // and "| |" is an ordinary row.
  bool dash = false;
  for (char32_t cp : line) {
    if (cp == U'-')
      dash = true;
    else if (cp != U'|' && cp != U':' && !text::is_space(cp))
      return false;
  }
  return dash && line.find(U'|') != std::u32string::npos;
}

// A thematic break: three or more of one of "-", "*", "_" and nothing else but blanks.
bool is_thematic_break(const std::u32string& line) {
  // `mark` stays 0 until the first mark is seen, and from then on each further one must equal it:
  // "- - -" counts three and passes, "--*" fails.
  char32_t mark = 0;
  size_t count = 0;
  for (char32_t cp : line) {
    if (text::is_space(cp)) continue;
    if ((cp != U'-' && cp != U'*' && cp != U'_') || (mark != 0 && cp != mark)) return false;
    mark = cp;
    ++count;
  }
  return count >= 3;
}

// Drops the block marks at the start of a line: quote marks, then one list mark or task box.
std::u32string without_block_marks(std::u32string line) {
  auto skip_space = [&](size_t i) {
    while (i < line.size() && text::is_space(line[i])) ++i;
    return i;
  };
  // Traced on "> > - [x] task": the two quote marks go, then "- ", then "[x] ", leaving "task".
  size_t i = skip_space(0);
  while (i < line.size() && line[i] == U'>') i = skip_space(i + 1);
  // The blank after the mark is what makes it a list item: "- 5" loses its dash, "-5" keeps it.
  if (i + 1 < line.size() && (line[i] == U'-' || line[i] == U'*' || line[i] == U'+') && text::is_space(line[i + 1])) {
    i = skip_space(i + 1);
  } else {
    size_t digits = i;
    while (digits < line.size() && is_digit(line[digits])) ++digits;
    // "12. text" loses its number, while "3.14" stays whole because a digit, not a blank, follows
    // the dot.
    if (digits > i && digits + 1 < line.size() && (line[digits] == U'.' || line[digits] == U')') &&
        text::is_space(line[digits + 1]))
      i = skip_space(digits + 1);
  }
  if (i + 2 < line.size() && line[i] == U'[' && (line[i + 1] == U' ' || line[i + 1] == U'x' || line[i + 1] == U'X') &&
      line[i + 2] == U']')
    i = skip_space(i + 3);
  return line.substr(i);
}

// A heading's text without its "#" marks, or nothing when the line is no heading.
std::optional<std::u32string> heading_text(const std::u32string& line) {
  size_t i = 0;
  while (i < line.size() && text::is_space(line[i])) ++i;
  size_t level = 0;
  while (i + level < line.size() && line[i + level] == U'#') ++level;
  // One to six marks followed by a blank or the end of the line make a heading, so "#tag" and
  // seven marks are none. A line of marks alone is a heading with empty text, which differs from
  // nothing.
  if (level == 0 || level > 6 || (i + level < line.size() && !text::is_space(line[i + level]))) return std::nullopt;
  // The blank after the opening marks stays in front of the text; for_each_chunk later folds it
  // into the paragraph break. The loop below takes off closing marks, as in "## Title ##".
  std::u32string rest = line.substr(i + level);
  while (!rest.empty() && (rest.back() == U'#' || text::is_space(rest.back()))) rest.pop_back();
  return rest;
}

// Inline marks out: emphasis and code marks, links and images down to their text; a backslash
// keeps the mark after it. A "_" inside a word and a lone "*" between digits or blanks stay
// (snake_case, 2*3, a * b).
std::u32string without_inline_marks(const std::u32string& line) {
  std::u32string out;
  // Positions past the end count as no word character, so a mark at the end of the line can be
  // tested without a separate check.
  auto word_at = [&](size_t i) { return i < line.size() && text::is_word_char(line[i]); };
  for (size_t i = 0; i < line.size(); ++i) {
    char32_t cp = line[i];
    if (cp == U'\\' && i + 1 < line.size() && is_ascii_punct(line[i + 1])) {
      // Steps over the escaped mark as well, so that the next round does not read it as markup:
      // "\*" gives "*".
      out.push_back(line[++i]);
    } else if (cp == U'`' || (cp == U'~' && i + 1 < line.size() && line[i + 1] == U'~')) {
      while (i + 1 < line.size() && line[i + 1] == cp) ++i;
    } else if (cp == U'*' || cp == U'_') {
      // A run of equal marks is judged as one, so "**" is kept or dropped together.
      size_t end = i;
      while (end + 1 < line.size() && line[end + 1] == cp) ++end;
      // A run of "_" stays when word characters stand on both sides. For "*" only a single one can
      // stay, between two digits or two blanks; "**" is always dropped.
      bool kept = cp == U'_' ? i > 0 && word_at(i - 1) && word_at(end + 1)
                             : end == i && i > 0 && end + 1 < line.size() &&
                                   ((is_digit(line[i - 1]) && is_digit(line[end + 1])) ||
                                    (text::is_space(line[i - 1]) && text::is_space(line[end + 1])));
      if (kept) out.append(line, i, end - i + 1);
      // The loop's own increment then moves to the first character after the run.
      i = end;
    } else if ((cp == U'[' || (cp == U'!' && i + 1 < line.size() && line[i + 1] == U'['))) {
      // An image has its "[" one place further on than a link.
      size_t open = cp == U'!' ? i + 1 : i;
      size_t close = line.find(U']', open);
      if (close != std::u32string::npos && close + 1 < line.size() && line[close + 1] == U'(') {
        size_t end = line.find(U')', close);
        if (end != std::u32string::npos) {
          // The recursion cleans marks inside the link text, so "[**a**](b)" leaves "a"; the
          // target is dropped.
          out += without_inline_marks(line.substr(open + 1, close - open - 1));
          i = end;
          continue;
        }
      }
      // Not a complete link, so just this character is kept and scanning goes on right after it;
      // the text inside the brackets still gets its own marks removed.
      out.push_back(cp);
    } else {
      out.push_back(cp);
    }
  }
  return out;
}

// The plain text of a Markdown note, its paragraph breaks kept: headings stand as paragraphs of
// their own, table rows keep their cells separated by blanks, rules and fences go.
std::string plain_text_of_markdown(const std::string& markdown) {
  std::u32string cps = text::decode(markdown);
  std::vector<std::u32string> lines;
  size_t start = 0;
  // Runs one step past the last character, so that a final line without a line break is taken too.
  for (size_t i = 0; i <= cps.size(); ++i) {
    if (i == cps.size() || cps[i] == U'\n') {
      lines.push_back(cps.substr(start, i - start));
      start = i + 1;
    }
  }
  std::u32string out;
  bool in_table = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::u32string& line = lines[n];
    std::u32string trimmed = text::decode(text::trim(text::encode(line)));
    // Looking one line ahead recognises a header row that has no leading "|", such as "a | b"
    // above "---|---".
    bool rule_next = n + 1 < lines.size() && is_table_rule(lines[n + 1]);
    // A table lasts until the next blank line, so its later rows are recognised even when they do
    // not start with "|".
    if (is_blank_line(line)) in_table = false;
    if (is_table_rule(line)) {
      in_table = true;
      continue;
    }
    // Drops the fence line alone. The lines between two fences go through the same steps as the
    // rest of the note.
    if (trimmed.rfind(U"```", 0) == 0 || trimmed.rfind(U"~~~", 0) == 0) continue;
    if (auto heading = heading_text(line)) {
      // The blank lines on both sides make for_each_chunk treat the heading as its own paragraph
      // instead of joining it to the text below, where it would become part of the question.
      out += U"\n\n" + without_inline_marks(*heading) + U"\n\n";
      continue;
    }
    if (is_thematic_break(line)) {
      out += U"\n\n";
      continue;
    }
    if (in_table || rule_next || (!trimmed.empty() && trimmed.front() == U'|')) {
      std::u32string row;
      // Cell borders become blanks, which for_each_chunk later collapses to one.
      for (char32_t cp : trimmed) row.push_back(cp == U'|' ? U' ' : cp);
      out += without_inline_marks(row) + U"\n";
      continue;
    }
    // Block marks have to go first: in an indented "  * item" the star stands between two blanks,
    // and the inline step would keep it as a lone "*".
    out += without_inline_marks(without_block_marks(line)) + U"\n";
  }
  return text::encode(out);
}

std::string label_of(const char* prefix, const std::string& title, const char* fallback) {
  return std::string(prefix) + (text::trim(title).empty() ? std::string(fallback) : title);
}

}  // namespace

// Anything other than "files" or "papers", including an empty or unknown value, selects the notes.
std::string WorkspaceStore::flashcard_source_key(const Json& source) {
  std::string key = text::casefold(text::trim(json_text(source)));
  return key == "files" || key == "papers" ? key : "notes";
}

std::string WorkspaceStore::add_flashcard(const std::string& project_id, const std::string& course_id,
                                          const Json& front_value, const Json& back_value) {
  std::string front = _clean_name(front_value, "请输入卡片正面（问题）");
  std::string back = text::trim(json_text(back_value));
  if (back.empty()) throw ValidationError("请输入卡片背面（答案）");
  std::string id;
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    // Checked inside the change, against the same document the card is then added to.
    if (known_fronts(course).count(front_key(front))) throw ValidationError("已存在相同的卡片问题");
    std::string now = _now();
    Json card = new_card(front, back);
    // Read before the card is moved into the deck, since the moved-from object no longer holds it.
    id = card["id"];
    card["created_at"] = now;
    card["updated_at"] = now;
    WorkspaceStore::_course_list(course, "flashcards").push_back(std::move(card));
    _touch(project, course, now);
  });
  return id;
}

int WorkspaceStore::add_flashcard_drafts(const std::string& project_id, const std::string& course_id,
                                         const Json& drafts) {
  if (!drafts.is_array()) throw ValidationError("卡片草稿格式无效");
  // Held from the read to the write, so that no other holder of this mutex can change the document
  // in between and have its change overwritten.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Json doc = _read();
  Json& project = _project(doc, project_id);
  Json& course = _course(project, course_id);
  std::unordered_set<std::string> known = known_fronts(course);
  std::string now = _now();
  int added = 0;
  for (size_t i = 0; i < drafts.size() && i < MAX_DRAFTS; ++i) {
    const Json& draft = drafts[i];
    if (!draft.is_object()) continue;
    // The question is shortened before it is compared, so two drafts that differ only beyond the
    // limit count as the same one.
    std::string front = text::cut(text::collapse(_field_text(draft, "front")), MAX_DRAFT_FRONT);
    std::string back = text::cut(text::collapse(_field_text(draft, "back")), MAX_DRAFT_BACK);
    // insert both tests for a duplicate and records the question. It runs last, so a draft without
    // an answer does not block a later complete one with the same question.
    if (front.empty() || back.empty() || !known.insert(text::casefold(front)).second) continue;
    Json card = new_card(front, back);
    card["created_at"] = now;
    card["updated_at"] = now;
    card["source"] = draft_source(draft);
    WorkspaceStore::_course_list(course, "flashcards").push_back(std::move(card));
    ++added;
  }
  // One write covers the whole batch, and a batch that added nothing leaves the file and the
  // course's change time alone.
  if (added > 0) {
    _touch(project, course, now);
    _write(doc);
  }
  return added;
}

void WorkspaceStore::delete_flashcard(const std::string& project_id, const std::string& course_id,
                                      const std::string& card_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& card = _course_record(course, "flashcards", card_id, "找不到该卡片，请刷新后重试");
    // `card` refers into the document itself, so it is not used again after this call.
    _remove_course_record(course, "flashcards", card);
    _touch(project, course, _now());
  });
}

void WorkspaceStore::review_flashcard(const std::string& project_id, const std::string& course_id,
                                      const std::string& card_id, bool remembered, const Json& review_token) {
  _change_if([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& card = _course_record(course, "flashcards", card_id, "找不到该卡片，请刷新后重试");

    // The page may send the same review again (a double click, a retry after a lost answer):
    // the token of the last counted review makes the repeat a no-op.
    std::string token = text::cut(text::trim(json_text(review_token)), MAX_TOKEN_LENGTH);
    // An empty token never matches, so reviews sent without one are all counted. Returning false
    // reports that nothing changed.
    if (!token.empty() && token == _field_text(card, "last_review_token")) return false;

    // Clamped as a long long before the cast, so that a huge stored number cannot wrap round: 9
    // becomes 5, 0 becomes 1.
    int box = static_cast<int>(std::clamp<long long>(whole_number(card, "box", MIN_BOX), MIN_BOX, MAX_BOX));
    int interval = 0;
    if (remembered) {
      // The box goes up first and the interval follows the new box: from box 1 to 2 means 3 days,
      // and box 5 stays at 5 with 30 days.
      box = std::min(box + 1, MAX_BOX);
      interval = interval_days(box);
    } else {
      // A forgotten card drops one box, not back to the start, and with the interval still 0 it is
      // due again today.
      box = std::max(box - 1, MIN_BOX);
    }
    std::string now = _now();
    std::string today = local_date();
    card["box"] = box;
    card["due_date"] = add_days(today, interval);
    card["last_reviewed_at"] = now;
    // A missing, unreadable or negative count restarts from 0, so this review makes it 1.
    card["review_count"] = std::max<long long>(whole_number(card, "review_count", 0), 0) + 1;

    if (!card.contains("review_history") || !card["review_history"].is_array()) card["review_history"] = Json::array();
    Json& history = card["review_history"];
    Json entry = Json::object();
    entry["date"] = today;
    entry["remembered"] = remembered;
    entry["at"] = now;
    history.push_back(std::move(entry));
    // Trimmed after the new entry is in, dropping the oldest from the front. The consolidation
    // test below therefore sees this review and no more than the kept history.
    if (history.size() > static_cast<size_t>(MAX_REVIEW_HISTORY))
      history.erase(history.begin(), history.begin() + static_cast<long>(history.size() - MAX_REVIEW_HISTORY));

    // Needs the last three reviews remembered, this one included, so a forgotten review always
    // ends in "learning".
    if (is_consolidated(history, box)) {
      card["status"] = "consolidated";
    } else {
      card["status"] = remembered ? "mastered" : "learning";
    }
    // A review without a token leaves the earlier one in place, so a late repeat of that earlier
    // review is still recognised.
    if (!token.empty()) card["last_review_token"] = token;
    card["updated_at"] = now;
    _touch(project, course, now);
    return true;
  });
}

Json WorkspaceStore::generate_flashcards(const std::string& project_id, const std::string& course_id,
                                         const Json& source, int limit) {
  // 0 asks for the default; other values are forced into range, so -5 gives 1 and 80 gives 50.
  size_t max_cards =
      static_cast<size_t>(limit == 0 ? DEFAULT_GENERATE_LIMIT : std::clamp(limit, 1, MAX_GENERATE_LIMIT));
  std::string key = flashcard_source_key(source);
  // Lives outside the change because it is also the return value. Its size is the running count
  // that the limit is checked against.
  Json added = Json::array();
  _change_if([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    std::unordered_set<std::string> known = known_fronts(course);
    std::string now = _now();

    // Turns one text into cards; false once the limit is reached.
    auto take = [&](const std::string& material, const std::string& label) {
      return for_each_chunk(material, [&](const std::u32string& chunk) {
        if (added.size() >= max_cards) return false;
        // True means "go on with the next paragraph"; false is kept for the limit.
        if (chunk.size() < MIN_CHUNK_LENGTH) return true;
        std::string question = question_of(chunk);
        // The answer is cut by code points, so a multi-byte character is never split.
        std::string answer = text::encode(std::u32string_view(chunk).substr(0, MAX_GENERATED_BACK));
        // A one-sentence paragraph would ask what it answers.
        if (question == answer || !known.insert(text::casefold(question)).second) return true;
        Json card = new_card(question, answer);
        card["source_note"] = label;
        card["created_at"] = now;
        card["updated_at"] = now;
        added.push_back(std::move(card));
        // Stops with the card that fills the limit, without scanning the rest of a large text for
        // one more paragraph.
        return added.size() < max_cards;
      });
    };

    if (key == "notes") {
      for (const Json& note : _course_list(course, "notes")) {
        if (note.is_object() && !take(plain_text_of_markdown(_field_text(note, "body")),
                                      label_of("笔记：", _field_text(note, "title"), "课程笔记")))
          break;
      }
    } else if (key == "files") {
      // Carries the stop out of the inner loop: the break there leaves just the sections, and the
      // check at the top then ends the files before another extraction is read.
      bool more = true;
      for (const Json& file : _course_list(course, "files")) {
        if (!more) break;
        if (!file.is_object()) continue;
        // A parsed result stored in the file's own record takes precedence; otherwise it is read
        // from disk by the file's id.
        Json extraction = file.contains("extraction") && file["extraction"].is_object()
                              ? file["extraction"]
                              : read_extraction_file(_field_text(file, "id"));
        if (!extraction.is_object() || !extraction.contains("sections") || !extraction["sections"].is_array()) continue;
        std::string label = label_of("文件：", _field_text(file, "name"), "未命名文件");
        for (const Json& section : extraction["sections"]) {
          if (section.is_object() && !(more = take(_field_text(section, "text"), label))) break;
        }
      }
    } else {
      const Json& papers = project["papers"];
      // Papers are listed per project, so the loop picks this course's by id. When the list is no
      // array, an empty one takes its place and no card results.
      for (const Json& paper : papers.is_array() ? papers : Json::array()) {
        if (!paper.is_object() || _field_text(paper, "course_id") != course_id) continue;
        if (!take(_field_text(paper, "abstract"), label_of("论文：", _field_text(paper, "title"), "未命名论文"))) break;
      }
    }

    // No new card means no change, so the course is not touched and the caller gets an empty
    // array.
    if (added.empty()) return false;
    // Copied rather than moved, because `added` is still to be returned.
    for (const Json& card : added) WorkspaceStore::_course_list(course, "flashcards").push_back(card);
    _touch(project, course, now);
    return true;
  });
  return added;
}

}  // namespace mirandel::workspace
