#pragma once
// PowerPoint presentations (.pptx): one section per slide in presentation order.
#include "content/extraction_record.h"
#include "content/zip_reader.h"

namespace mirandel::content {

// Adds "第 {index} 张幻灯片" sections holding the text of each slide's top-level shapes that
// have their own text frame. Throws DamagedDocument when the package or its XML cannot be read,
// or when its main part is not a presentation.
void read_pptx(ZipArchive& archive, ExtractionBuilder& out);

}  // namespace mirandel::content
