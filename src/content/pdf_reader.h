#pragma once
// PDF text through poppler: one section per page.
#include <filesystem>

#include "content/extraction_record.h"

namespace mirandel::content {

// Adds "第 {index} 页" sections for the pages in order, until the record is full: later pages
// are not opened, since opening a page costs time and memory even when its text is not needed
// (so a broken page past that point does not fail the document). Throws DamagedDocument when
// the file cannot be opened (damaged, locked by a password) or an opened page cannot be read.
void read_pdf(const std::filesystem::path& path, ExtractionBuilder& out);

}  // namespace mirandel::content
