// The mind map: a flat forest of nodes, moves between modules, bootstrap and classification.
#include <map>

#include "core/ids.h"
#include "workspace/learning_fixture.h"

using namespace mirandel;
using namespace mirandel::testing;

namespace {

struct MindMapTest : CourseFixture {
  std::string add(const std::string& title, const std::string& parent = "", const std::string& kind = "branch") {
    return store.add_mind_map_node(project_id, course_id, Json(title), parent, nullptr, kind);
  }
  Json map() { return course()["mind_map"]; }
  Json node(const std::string& id) {
    for (const Json& n : map())
      if (n["id"] == id) return n;
    return nullptr;
  }
  // Titles in array order.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const Json& n : map()) out.push_back(n["title"]);
    return out;
  }
  void move(const std::string& id, const std::string& parent, const std::string& before = "",
            const std::string& after = "") {
    store.move_mind_map_node(project_id, course_id, id, parent, before, after);
  }
};

}  // namespace

TEST_F(MindMapTest, AddingNodes) {
  std::string root = add("  大模块 ");
  std::string small = add("小模块", "", "small");
  std::string child = add("子节点", root);
  Json r = node(root);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "title", "parent_id", "source", "node_kind", "created_at", "updated_at"}));
  EXPECT_EQ(r["title"], "大模块");
  EXPECT_TRUE(r["parent_id"].is_null());
  EXPECT_TRUE(r["source"].is_null());
  EXPECT_EQ(r["node_kind"], "large");
  EXPECT_EQ(node(small)["node_kind"], "small");
  EXPECT_EQ(node(child)["parent_id"], root);

  Json source = {{"kind", "note"}, {"note_id", "n"}};
  std::string sourced = store.add_mind_map_node(project_id, course_id, Json("带来源"), "", source, "large");
  EXPECT_EQ(node(sourced)["source"], source);
}

TEST_F(MindMapTest, AddAndRenameErrors) {
  std::string id = add("n");
  EXPECT_EQ(error_of([&] { store.add_mind_map_node("nope", course_id, Json(" ")); }), "请输入知识节点名称");
  EXPECT_EQ(error_of([&] { store.add_mind_map_node("nope", course_id, Json(std::string(81, 'x'))); }),
            "名称不能超过 80 个字符");
  EXPECT_EQ(error_of([&] { store.add_mind_map_node(project_id, course_id, Json("x"), new_id()); }),
            "找不到父节点，请刷新后重试");
  EXPECT_EQ(error_of([&] { store.rename_mind_map_node(project_id, course_id, id, Json("")); }), "请输入知识节点名称");
  EXPECT_EQ(error_of([&] { store.rename_mind_map_node(project_id, course_id, "nope", Json("x")); }),
            "找不到知识节点，请刷新后重试");
  store.rename_mind_map_node(project_id, course_id, id, Json(" 新名称 "));
  EXPECT_EQ(node(id)["title"], "新名称");
}

TEST_F(MindMapTest, MovesKeepTheMapAForest) {
  std::string a = add("A"), b = add("B"), a1 = add("A1", a), a11 = add("A11", a1);
  struct Case {
    std::string name, node, parent, before, after, message;
  };
  const Case cases[] = {
      {"unknown node", new_id(), a, "", "", "找不到拖放的知识节点，请刷新后重试"},
      {"unknown parent", a1, new_id(), "", "", "找不到拖放的知识节点，请刷新后重试"},
      {"no parent", a1, "", "", "", "找不到拖放的知识节点，请刷新后重试"},
      {"onto itself", a, a, "", "", "不能将节点拖放到自身"},
      {"under its grandchild", a, a11, "", "", "不能将节点拖放到自己的子节点下"},
      {"under its child", a, a1, "", "", "不能将节点拖放到自己的子节点下"},
      {"before a node of another parent", a11, b, a1, "", "目标位置无效，请刷新后重试"},
      {"after a node of another parent", a11, b, "", a, "目标位置无效，请刷新后重试"},
  };
  const Json before = map();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { move(c.node, c.parent, c.before, c.after); }), c.message);
  }
  EXPECT_EQ(map(), before);
}

TEST_F(MindMapTest, MovePositions) {
  struct Case {
    std::string name;
    std::string before, after;  // titles, or an unknown id
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"behind the parent's last child", "", "", {"P", "c1", "c2", "Q", "x", "c3", "m"}},
      {"in front of a sibling", "c2", "", {"P", "c1", "m", "c2", "Q", "x", "c3"}},
      {"behind a sibling", "", "c1", {"P", "c1", "m", "c2", "Q", "x", "c3"}},
      {"before wins over after", "c1", "c3", {"P", "m", "c1", "c2", "Q", "x", "c3"}},
      {"unknown before id counts as not given", "unknown", "", {"P", "c1", "c2", "Q", "x", "c3", "m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    edit_course([](Json& course, Json&) { course["mind_map"] = Json::array(); });
    std::map<std::string, std::string> ids;
    ids["P"] = add("P");
    ids["c1"] = add("c1", ids["P"]);
    ids["c2"] = add("c2", ids["P"]);
    ids["Q"] = add("Q");
    ids["x"] = add("x", ids["Q"]);
    ids["c3"] = add("c3", ids["P"]);
    ids["m"] = add("m", ids["Q"]);
    auto id_of = [&](const std::string& t) { return t.empty() ? "" : ids.count(t) ? ids[t] : new_id(); };
    move(ids["m"], ids["P"], id_of(c.before), id_of(c.after));
    EXPECT_EQ(titles(), c.order);
    EXPECT_EQ(node(ids["m"])["parent_id"], ids["P"]);
  }
}

TEST_F(MindMapTest, AMovedNodeBecomesASmallModule) {
  std::string large = add("大模块"), other = add("另一个大模块");
  std::string bootstrap_like = new_id();
  edit_course([&](Json& c, Json&) {
    c["mind_map"].push_back({{"id", bootstrap_like}, {"title", "t"}, {"parent_id", nullptr}, {"source", nullptr}});
  });
  move(large, other);
  move(bootstrap_like, other);
  EXPECT_EQ(node(large)["node_kind"], "small");
  EXPECT_EQ(node(bootstrap_like)["node_kind"], "small");
  // Dropped next to itself it keeps its place.
  move(large, other, large);
  EXPECT_EQ(titles(), (std::vector<std::string>{"另一个大模块", "大模块", "t"}));
}

TEST_F(MindMapTest, DeletingRemovesTheWholeSubtreeOnly) {
  std::string a = add("A"), a1 = add("A1", a), b = add("B"), a11 = add("A11", a1);
  add("A2", a);
  add("B1", b);
  store.delete_mind_map_node(project_id, course_id, a1);
  EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B", "A2", "B1"}));
  store.delete_mind_map_node(project_id, course_id, a);
  EXPECT_EQ(titles(), (std::vector<std::string>{"B", "B1"}));
  EXPECT_EQ(error_of([&] { store.delete_mind_map_node(project_id, course_id, a11); }), "找不到知识节点，请刷新后重试");
}

TEST_F(MindMapTest, BootstrapBuildsFromPapersAndNotes) {
  std::string paper1 = new_id(), paper2 = new_id();
  edit_course([&](Json& c, Json& p) {
    p["papers"].push_back({{"id", paper1}, {"title", "  Deep Learning  "}, {"course_id", course_id}});
    p["papers"].push_back({{"id", new_id()}, {"title", "Elsewhere"}, {"course_id", new_id()}});
    p["papers"].push_back({{"id", paper2}, {"course_id", course_id}});
    c["notes"].push_back({{"id", "n1"}, {"title", "笔记一"}, {"body", "b"}});
    c["notes"].push_back({{"id", "n2"}, {"title", ""}, {"body", "b"}});
    c["notes"].push_back({{"id", "n3"}, {"title", "笔记三"}, {"body", "b"}});
  });
  store.bootstrap_mind_map(project_id, course_id);
  Json nodes = map();
  ASSERT_EQ(nodes.size(), 6u);
  EXPECT_EQ(nodes[0]["title"], "C");
  EXPECT_EQ(nodes[0]["source"], (Json{{"kind", "course"}}));
  EXPECT_TRUE(nodes[0]["parent_id"].is_null());
  EXPECT_FALSE(nodes[0].contains("node_kind"));
  EXPECT_EQ(nodes[1]["title"], "  Deep Learning  ");  // taken as it is
  EXPECT_EQ(nodes[1]["source"], (Json{{"kind", "paper"}, {"paper_id", paper1}, {"title", "  Deep Learning  "}}));
  EXPECT_EQ(nodes[2]["title"], "未命名论文");
  EXPECT_EQ(nodes[2]["source"], (Json{{"kind", "paper"}, {"paper_id", paper2}, {"title", nullptr}}));
  EXPECT_EQ(nodes[3]["source"], (Json{{"kind", "note"}, {"note_id", "n1"}, {"title", "笔记一"}}));
  EXPECT_EQ(nodes[4]["title"], "未命名笔记");
  for (size_t i = 1; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i]["parent_id"], nodes[0]["id"]);
    EXPECT_EQ(nodes[i]["created_at"], nodes[0]["created_at"]);
  }
  EXPECT_EQ(error_of([&] { store.bootstrap_mind_map(project_id, course_id); }), "当前课程已有知识节点，请手动继续完善");
}

TEST_F(MindMapTest, ClassificationIsAppendedWithinItsLimits) {
  std::string existing = add("已有节点");
  Json categories = Json::array();
  for (int c = 0; c < 15; ++c) {
    Json items = Json::array();
    for (int i = 0; i < 25; ++i) {
      Json evidence = Json::array();
      for (int e = 0; e < 10; ++e) evidence.push_back("S" + std::to_string(e));
      items.push_back(
          {{"title", " 知识点 " + std::to_string(i)}, {"summary", std::string(1200, 's')}, {"evidence", evidence}});
    }
    categories.push_back({{"title", "分类 " + std::to_string(c)}, {"items", items}});
  }
  store.apply_classification(project_id, course_id, categories, "local");
  Json nodes = map();
  ASSERT_EQ(nodes.size(), 1u + 1u + 12u * (1u + 20u));
  EXPECT_EQ(nodes[0]["id"], existing);
  const Json& root = nodes[1];
  EXPECT_EQ(root["title"], "C · AI 分类");
  EXPECT_TRUE(root["parent_id"].is_null());
  EXPECT_EQ(root["source"], (Json{{"kind", "ai_classification"}, {"provider", "local"}}));
  const Json& category = nodes[2];
  EXPECT_EQ(category["title"], "分类 0");
  EXPECT_EQ(category["parent_id"], root["id"]);
  const Json& point = nodes[3];
  EXPECT_EQ(point["title"], "知识点 0");
  EXPECT_EQ(point["parent_id"], category["id"]);
  EXPECT_EQ(point["summary"], std::string(1000, 's'));
  EXPECT_EQ(point["source"]["evidence"].size(), 8u);
  EXPECT_FALSE(point.contains("node_kind"));
}

TEST_F(MindMapTest, ABadClassificationTitleChangesNothing) {
  add("已有节点");
  const Json before = map();
  struct Case {
    Json categories;
    std::string message;
  };
  const Case cases[] = {
      {Json::array({Json{{"title", "ok"}, {"items", Json::array({Json{{"title", "  "}}})}}}), "知识点名称无效"},
      {Json::array({Json{{"title", "ok"}}, Json{{"title", ""}}}), "分类名称无效"},
      {Json::array({Json{{"items", Json::array()}}}), "分类名称无效"},
      {Json::array({Json{{"title", std::string(81, 'c')}}}), "名称不能超过 80 个字符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error_of([&] { store.apply_classification(project_id, course_id, c.categories, "p"); }), c.message);
    EXPECT_EQ(map(), before);
  }
}
