/*
 * Builds the sample requests that tests send to the service, from a small set of shared fixtures.
 * path_cases() puts sample_context(), sample_papers() and sample_sources() into full request
 * bodies and pairs each with its path and the keys expected in the answer. Tests either loop over
 * the whole list or pick an entry by its position, so both the order of the list and the wording
 * of the samples are part of what they rely on.
 */
#pragma once
// One realistic request per protocol path, the keys its callers read from `data`, shared by
// the offline and the model tests.
#include <string>
#include <vector>

#include "core/json.h"

namespace mirandel::backend_service::testing {

// One request and what its answer must hold. data_keys lists keys that have to be present under
// `data`; an answer may carry more.
struct PathCase {
  std::string path;
  Json request;
  std::vector<std::string> data_keys;
};

// Each block starts with a header line that opens with its id in brackets, then its text, and a
// blank line parts the blocks. The ids are what answers cite, so a third block would also need the
// citation check in the chat test widened. The string is a function-local static, so the returned
// reference stays valid until the program ends.
inline const std::string& sample_context() {
  static const std::string CONTEXT =
      "[S1] 类型：file；标题：第一讲 梯度下降；位置：第 1 页\n"
      "梯度下降是一种迭代优化算法。它沿着损失函数梯度的反方向更新参数。学习率决定每一步的步长。\n\n"
      "[S2] 类型：note；标题：复习笔记；位置：笔记\n"
      "反向传播用于计算神经网络中各层参数的梯度。Momentum helps gradient descent escape flat regions.";
  return CONTEXT;
}

// Two papers on one subject, enough for the compare path, which refuses a single paper. Both have
// an empty fulltext, so the abstract is the only body text to work from. The second has no
// course_name, so requests built from this list cover a paper with that key and one without it.
// The year is a string, not a number.
inline Json sample_papers() {
  return Json::array(
      {{{"paper_id", "p1"},
        {"id", "doi:10.1/a"},
        {"title", "Deep learning for protein folding"},
        {"authors", "Alice Smith, Bob Lee"},
        {"year", "2021"},
        {"journal", "Nature"},
        {"course_name", "蛋白质结构"},
        {"abstract",
         "We propose a deep learning method for protein structure prediction. The method uses attention over "
         "residue pairs. Results show high accuracy on benchmark proteins."},
        {"fulltext", ""}},
       {{"paper_id", "p2"},
        {"id", "doi:10.1/b"},
        {"title", "Protein structure prediction with graph networks"},
        {"authors", "Chen Wang"},
        {"year", "2023"},
        {"journal", "Science"},
        {"abstract",
         "Graph neural networks model protein structure as residue graphs. Experiments show the approach improves "
         "accuracy over deep learning baselines."},
        {"fulltext", ""}}});
}

// The first source has Markdown headings on two levels, which the detailed map test follows down
// to "学习率". The second has plain sentences and no heading, so the same request also covers a
// source without any structure.
inline Json sample_sources() {
  return Json::array(
      {{{"source_id", "file:1"},
        {"source_type", "file"},
        {"title", "第一讲 梯度下降"},
        {"location", "第 1 页"},
        {"text", "# 梯度下降\n梯度下降是一种迭代优化算法。学习率决定步长。\n## 学习率\n学习率过大时梯度下降会发散。"}},
       {{"source_id", "note:2"},
        {"source_type", "note"},
        {"title", "反向传播笔记"},
        {"location", "笔记"},
        {"text", "反向传播计算梯度。反向传播依赖链式法则，链式法则把梯度逐层传回。"}}});
}

// Tests pick entries by index: 3 is flashcards, 5 the detailed map, 6 file sorting and 10 the
// document plan. Add new cases at the end, or those tests will run on the wrong request. The list
// is built anew on each call, so a caller may change its copy.
inline std::vector<PathCase> path_cases() {
  // Used by three later cases: revising sends it whole, the learning statement sends it beside the
  // brief, and the materials request takes only its courses.
  Json blueprint = {
      {"title", "蛋白质结构预测"},
      {"courses", Json::array({{{"name", "蛋白质结构"}, {"objective", "理解方法"}, {"topics", {"注意力"}}}})},
      {"tasks", Json::array({{{"title", "阅读论文"}}})}};
  // This is the entire body of the blueprint request, but a nested "brief" in the learning
  // statement request.
  Json brief = {
      {"project_name", "蛋白质结构预测"}, {"purpose", "了解深度学习预测蛋白质结构的方法"}, {"goals", {"完成综述"}}};
  // Several values are there to reach an edge: f2 has no content, compare gets an empty focus and
  // question, and the document text holds two chapter lines. Only the chat sample lacks a
  // request_id where the flashcard sample has one, and the test for repeated answers depends on
  // that difference.
  return {
      {"/api/v1/papers/summarize", sample_papers()[0], {"summary", "key_points", "keywords"}},
      {"/api/v1/papers/expand-query",
       {{"query", "深度学习 蛋白质"}, {"max_queries", 3}, {"output_language", "zh-CN"}},
       {"queries", "keywords_zh", "keywords_en", "ai_used", "fallback", "intent", "explanation"}},
      {"/api/v1/chat",
       {{"course_name", "机器学习"},
        {"message", "什么是梯度下降？"},
        {"course_context", sample_context()},
        {"output_language", "zh-CN"}},
       {"answer"}},
      {"/api/v1/chat/flashcards",
       {{"course_name", "机器学习"},
        {"count", 4},
        {"sources", Json::array({{{"id", "S1"},
                                  {"title", "第一讲"},
                                  {"text", "梯度下降是一种迭代优化算法。学习率决定每一步更新参数的步长。"}}})},
        {"request_id", "r1"}},
       {"cards", "request_id"}},
      {"/api/v1/knowledge/classify", {{"course_name", "机器学习"}, {"sources", sample_sources()}}, {"categories"}},
      {"/api/v1/knowledge/detailed-map",
       {{"course_name", "机器学习"}, {"sources", sample_sources()}},
       {"title", "root", "markdown"}},
      {"/api/v1/knowledge/classify-files",
       {{"course_name", "机器学习"},
        {"folders", {"梯度下降"}},
        {"files", Json::array({{{"file_id", "f1"}, {"name", "lecture1.pdf"}, {"content", "本讲介绍梯度下降和学习率。"}},
                               {{"file_id", "f2"}, {"name", "empty.png"}, {"content", ""}}})}},
       {"assignments"}},
      {"/api/v1/knowledge/review", {{"papers", sample_papers()}, {"focus", "蛋白质结构"}}, {"review", "sections"}},
      {"/api/v1/knowledge/compare",
       {{"papers", sample_papers()}, {"focus", ""}, {"question", ""}},
       {"summary", "rows"}},
      {"/api/v1/web/process",
       {{"course_name", "机器学习"},
        {"title", "梯度下降简介"},
        {"text", "梯度下降是一种常用的优化算法。学习率是梯度下降中最重要的超参数。学习率过大时梯度下降会发散。"},
        {"card_count", 3}},
       {"cards", "note"}},
      {"/api/v1/document/process",
       {{"file_name", "机器学习讲义.pdf"},
        {"text",
         "第一章 线性回归\n线性回归用直线拟合数据。最小二乘法是线性回归的常用解法。\n第二章 "
         "梯度下降\n梯度下降是一种迭代优化算法。学习率决定步长。"},
        {"enable_web_search", true}},
       {"project_name", "project_plan", "mindmap", "courses"}},
      {"/api/v1/project/blueprint",
       brief,
       {"title", "courses", "search_plan", "material_plan", "tasks", "acceptance_criteria"}},
      {"/api/v1/project/blueprint/revise",
       {{"blueprint", blueprint}, {"reason", "增加一门实验课程"}},
       {"title", "courses"}},
      {"/api/v1/project/learning-statement",
       {{"brief", brief}, {"blueprint", blueprint}, {"papers", sample_papers()}},
       {"statement", "route_steps", "next_actions", "checkpoints", "warning"}},
      {"/api/v1/project/materials",
       {{"purpose", "了解方法"},
        {"courses", blueprint["courses"]},
        {"papers", sample_papers()},
        {"flashcards_per_course", 3}},
       {"courses"}},
  };
}

}  // namespace mirandel::backend_service::testing
