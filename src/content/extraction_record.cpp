#include "content/extraction_record.h"

#include <utf8proc.h>

#include "core/text.h"

namespace mirandel::content {

namespace {

// LF, VT, FF, CR, FS, GS, RS, NEL, LS and PS.
bool is_line_boundary(char32_t cp) {
  return (cp >= 0x0A && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1E) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

void ExtractionBuilder::add(std::string location, std::string_view raw_text) {
  begin(std::move(location));
  append(raw_text);
  end();
}

void ExtractionBuilder::begin(std::string location) {
  open_ = true;
  location_ = std::move(location);
  text_.clear();
  text_length_ = 0;
  line_.clear();
  line_keep_bytes_ = line_keep_length_ = line_length_ = 0;
}

void ExtractionBuilder::append(std::string_view raw) {
  if (!open_ || full()) return;
  const auto* base = reinterpret_cast<const utf8proc_uint8_t*>(raw.data());
  size_t i = 0;
  while (i < raw.size() && !full()) {
    char32_t cp;
    size_t step;
    auto byte = static_cast<unsigned char>(raw[i]);
    if (byte < 0x80) {
      cp = byte;
      step = 1;
    } else {
      utf8proc_int32_t decoded = 0;
      utf8proc_ssize_t n = utf8proc_iterate(base + i, static_cast<utf8proc_ssize_t>(raw.size() - i), &decoded);
      cp = n > 0 ? static_cast<char32_t>(decoded) : 0xFFFD;
      step = n > 0 ? static_cast<size_t>(n) : 1;
    }
    std::string_view bytes = cp == 0xFFFD && step == 1 ? REPLACEMENT : raw.substr(i, step);
    i += step;

    if (is_line_boundary(cp)) {
      finish_line();
      continue;
    }
    bool space = text::is_space(cp);
    if (space && line_.empty()) continue;
    line_.append(bytes);
    ++line_length_;
    if (space) continue;
    line_keep_bytes_ = line_.size();
    line_keep_length_ = line_length_;
    // Once the kept part of this line cannot fit, the cut falls inside it: no need to read on.
    size_t separator = text_.empty() ? 0 : 1;
    if (total_ + text_length_ + separator + line_keep_length_ > limit_) take_cut();
  }
}

void ExtractionBuilder::finish_line() {
  if (line_keep_length_ > 0) {
    size_t separator = text_.empty() ? 0 : 1;
    if (total_ + text_length_ + separator + line_keep_length_ > limit_) {
      take_cut();
      return;
    }
    if (separator) text_.push_back('\n');
    text_.append(line_, 0, line_keep_bytes_);
    text_length_ += separator + line_keep_length_;
  }
  line_.clear();
  line_keep_bytes_ = line_keep_length_ = line_length_ = 0;
}

// Keeps as much of the current line as the budget allows and ends the record there. The cut
// may fall on white space or just after a line feed, so the end is trimmed to keep every line
// clean; the record still counts as truncated.
void ExtractionBuilder::take_cut() {
  size_t room = limit_ - total_ - text_length_;
  if (room > 0) {
    if (!text_.empty()) {
      text_.push_back('\n');
      --room;
    }
    text_ += text::cut(std::string_view(line_).substr(0, line_keep_bytes_), room);
    text_ = text::trim_end(text_);
    text_length_ = text::length(text_);
  }
  cut_ = true;
  line_.clear();
  line_keep_bytes_ = line_keep_length_ = line_length_ = 0;
}

void ExtractionBuilder::end() {
  if (!open_) return;
  if (!cut_) finish_line();
  open_ = false;
  if (text_.empty()) return;
  total_ += text_length_;
  sections_.push_back(Json{{"location", std::move(location_)}, {"text", std::move(text_)}});
  text_.clear();
  text_length_ = 0;
}

Json ExtractionBuilder::record(std::string_view status) const {
  Json record = Json::object();
  record["status"] = std::string(status);
  record["character_count"] = total_;
  record["section_count"] = sections_.size();
  record["truncated"] = full();
  record["sections"] = sections_;
  return record;
}

}  // namespace mirandel::content
