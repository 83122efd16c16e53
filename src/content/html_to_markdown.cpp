/*
 * Parses a page with gumbo, picks its main element and writes that subtree as Markdown, with the
 * title looked up separately over the whole tree. Converter walks the nodes and decides what each
 * element means; MarkdownWriter collapses white space, breaks lines and puts list and quote
 * prefixes before them. Headings and table cells are converted through a writer of their own and
 * come back as one line. The tree lives in a TreeArena, so whatever points into it is valid only
 * during readable_page.
 */
#include "content/html_to_markdown.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/text.h"

namespace mirandel::content {

namespace {

// Deeper trees are hostile or broken pages; their deepest text is left out so that the
// recursive walk stays within a worker thread's stack.
constexpr int MAX_DEPTH = 400;

// Left out with everything inside: code, styling, page chrome around the article, forms,
// drawings, images, and the head's metadata.
bool is_dropped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TEMPLATE:
      return true;
    default:
      return false;
  }
}

// Elements that start and end a line of their own. A tag that is neither here nor handled by name
// in Converter::element flows inline, such as a link or a span.
bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_CAPTION:
      return true;
    default:
      return false;
  }
}

// Zero means "not a heading", which lets element() test and use the level in one step.
int heading_level(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_H1:
      return 1;
    case GUMBO_TAG_H2:
      return 2;
    case GUMBO_TAG_H3:
      return 3;
    case GUMBO_TAG_H4:
      return 4;
    case GUMBO_TAG_H5:
      return 5;
    case GUMBO_TAG_H6:
      return 6;
    default:
      return 0;
  }
}

// Testing single bytes works on UTF-8, as no byte of a multi-byte character is ASCII. A
// non-breaking space is not matched and so survives collapsing.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The view points into the parse tree. A missing attribute and an empty one look the same.
std::string_view attribute(const GumboNode* node, const char* name) {
  const GumboAttribute* found = gumbo_get_attribute(&node->v.element.attributes, name);
  return found ? std::string_view(found->value) : std::string_view();
}

// `v` is a union, so the node must be a document, element or template; text nodes have no child
// list to read.
const GumboVector& children_of(const GumboNode* node) {
  return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

bool is_element(const GumboNode* node) { return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE; }

// Every piece of text below `node`, as written (for code blocks).
void raw_text(const GumboNode* node, std::string& out, int depth) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
    out += node->v.text.text;
    return;
  }
  // Dropped elements stay out of code blocks too.
  if (!is_element(node) || depth > MAX_DEPTH || is_dropped(node->v.element.tag)) return;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    raw_text(static_cast<const GumboNode*>(children.data[i]), out, depth + 1);
  }
}

// The longest run of backticks in `s`, so that a code span or fence can be longer.
size_t longest_backtick_run(std::string_view s) {
  size_t longest = 0;
  size_t run = 0;
  for (char c : s) {
    // Any other character resets the run: "a``b`" gives 2.
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// Writes Markdown line by line. Inline text is collapsed as a browser shows it; each line
// starts with the prefixes of the lists and quotes it sits in. Only non-blank lines are
// written, each without trailing white space.
class MarkdownWriter {
 public:
  // A list item or quote: `first` starts its first line, `rest` its later ones.
  struct Level {
    std::string first;
    std::string rest;
    // Set by write_line once `first` is written, so an item's marker waits for its first non-blank
    // line and an item without text prints none.
    bool started = false;
  };

  // White space is only remembered, then written as one space before the next character. Runs
  // therefore collapse even across calls ("a " then " b" gives "a b"), and space at the start or
  // end of a line is never written.
  void text(std::string_view s) {
    for (char c : s) {
      if (is_html_space(c)) {
        space_ = !line_.empty();
        continue;
      }
      if (space_) line_ += ' ';
      space_ = false;
      line_ += c;
    }
  }

  // A piece written as it is (markers, code spans), after any white space before it.
  void piece(std::string_view s) {
    if (space_) line_ += ' ';
    space_ = false;
    line_ += s;
  }

  // Does nothing on an empty line, so callers may end lines freely at every block boundary without
  // producing blank ones.
  void end_line() {
    space_ = false;
    if (line_.empty()) return;
    write_line(line_);
    line_.clear();
  }

  // One line of a code block, kept as written.
  void verbatim_line(std::string_view s) {
    // Inline text still waiting belongs before this line and is written first.
    end_line();
    write_line(s);
  }

  // The line so far belongs to the outer levels, so it is written before the new prefix applies.
  void push(Level level) {
    end_line();
    levels_.push_back(std::move(level));
  }
  void pop() {
    // Written while the level is still there, so the item's last line gets its prefix. Each pop
    // needs a matching push.
    end_line();
    levels_.pop_back();
  }

  // The lines written so far joined with line feeds and trimmed.
  std::string finish() {
    end_line();
    return text::trim(out_);
  }

 private:
  void write_line(std::string_view content) {
    size_t end = content.size();
    while (end > 0 && is_html_space(content[end - 1])) --end;
    content = content.substr(0, end);
    // Only a line ending in a non-ASCII byte can still end in Unicode white space, so other lines
    // skip the extra copy. The copy is a member because `content` goes on pointing into it.
    if (!content.empty() && static_cast<unsigned char>(content.back()) >= 0x80) {
      trimmed_ = text::trim_end(content);
      content = trimmed_;
    }
    // Has to come before the prefixes, or a blank line would use up an item's marker.
    if (content.empty()) return;
    if (!out_.empty()) out_ += '\n';
    // Outermost level first. A list item in a quote gives "> - a" for its first line and ">   b"
    // for its next.
    for (Level& level : levels_) {
      out_ += level.started ? level.rest : level.first;
      level.started = true;
    }
    out_ += content;
  }

  std::string out_;
  std::string line_;
  std::string trimmed_;
  bool space_ = false;
  std::vector<Level> levels_;
};

// Walks the tree recursively, passing the depth along so that MAX_DEPTH bounds the recursion. It
// borrows the writer, which must outlive it.
class Converter {
 public:
  explicit Converter(MarkdownWriter& out) : out_(out) {}

  void node(const GumboNode* node, int depth) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        out_.text(node->v.text.text);
        return;
      case GUMBO_NODE_DOCUMENT:
        children(node, depth);
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        // Text needs no check of its own: below the limit it is unreachable, because its parent
        // element is skipped.
        if (depth <= MAX_DEPTH) element(node, depth);
        return;
      case GUMBO_NODE_COMMENT:
        return;
    }
  }

 private:
  void children(const GumboNode* node, int depth) {
    const GumboVector& list = children_of(node);
    for (unsigned i = 0; i < list.length; ++i) this->node(static_cast<const GumboNode*>(list.data[i]), depth + 1);
  }

  void element(const GumboNode* node, int depth) {
    const GumboTag tag = node->v.element.tag;
    if (is_dropped(tag)) return;
    if (int level = heading_level(tag)) {
      // A level 2 heading "Intro" becomes "## Intro". Text before the heading is ended even when
      // the title is empty, so that what follows does not join it.
      const std::string title = inline_text(node, depth);
      out_.end_line();
      if (!title.empty()) out_.verbatim_line(std::string(static_cast<size_t>(level), '#') + " " + title);
      return;
    }
    switch (tag) {
      case GUMBO_TAG_BR:
        // Several breaks in a row act as one, since ending an empty line writes nothing.
        out_.end_line();
        return;
      case GUMBO_TAG_HR:
        out_.verbatim_line("* * *");
        return;
      case GUMBO_TAG_PRE:
        code_block(node, depth);
        return;
      case GUMBO_TAG_CODE:
      case GUMBO_TAG_KBD:
      case GUMBO_TAG_SAMP:
        code_span(node, depth);
        return;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        list(node, depth);
        return;
      case GUMBO_TAG_BLOCKQUOTE:
        out_.push({"> ", "> "});
        children(node, depth);
        out_.pop();
        return;
      case GUMBO_TAG_TABLE:
        table(node, depth);
        return;
      default:
        break;
    }
    // Inline elements add no markers, only their content.
    if (is_block(tag)) {
      out_.end_line();
      children(node, depth);
      out_.end_line();
    } else {
      children(node, depth);
    }
  }

  // The text of `node` on one line: a heading's or a table cell's.
  std::string inline_text(const GumboNode* node, int depth) {
    // A fresh writer has no levels, so no outer list or quote prefix gets into the text. It goes
    // through the children rather than `node` itself, because element() on a heading would come
    // straight back here. Two paragraphs "a" and "b" in a cell give "a b".
    MarkdownWriter writer;
    Converter(writer).children(node, depth);
    std::string joined = writer.finish();
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    return joined;
  }

  void code_span(const GumboNode* node, int depth) {
    std::string code;
    raw_text(node, code, depth);
    MarkdownWriter collapsed;
    // The writer serves only to collapse white space, so a span broken over lines in the source
    // becomes one line.
    collapsed.text(code);
    code = collapsed.finish();
    if (code.empty()) return;
    // The delimiter must be longer than any run inside, or the span would end early: "a`b" is
    // wrapped in two backticks.
    const std::string ticks(longest_backtick_run(code) + 1, '`');
    // A span that starts or ends with a backtick needs a space inside its delimiters.
    const std::string pad = code.front() == '`' || code.back() == '`' ? " " : "";
    out_.piece(ticks + pad + code + pad + ticks);
  }

  void code_block(const GumboNode* node, int depth) {
    std::string code;
    raw_text(node, code, depth);
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
    if (code.empty()) return;
    // At least three backticks, and more when the code has such a run itself: code containing
    // three gets a fence of four.
    const std::string fence(std::max<size_t>(3, longest_backtick_run(code) + 1), '`');
    out_.verbatim_line(fence + language_of(node));
    size_t start = 0;
    // The last line has no line feed, so `end` becomes the size and `start` passes it, which ends
    // the loop. For "a\nb" the lines start at 0 and 2, and 4 stops it.
    while (start <= code.size()) {
      size_t end = code.find('\n', start);
      if (end == std::string::npos) end = code.size();
      std::string_view line(code.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out_.verbatim_line(line);
      start = end + 1;
    }
    out_.verbatim_line(fence);
  }

  // "python" from a `language-python` or `lang-python` class on the block or its code.
  static std::string language_of(const GumboNode* pre) {
    // The block itself comes first, so its class wins over that of a `code` child.
    std::vector<const GumboNode*> candidates{pre};
    const GumboVector& children = pre->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_CODE) candidates.push_back(child);
    }
    for (const GumboNode* candidate : candidates) {
      std::string_view classes = attribute(candidate, "class");
      size_t at = 0;
      while (at < classes.size()) {
        size_t end = classes.find(' ', at);
        if (end == std::string_view::npos) end = classes.size();
        std::string_view name = classes.substr(at, end - at);
        for (std::string_view prefix : {"language-", "lang-"}) {
          // Returns the first match: "hljs lang-js" gives "js". A bare "lang-" names no language
          // and is passed over.
          if (name.starts_with(prefix) && name.size() > prefix.size()) return std::string(name.substr(prefix.size()));
        }
        at = end + 1;
      }
    }
    return "";
  }

  void list(const GumboNode* node, int depth) {
    const bool ordered = node->v.element.tag == GUMBO_TAG_OL;
    long number = 1;
    if (ordered) {
      std::string start(attribute(node, "start"));
      char* end = nullptr;
      long given = std::strtol(start.c_str(), &end, 10);
      // The whole value must be a number: "5" starts at 5, while "5a" keeps 1. The empty check is
      // needed because strtol also stops at the terminator of an empty string.
      if (!start.empty() && end && *end == '\0') number = given;
    }
    out_.end_line();
    // Used only by an element that comes before the first item; after that, `indent` keeps the
    // width of the latest marker.
    std::string indent = ordered ? "   " : "  ";
    const GumboVector& items = node->v.element.children;
    for (unsigned i = 0; i < items.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(items.data[i]);
      if (!is_element(child)) {
        // Stray text between items is written at the list's outer level; nodes of pure white space
        // are ignored.
        if (child->type == GUMBO_NODE_TEXT) this->node(child, depth + 1);
        continue;
      }
      if (child->v.element.tag == GUMBO_TAG_LI) {
        std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
        // Later lines must line up with the item's text, so "9. " indents by three spaces and "10.
        // " by four.
        indent.assign(marker.size(), ' ');
        out_.push({marker, indent});
        children(child, depth + 1);
        out_.pop();
      } else {
        // A list written straight inside a list belongs to the item before it.
        out_.push({indent, indent});
        this->node(child, depth + 1);
        out_.pop();
      }
    }
    out_.end_line();
  }

  void table(const GumboNode* node, int depth) {
    std::vector<std::vector<std::string>> rows;
    std::string caption;
    // All rows are gathered before any is written, since the widest one sets the column count.
    collect_rows(node, depth, rows, caption);
    out_.end_line();
    if (!caption.empty()) out_.verbatim_line(caption);
    if (rows.empty()) return;
    size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      std::string line = "|";
      for (size_t c = 0; c < columns; ++c) {
        // Short rows are filled up with empty cells: with two columns, a row holding only "a"
        // becomes "| a | |".
        if (c < rows[r].size() && !rows[r][c].empty()) line += " " + rows[r][c];
        line += " |";
      }
      out_.verbatim_line(line);
      // A Markdown table needs a rule under its header, so the first row serves as one whether or
      // not its cells are `th`. Two columns give "| --- | --- |".
      if (r == 0) {
        std::string rule = "|";
        for (size_t c = 0; c < columns; ++c) rule += " --- |";
        out_.verbatim_line(rule);
      }
    }
  }

  // Goes down only into table sections, so rows keep document order. A table nested in a cell is
  // not collected here but flattened into that cell's text by inline_text.
  void collect_rows(const GumboNode* node, int depth, std::vector<std::vector<std::string>>& rows,
                    std::string& caption) {
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT || depth + 1 > MAX_DEPTH) continue;
      switch (child->v.element.tag) {
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
          collect_rows(child, depth + 1, rows, caption);
          break;
        case GUMBO_TAG_CAPTION:
          caption = inline_text(child, depth + 1);
          break;
        case GUMBO_TAG_TR:
          rows.push_back(row_cells(child, depth + 1));
          // A row without cells must not stay, as it could become the header.
          if (rows.back().empty()) rows.pop_back();
          break;
        default:
          break;
      }
    }
  }

  std::vector<std::string> row_cells(const GumboNode* row, int depth) {
    std::vector<std::string> cells;
    const GumboVector& children = row->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* cell = static_cast<const GumboNode*>(children.data[i]);
      if (cell->type != GUMBO_NODE_ELEMENT) continue;
      if (cell->v.element.tag != GUMBO_TAG_TD && cell->v.element.tag != GUMBO_TAG_TH) continue;
      // A cell too deep to read still counts as an empty one, so later cells keep their column.
      std::string content = depth + 1 <= MAX_DEPTH ? inline_text(cell, depth + 1) : "";
      std::string escaped;
      escaped.reserve(content.size());
      for (char c : content) {
        // An unescaped "|" would start another cell: "a|b" becomes "a\|b".
        if (c == '|') escaped += '\\';
        escaped += c;
      }
      cells.push_back(std::move(escaped));
    }
    return cells;
  }

  MarkdownWriter& out_;
};

// The first element with `tag` in document order, not looking inside dropped elements.
const GumboNode* first_element(const GumboNode* node, GumboTag tag, int depth) {
  if (depth > MAX_DEPTH) return nullptr;
  if (node->type == GUMBO_NODE_ELEMENT) {
    if (node->v.element.tag == tag) return node;
    // Comes after the tag test, so a dropped element can itself be found but not searched. The
    // head is the exception because the title is inside it; a `title` in an SVG drawing is never
    // taken for the page's.
    if (is_dropped(node->v.element.tag) && node->v.element.tag != GUMBO_TAG_HEAD) return nullptr;
  } else if (node->type != GUMBO_NODE_DOCUMENT) {
    return nullptr;
  }
  const GumboVector& children = children_of(node);
  for (unsigned i = 0; i < children.length; ++i) {
    if (const GumboNode* found = first_element(static_cast<const GumboNode*>(children.data[i]), tag, depth + 1)) {
      return found;
    }
  }
  return nullptr;
}

// The first `meta` whose `property` is "og:title", in document order.
const GumboNode* og_title(const GumboNode* node, int depth) {
  // Follows the same rules as first_element, the head included, since that is where such a `meta`
  // normally stands.
  if (depth > MAX_DEPTH) return nullptr;
  if (node->type == GUMBO_NODE_ELEMENT) {
    if (node->v.element.tag == GUMBO_TAG_META && attribute(node, "property") == "og:title") return node;
    if (is_dropped(node->v.element.tag) && node->v.element.tag != GUMBO_TAG_HEAD) return nullptr;
  } else if (node->type != GUMBO_NODE_DOCUMENT) {
    return nullptr;
  }
  const GumboVector& children = children_of(node);
  for (unsigned i = 0; i < children.length; ++i) {
    if (const GumboNode* found = og_title(static_cast<const GumboNode*>(children.data[i]), depth + 1)) return found;
  }
  return nullptr;
}

std::string page_title(const GumboNode* root) {
  std::string title;
  if (const GumboNode* element = first_element(root, GUMBO_TAG_TITLE, 0)) {
    const GumboVector& pieces = element->v.element.children;
    for (unsigned i = 0; i < pieces.length; ++i) {
      const auto* piece = static_cast<const GumboNode*>(pieces.data[i]);
      if (piece->type == GUMBO_NODE_TEXT || piece->type == GUMBO_NODE_WHITESPACE)
        title += text::trim(piece->v.text.text);
    }
  }
  // Also reached when the title element holds nothing but white space.
  if (title.empty()) {
    if (const GumboNode* meta = og_title(root, 0)) title = text::trim(attribute(meta, "content"));
  }
  return title;
}

// The parse tree lives only as long as one conversion: its pieces are carved out of large
// blocks and released together, instead of hundreds of thousands of separate allocations.
class TreeArena {
 public:
  // Matches gumbo's C callback; `self` is the arena passed as options.userdata.
  static void* allocate(void* self, size_t size) { return static_cast<TreeArena*>(self)->take(size); }
  // Pieces are released with the whole arena.
  static void release(void*, void*) {}

 private:
  static constexpr size_t BLOCK = 1 << 20;
  static constexpr size_t ALIGN = alignof(std::max_align_t);

  // Null when memory runs out, as gumbo expects of malloc: no exception may cross its C code.
  void* take(size_t size) {
    // Rounds up to a multiple of ALIGN so that the next piece is aligned as well: with 16, a size
    // of 20 becomes 32.
    size = (size + ALIGN - 1) & ~(ALIGN - 1);
    // A piece over a quarter of a block gets one of its own, leaving the current block's remaining
    // space in use.
    if (size > BLOCK / 4) return block(size);
    if (size > left_) {
      char* fresh = block(BLOCK);
      if (!fresh) return nullptr;
      // What was left of the previous block is given up, at most a quarter of it.
      next_ = fresh;
      left_ = BLOCK;
    }
    void* piece = next_;
    next_ += size;
    left_ -= size;
    return piece;
  }

  char* block(size_t size) {
    char* fresh = new (std::nothrow) char[size];
    if (fresh) blocks_.emplace_back(fresh);
    return fresh;
  }

  // Owns the memory; `next_` and `left_` describe the unused end of the latest shared block.
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

}  // namespace

ReadablePage readable_page(std::string_view html) {
  // Declared first so that it is destroyed last. Its destructor frees the whole tree, which is why
  // the output needs no gumbo_destroy_output.
  TreeArena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &TreeArena::allocate;
  options.deallocator = &TreeArena::release;
  options.userdata = &arena;
  // The parse errors are of no use here; recording them only costs time on broken pages.
  options.max_errors = 0;
  const GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());

  const GumboNode* root = output->document;
  // From the most specific to the least: the first article, then main, then body, then the whole
  // document.
  const GumboNode* main_part = first_element(root, GUMBO_TAG_ARTICLE, 0);
  if (!main_part) main_part = first_element(root, GUMBO_TAG_MAIN, 0);
  if (!main_part) main_part = first_element(root, GUMBO_TAG_BODY, 0);
  if (!main_part) main_part = root;

  MarkdownWriter writer;
  Converter(writer).node(main_part, 0);
  // The title is searched from the root, as the head lies outside the chosen element. Both strings
  // are copies that outlive the arena.
  return ReadablePage{page_title(root), writer.finish()};
}

}  // namespace mirandel::content
