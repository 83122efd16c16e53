#pragma once
// OpenDocument text (.odt): the paragraphs of "content.xml" as one section.
#include "content/extraction_record.h"
#include "content/zip_reader.h"

namespace mirandel::content {

// Adds one "全文" section: the trimmed text of every namespaced `p` element in document order,
// nested elements included, empty ones dropped, joined by line feeds. Throws DamagedDocument
// when the archive or "content.xml" cannot be read or parsed.
void read_odt(ZipArchive& archive, ExtractionBuilder& out);

}  // namespace mirandel::content
