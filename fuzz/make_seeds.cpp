// Writes the seed corpus of the fuzz targets: small valid packages for fuzz_office, and CSV
// and RTF samples (after their selector byte) for fuzz_text.
#include <filesystem>
#include <iostream>

#include "../tests/content/document_fixtures.h"

using namespace mirandel::fixtures;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds DIR\n";
    return 2;
  }
  const fs::path office = fs::path(argv[1]) / "office";
  const fs::path text = fs::path(argv[1]) / "text";
  // One folder per fuzz target, as the two read different input formats.
  fs::create_directories(office);
  fs::create_directories(text);

  // The table has an empty cell between filled ones, rows of unequal length and a row with nothing
  // in it.
  write_zip(office / "headings.docx", docx_package(docx_paragraph("Before") + docx_paragraph("Intro", "1") +
                                                   docx_paragraph("Body") + docx_table({{"a", "", "c"}, {"", ""}})));
  write_zip(
      office / "slides.pptx",
      pptx_package({pptx_shape({"Title"}) + pptx_group(pptx_shape({"g"})), pptx_shape({"one", "", "two"})}, {2, 1}));
  write_zip(office / "text.odt", odt_package("<text:h>H</text:h><text:p>Hello <text:span>world</text:span></text:p>"
                                             "<text:p>a<draw:frame><text:p>b</text:p></draw:frame></text:p>"));

  // Selector 0 means CSV with a budget of 1 character. The byte is built separately because a
  // literal starting with NUL would convert to an empty string.
  write_bytes(text / "rows.csv", std::string(1, '\x00') + "\na,,b\n\"multi\nline\",\"say \"\"hi\"\"\"\r\n , \r\nlast");
  // Selector 4 is even, so CSV, with a budget of 1 + 4 = 5. Joined to the text, the escape would
  // swallow "abc" as further hex digits.
  write_bytes(text / "budget.csv", std::string(1, '\x04') + "abc def,ghi\n\n  x  \n");
  // Bit 0 picks RTF and bit 7 the full MAX_CHARACTERS budget.
  write_bytes(text / "doc.rtf", std::string(1, '\x81') +
                                    "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\pard One\\par Two \\b bold\\b0\\\n"
                                    "Three \\'e9 \\partightenfactor0 \\u20013? \\{x\\}}");
  // Selector 5 is RTF with a budget of 6.
  write_bytes(text / "small.rtf", std::string(1, '\x05') + "{\\rtf1 a b\\PAR-1 c\\\r\nd}");
  return 0;
}
