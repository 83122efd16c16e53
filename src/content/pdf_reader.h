#pragma once
// PDF text through poppler: one section per page.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "content/extraction_record.h"

namespace mirandel::content {

// Adds "第 {index} 页" sections for the pages in order, until the record is full: later pages
// are not opened, since opening a page costs time and memory even when its text is not needed
// (so a broken page past that point does not fail the document). Throws DamagedDocument when
// the file cannot be opened (damaged, locked by a password) or an opened page cannot be read.
void read_pdf(const std::filesystem::path& path, ExtractionBuilder& out);

// The texts of a PDF's first `max_pages` pages, each trimmed, empty ones left out; it stops
// after the page at which the kept texts reach `budget` characters together. A page that
// cannot be read counts as empty. Throws DamagedDocument when the file cannot be opened.
// Meant for files from the internet, so run it in the parse child (isolated_parser.h).
std::vector<std::string> read_pdf_page_texts(std::string_view bytes, size_t max_pages, size_t budget);

}  // namespace mirandel::content
