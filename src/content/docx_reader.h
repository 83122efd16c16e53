#pragma once
// Word documents (.docx): top-level body paragraphs grouped under their headings, then every
// top-level table.
#include "content/extraction_record.h"
#include "content/zip_reader.h"

namespace mirandel::content {

// Adds the body sections ("正文" or the heading text) and the table sections ("表格 {index}").
// Throws DamagedDocument when the package or its XML cannot be read.
void read_docx(ZipArchive& archive, ExtractionBuilder& out);

}  // namespace mirandel::content
