#pragma once
// Turns one local file into an extraction record: its text as labelled sections (pages,
// slides, headings, tables, rows), cleaned and bounded to MAX_CHARACTERS. Stateless; safe to
// call from any thread.
#include <string>

#include "content/extraction_record.h"
#include "core/errors.h"
#include "core/json.h"

namespace mirandel::content {

// The parser's failure; its message is shown to the user as it stands.
class DocumentParseError : public ValidationError {
 public:
  using ValidationError::ValidationError;
};

// Reads the file at `path_value` by its extension (PDF, PPTX, DOCX, TXT, Markdown, CSV, JSON,
// RTF, ODT) and returns {status, character_count, section_count, truncated, sections}.
// Throws DocumentParseError with the user's message; an IoError (Read, naming the file) while
// reading a text-based file passes through.
Json parse_document(const std::string& path_value);

}  // namespace mirandel::content
