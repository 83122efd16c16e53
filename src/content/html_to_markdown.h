#pragma once
// The readable part of a web page as Markdown, for clipping pages into the learning space.
#include <string>
#include <string_view>

namespace mirandel::content {

struct ReadablePage {
  // The text of the page's `title` element, else its `og:title`; may be empty.
  std::string title;
  // The main part as Markdown: headings, paragraphs, lists, tables, code and block quotes;
  // links keep only their text and images are left out. No line is wrapped; lines carry no
  // trailing white space and blank lines are dropped.
  std::string text;
};

// Parses `html` (UTF-8) leniently. Scripts, styles, page chrome (header, footer, navigation,
// asides), forms and drawings are left out; the main part is the first `article`, else the
// first `main`, else the body, else the whole document.
ReadablePage readable_page(std::string_view html);

}  // namespace mirandel::content
