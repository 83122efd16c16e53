#include "content/pdf_reader.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>

#include "content/damaged_document.h"

namespace mirandel::content {

namespace {

// Poppler reports every syntax problem of a damaged file on standard error; the outcome
// (a readable page or a failure) is what matters here.
void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

void read_pdf(const std::filesystem::path& path, ExtractionBuilder& out) {
  silence_poppler();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
  if (!document) throw DamagedDocument("PDF cannot be opened");
  if (document->is_locked()) throw DamagedDocument("PDF needs a password");
  const int pages = document->pages();
  for (int index = 0; index < pages && !out.full(); ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) throw DamagedDocument("PDF page " + std::to_string(index + 1) + " cannot be read");
    poppler::byte_array text = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    out.add("第 " + std::to_string(index + 1) + " 页", std::string_view(text.data(), text.size()));
  }
}

}  // namespace mirandel::content
