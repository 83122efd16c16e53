#pragma once
// Builds an extraction record: the text of one document as labelled sections, cleaned line by
// line and bounded to MAX_CHARACTERS code points over all sections.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"

namespace mirandel::content {

inline constexpr size_t MAX_CHARACTERS = 1000000;

class ExtractionBuilder {
 public:
  explicit ExtractionBuilder(size_t limit = MAX_CHARACTERS) : limit_(limit) {}

  // Adds one raw section. Its text is split into lines at every Unicode line boundary, each
  // line trimmed, empty lines dropped, and the rest joined by line feeds; invalid UTF-8 bytes
  // become U+FFFD. A section left empty is skipped; the text is cut to the remaining budget.
  void add(std::string location, std::string_view raw_text);

  // The same for a section that arrives in pieces; pieces must not split a UTF-8 sequence.
  void begin(std::string location);
  void append(std::string_view raw_piece);
  void end();

  // True when no later text can be kept, so readers may stop early where nothing later can
  // fail.
  bool full() const { return cut_ || total_ >= limit_; }
  bool empty() const { return sections_.empty(); }

  // {status, character_count, section_count, truncated, sections}.
  Json record(std::string_view status) const;

 private:
  void finish_line();
  void take_cut();

  size_t limit_;
  size_t total_ = 0;
  bool cut_ = false;  // a section was cut to the budget: the record is complete
  Json sections_ = Json::array();

  // The section being cleaned.
  bool open_ = false;
  std::string location_;
  std::string text_;
  size_t text_length_ = 0;
  // The current line after its leading white space, and how much of it precedes its
  // trailing white space.
  std::string line_;
  size_t line_keep_bytes_ = 0;
  size_t line_keep_length_ = 0;
  size_t line_length_ = 0;
};

}  // namespace mirandel::content
