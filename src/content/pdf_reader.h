#pragma once
// PDF text through poppler: one section per page.
#include <filesystem>

#include "content/extraction_record.h"

namespace mirandel::content {

// Adds "第 {index} 页" sections for every page in order, reading to the last page even when the
// record is full, since a failing page fails the document. Throws DamagedDocument when the file
// cannot be opened (damaged, locked by a password) or a page cannot be read.
void read_pdf(const std::filesystem::path& path, ExtractionBuilder& out);

}  // namespace mirandel::content
