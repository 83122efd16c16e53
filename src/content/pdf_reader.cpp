/*
 * Extracts text from PDFs through poppler, either from a file into an ExtractionBuilder or from
 * bytes in memory into a list of page texts. Both entry points silence poppler first and then load
 * through open_document, which turns a failed load or a password lock into DamagedDocument. They
 * differ on a page that cannot be created: read_pdf throws, while read_pdf_page_texts goes on to
 * the next.
 */
#include "content/pdf_reader.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "content/damaged_document.h"
#include "core/text.h"

namespace mirandel::content {

namespace {

// Poppler reports every syntax problem of a damaged file on standard error; the outcome
// (a readable page or a failure) is what matters here.
void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::unique_ptr<poppler::document> open_document(poppler::document* loaded) {
  // Ownership is taken before the checks, so a locked document is freed when the throw leaves.
  std::unique_ptr<poppler::document> document(loaded);
  if (!document) throw DamagedDocument("PDF cannot be opened");
  if (document->is_locked()) throw DamagedDocument("PDF needs a password");
  return document;
}

std::string page_text(poppler::page& page) {
  // An empty rectangle asks poppler for the whole page. The byte array has no terminating zero, so
  // its size is passed on.
  poppler::byte_array text = page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  return std::string(text.data(), text.size());
}

}  // namespace

void read_pdf(const std::filesystem::path& path, ExtractionBuilder& out) {
  silence_poppler();
  std::unique_ptr<poppler::document> document = open_document(poppler::document::load_from_file(path.string()));
  const int pages = document->pages();
  for (int index = 0; index < pages && !out.full(); ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) throw DamagedDocument("PDF page " + std::to_string(index + 1) + " cannot be read");
    out.add("第 " + std::to_string(index + 1) + " 页", page_text(*page));
  }
}

std::vector<std::string> read_pdf_page_texts(std::string_view bytes, size_t max_pages, size_t budget) {
  silence_poppler();
  // Poppler reads from this copy for as long as the document lives.
  std::vector<char> data(bytes.begin(), bytes.end());
  // Declared after the buffer and therefore destroyed before it.
  std::unique_ptr<poppler::document> document =
      open_document(poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  // The count is raised to at least 0 before the cast, since a negative int would become a huge
  // size_t.
  const size_t pages = std::min(max_pages, static_cast<size_t>(std::max(document->pages(), 0)));
  std::vector<std::string> kept;
  size_t total = 0;
  for (size_t index = 0; index < pages && total < budget; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(static_cast<int>(index)));
    if (!page) continue;
    std::string text = text::trim(text::to_valid_utf8(page_text(*page)));
    if (text.empty()) continue;
    // The page that crosses the budget is kept whole: with a budget of 100, pages of 60 and 70 are
    // both kept and the third is not opened.
    total += text::length(text);
    kept.push_back(std::move(text));
  }
  return kept;
}

}  // namespace mirandel::content
