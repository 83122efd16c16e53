#pragma once
// Turns one local file into an extraction record: its text as labelled sections (pages,
// slides, headings, tables, rows), cleaned and bounded to MAX_CHARACTERS. Stateless; safe to
// call from any thread.
#include <string>

#include "content/csv_reader.h"
#include "content/extraction_record.h"
#include "content/zip_reader.h"
#include "core/errors.h"
#include "core/json.h"

namespace mirandel::content {

// The parser's failure; its message is shown to the user as it stands.
class DocumentParseError : public ValidationError {
 public:
  using ValidationError::ValidationError;
};

// What one parse may read. No real course file comes near them; they keep a hostile file
// within a few hundred megabytes, whether it is parsed here or in a limited child process
// (isolated_parser.h).
struct ParseLimits {
  // Largest file of each kind, in MB (2^20 bytes), checked before reading. Poppler reads a PDF
  // and libzip a package a piece at a time, so theirs only turn away absurd files; text kinds
  // are read whole, and JSON's DOM takes about ten times its text.
  size_t pdf_file_mb = 200;
  size_t package_file_mb = 200;  // DOCX, PPTX, ODT: embedded media are never decompressed
  size_t text_file_mb = 32;      // TXT, Markdown, CSV, JSON: 1 000 000 characters are at most 4 MB
  size_t rtf_file_mb = 64;       // pictures are embedded as hex, twice their size
  ZipLimits package = {};
  size_t csv_cells_per_row = MAX_CSV_CELLS;
};

// Reads the file at `path_value` by its extension (PDF, PPTX, DOCX, TXT, Markdown, CSV, JSON,
// RTF, ODT) and returns {status, character_count, section_count, truncated, sections}.
// Throws DocumentParseError with the user's message; an IoError (Read, naming the file) while
// reading a text-based file passes through. It runs in the calling process: the program itself
// parses through parse_document_isolated.
Json parse_document(const std::string& path_value, const ParseLimits& limits = {});

// The message for a file at `path_value` that could not be read at all (its parser crashed or
// ran out of memory or time): its kind's own "damaged" message where it has one, else a
// general one.
std::string damaged_message(const std::string& path_value);

}  // namespace mirandel::content
