// The readable part of web pages as Markdown: what is kept, what is left out, and how
// headings, lists, tables, code and quotes come out.
#include "content/html_to_markdown.h"

#include <gtest/gtest.h>

#include <string>

using mirandel::content::readable_page;

namespace {

// A news-site article: chrome around it, a script, a form, images and links inside.
constexpr const char* ARTICLE_PAGE = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
  <meta charset="utf-8">
  <title>
    线性代数复习 | 学习站
  </title>
  <meta property="og:title" content="Not this one">
  <style>body { color: red; }</style>
  <script>var tracking = "do not keep";</script>
</head>
<body>
  <header><div class="logo">学习站</div></header>
  <nav><ul><li><a href="/">首页</a></li><li><a href="/c">课程</a></li></ul></nav>
  <div class="layout">
    <article>
      <h1>矩阵的   秩</h1>
      <p>秩是<a href="/rank">线性无关</a>的行的最大数目。<img src="rank.png" alt="示意图"></p>
      <h2>要点</h2>
      <ul>
        <li>初等变换不改变秩</li>
        <li>满秩方阵 <strong>可逆</strong></li>
      </ul>
      <ol start="3">
        <li>化为阶梯形</li>
        <li>数非零行</li>
      </ol>
      <table>
        <thead><tr><th>矩阵</th><th>秩</th></tr></thead>
        <tbody>
          <tr><td>I<sub>3</sub></td><td>3</td></tr>
          <tr><td>a | b</td></tr>
        </tbody>
      </table>
      <pre><code class="language-python">import numpy as np
def rank(m):
    return np.linalg.matrix_rank(m)
</code></pre>
      <p>调用 <code>rank(m)</code> 即可。</p>
      <blockquote><p>秩等于列秩。</p><p>—— 教材</p></blockquote>
      <form><input name="q"><button>搜索</button></form>
      <aside>相关推荐</aside>
      <svg><text>图</text></svg>
      <noscript>请启用脚本</noscript>
    </article>
  </div>
  <footer>版权所有</footer>
</body>
</html>)";

// One page exercises the rules together, so a change to any of them shows up as a difference in
// this text. The header, navigation, form, aside, drawing, noscript and footer must leave neither
// words nor blank lines behind.
TEST(ReadablePage, KeepsTheArticleAsMarkdownWithoutChromeLinksOrImages) {
  const auto page = readable_page(ARTICLE_PAGE);
  // The title element wins over the og:title metadata, and the line breaks and indentation around
  // its text are trimmed.
  EXPECT_EQ(page.title, "线性代数复习 | 学习站");
  // Runs of blanks collapse in ordinary text but stay inside pre, where Python's indentation
  // matters. The ordered list counts on from its start attribute, 3 then 4. The one-cell row is
  // padded to the two columns of the header, and its pipe is escaped so that it doesn't begin
  // another cell. The fence takes its language from the class "language-python".
  EXPECT_EQ(page.text,
            "# 矩阵的 秩\n"
            "秩是线性无关的行的最大数目。\n"
            "## 要点\n"
            "- 初等变换不改变秩\n"
            "- 满秩方阵 可逆\n"
            "3. 化为阶梯形\n"
            "4. 数非零行\n"
            "| 矩阵 | 秩 |\n"
            "| --- | --- |\n"
            "| I3 | 3 |\n"
            "| a \\| b | |\n"
            "```python\n"
            "import numpy as np\n"
            "def rank(m):\n"
            "    return np.linalg.matrix_rank(m)\n"
            "```\n"
            "调用 `rank(m)` 即可。\n"
            "> 秩等于列秩。\n"
            "> —— 教材");
}

// Covers lists inside items, an item with two paragraphs, and a list placed directly in another
// list without an item around it.
TEST(ReadablePage, NestsListsByIndentingUnderTheirItem) {
  const auto page = readable_page(R"(<body><main>
    <ul>
      <li>向量空间
        <ul>
          <li>基</li>
          <li>维数
            <ol><li>有限维</li><li>无限维</li></ol>
          </li>
        </ul>
      </li>
      <li><p>线性映射</p><p>核与像</p></li>
    </ul>
    <ol><li>一</li><ul><li>written straight inside the list</li></ul></ol>
  </main></body>)");
  // Nested lines are indented by the width of the parent's marker: two columns under "- ", three
  // under "1. ". The numbered list sits below two bullets and so starts at column four. A second
  // paragraph lines up with the text of its item, and the stray list goes under the item before
  // it.
  EXPECT_EQ(page.text,
            "- 向量空间\n"
            "  - 基\n"
            "  - 维数\n"
            "    1. 有限维\n"
            "    2. 无限维\n"
            "- 线性映射\n"
            "  核与像\n"
            "1. 一\n"
            "   - written straight inside the list");
}

// Which element is the main part, and where the title comes from when there is no title.
TEST(ReadablePage, ChoosesTheMainPartAndTitle) {
  struct Case {
    const char* html;
    const char* title;
    const char* text;
  };
  // The second row puts main before article and still expects the article, so the choice goes by
  // element and not by position. Rows without a title or without readable text expect empty
  // strings, not an error.
  const Case cases[] = {
      {R"(<head><meta property="og:title" content="  Open graph  "></head>
          <body><p>outside</p><main><p>in main</p></main></body>)",
       "Open graph", "in main"},
      {R"(<body><main><p>in main</p></main><article><p>in article</p></article></body>)", "", "in article"},
      // An article inside the navigation is gone with it.
      {R"(<body><nav><article>menu</article></nav><p>body text</p></body>)", "", "body text"},
      // No body at all: a frameset page, or a page of metadata only.
      {R"(<html><head><title>Frames</title></head><frameset><frame src="a.html"></frameset></html>)", "Frames", ""},
      {R"(<title>Only a title</title><script>x()</script>)", "Only a title", ""},
      {"", "", ""},
  };
  // The HTML is added to each message because the rows have no names and a failure would not tell
  // which one it was.
  for (const Case& c : cases) {
    const auto page = readable_page(c.html);
    EXPECT_EQ(page.title, c.title) << c.html;
    EXPECT_EQ(page.text, c.text) << c.html;
  }
}

// The second of the two adjacent br elements and the paragraph of blanks would each make an empty
// line, and both vanish. The no-break space after "three" is trimmed like a plain one, a rule
// becomes "* * *", and the 3000 characters stay on one line.
TEST(ReadablePage, BreaksLinesWithoutWrappingAndDropsBlankOnes) {
  const std::string long_line(3000, 'x');
  const auto page = readable_page("<p>one<br>two<br><br>  three&nbsp;</p><p>   </p><hr><p>" + long_line + "</p>");
  EXPECT_EQ(page.text, "one\ntwo\nthree\n* * *\n" + long_line);
}

// Text nested too deeply is left out without an error, while the paragraph before it is kept.
TEST(ReadablePage, SurvivesATreeDeeperThanItWalks) {
  std::string html = "<body><p>top</p>";
  // The div elements are never closed, so each one opens inside the last and "deep" ends up 5000
  // levels below the body.
  for (int i = 0; i < 5000; ++i) html += "<div>";
  html += "deep";
  const auto page = readable_page(html);
  EXPECT_EQ(page.text, "top");
}

}  // namespace
