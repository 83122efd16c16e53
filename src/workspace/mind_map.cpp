// Mind map: each course's knowledge map, a forest stored flat in `mind_map`, each node naming
// its parent; the array's order is the order among siblings. Adding needs an existing parent,
// moving refuses the node itself and its descendants as new parent, and deleting takes the
// whole subtree, so the map never holds a cycle.
#include <unordered_map>
#include <unordered_set>

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "workspace/workspace_store.h"
#include "workspace/workspace_store_internal.h"

namespace mirandel::workspace {

namespace {

// Limits for apply_classification. Whatever lies beyond them is dropped or cut without an error,
// so one call adds at most 1 root + 12 categories + 12 * 20 points = 253 nodes.
constexpr size_t MAX_CATEGORIES = 12;
constexpr size_t MAX_POINTS = 20;
constexpr size_t MAX_EVIDENCE = 8;
constexpr size_t MAX_SUMMARY_LENGTH = 1000;

std::string id_of(const Json& node) { return WorkspaceStoreInternals::field_text(node, "id"); }
std::string parent_of(const Json& node) { return WorkspaceStoreInternals::field_text(node, "parent_id"); }

// Index of the first node with the id, or npos.
size_t index_of(const Json& map, const std::string& id) {
  for (size_t i = 0; i < map.size(); ++i) {
    // Non-object entries are skipped but still counted, so the result is a true array position,
    // fit for erase and insert.
    if (map[i].is_object() && id_of(map[i]) == id) return i;
  }
  return std::string::npos;
}

// The pointer leads into the array itself, so it must not be followed once the map has been
// appended to, erased from or inserted into.
Json* find_node(Json& map, const std::string& id) {
  size_t index = index_of(map, id);
  return index == std::string::npos ? nullptr : &map[index];
}

// The node and every node below it.
std::unordered_set<std::string> subtree(const Json& map, const std::string& node_id) {
  // Child ids grouped by parent in one pass, so the walk below needs no fresh scan of the map for
  // each node.
  std::unordered_multimap<std::string, std::string> children;
  for (const Json& node : map) {
    if (node.is_object() && !parent_of(node).empty()) children.emplace(parent_of(node), id_of(node));
  }
  std::unordered_set<std::string> ids{node_id};
  std::vector<std::string> pending{node_id};
  // With B and D under A, and C under B, starting from A collects A, B, C and D. The start node is
  // always part of the result.
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    auto [begin, end] = children.equal_range(current);
    for (auto it = begin; it != end; ++it) {
      // Only ids not seen before are queued, so the walk ends even if the stored parent links form
      // a loop.
      if (ids.insert(it->second).second) pending.push_back(it->second);
    }
  }
  return ids;
}

// The two optional members leave their key out of the node when unset, while `parent_id` and
// `source` are written even when null.
struct NodeFields {
  std::string title;
  Json parent_id;
  Json source;
  std::optional<std::string> node_kind;
  std::optional<std::string> summary;
};

// The id is created here, so a caller that wants to hang children below the node must read it back
// from the result.
Json make_node(NodeFields fields, const std::string& now) {
  Json node = Json::object();
  node["id"] = new_id();
  node["title"] = std::move(fields.title);
  node["parent_id"] = std::move(fields.parent_id);
  node["source"] = std::move(fields.source);
  if (fields.node_kind) node["node_kind"] = *fields.node_kind;
  if (fields.summary) node["summary"] = *fields.summary;
  node["created_at"] = now;
  node["updated_at"] = now;
  return node;
}

Json source_of(const char* kind) {
  Json source = Json::object();
  source["kind"] = kind;
  return source;
}

// Keeps the value's JSON type instead of turning it into text, and gives null when the key is
// absent.
Json raw_field(const Json& record, const char* key) {
  return record.is_object() && record.contains(key) ? record[key] : Json(nullptr);
}

// The first `count` entries of record[key] when it is a list, else an empty list.
Json first_entries(const Json& record, const char* key, size_t count) {
  Json out = Json::array();
  if (!record.contains(key) || !record[key].is_array()) return out;
  for (size_t i = 0; i < record[key].size() && i < count; ++i) out.push_back(record[key][i]);
  return out;
}

}  // namespace

// An empty `parent_id` makes a root, stored with a null parent. Any `node_kind` other than "small"
// becomes "large", and a source that is not an object becomes null.
std::string WorkspaceStore::add_mind_map_node(const std::string& project_id, const std::string& course_id,
                                              const Json& title_value, const std::string& parent_id, const Json& source,
                                              const std::string& node_kind) {
  std::string title = _clean_name(title_value, "请输入知识节点名称");
  std::string id;
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& map = _course_list(course, "mind_map");
    // Checked before anything is appended, so a stale parent id can't leave a node hanging from
    // nothing.
    if (!parent_id.empty() && !find_node(map, parent_id)) throw ValidationError("找不到父节点，请刷新后重试");
    std::string now = _now();
    map.push_back(
        make_node({title, parent_id.empty() ? Json(nullptr) : Json(parent_id),
                   source.is_object() ? source : Json(nullptr), node_kind == "small" ? "small" : "large", std::nullopt},
                  now));
    id = map.back()["id"];
    _touch(project, course, now);
  });
  return id;
}

void WorkspaceStore::rename_mind_map_node(const std::string& project_id, const std::string& course_id,
                                          const std::string& node_id, const Json& title_value) {
  std::string title = _clean_name(title_value, "请输入知识节点名称");
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json* node = find_node(_course_list(course, "mind_map"), node_id);
    if (!node) throw ValidationError("找不到知识节点，请刷新后重试");
    std::string now = _now();
    (*node)["title"] = title;
    (*node)["updated_at"] = now;
    _touch(project, course, now);
  });
}

// Reorders siblings as well as changing the parent, because both are settled by the node's place
// in the array and its `parent_id`. The new parent must match a node in the map, so this can't
// make a root. Descendants are left where they are in the array, as they refer to the moved node
// by id.
void WorkspaceStore::move_mind_map_node(const std::string& project_id, const std::string& course_id,
                                        const std::string& node_id, const std::string& parent_id,
                                        const std::string& before_id, const std::string& after_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& map = _course_list(course, "mind_map");
    size_t node_index = index_of(map, node_id);
    if (node_index == std::string::npos || index_of(map, parent_id) == std::string::npos)
      throw ValidationError("找不到拖放的知识节点，请刷新后重试");
    if (node_id == parent_id) throw ValidationError("不能将节点拖放到自身");
    // The subtree includes the node itself, so the test above serves only to give that case its
    // own message.
    if (subtree(map, node_id).count(parent_id)) throw ValidationError("不能将节点拖放到自己的子节点下");

    // A neighbour id that matches nothing yields null and counts as not given; the drop then falls
    // back to `after_id` or to the end of the parent's children.
    const Json* before = before_id.empty() ? nullptr : find_node(map, before_id);
    const Json* after = after_id.empty() ? nullptr : find_node(map, after_id);
    // A neighbour must already be a child of the target parent, otherwise its position says
    // nothing about the order wanted there. Both are checked, though `before` wins when both are
    // found.
    if ((before && parent_of(*before) != parent_id) || (after && parent_of(*after) != parent_id))
      throw ValidationError("目标位置无效，请刷新后重试");
    // Dropped next to itself: it keeps its place among its siblings.
    bool stays = before ? before == &map[node_index] : after == &map[node_index];

    // Taken out before the erase. From the erase on, `before` and `after` no longer point reliably
    // at their nodes, so they are only tested for null and the positions are looked up again by
    // id.
    Json node = std::move(map[node_index]);
    map.erase(map.begin() + static_cast<long>(node_index));
    std::string now = _now();
    node["parent_id"] = parent_id;
    node["node_kind"] = "small";
    node["updated_at"] = now;

    // Starting value for a parent without children: the node goes to the end of the map.
    size_t position = map.size();
    if (stays) {
      // The erase moved later entries one place left, so inserting at the old index restores the
      // former order. The neighbour can't be looked up here, since it is the node just taken out.
      position = node_index;
    } else if (before) {
      position = index_of(map, before_id);
    } else if (after) {
      // Looked up after the erase on purpose. Moving A after C in [R, A, B, C] leaves [R, B, C],
      // where C is at 2, so A goes in at 3; the old index of C would give 4, past the end.
      position = index_of(map, after_id) + 1;
    } else {
      // No usable neighbour: search backwards for the parent's last child and insert right behind
      // it. The decrement inside the condition lets the unsigned index stop at 0 without wrapping.
      for (size_t i = map.size(); i-- > 0;) {
        if (map[i].is_object() && parent_of(map[i]) == parent_id) {
          position = i + 1;
          break;
        }
      }
    }
    map.insert(map.begin() + static_cast<long>(position), std::move(node));
    _touch(project, course, now);
  });
}

void WorkspaceStore::delete_mind_map_node(const std::string& project_id, const std::string& course_id,
                                          const std::string& node_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& map = _course_list(course, "mind_map");
    if (!find_node(map, node_id)) throw ValidationError("找不到知识节点，请刷新后重试");
    // Collected in full before the rebuild, because the loop below moves nodes out of the map and
    // their parent links with them.
    std::unordered_set<std::string> removed = subtree(map, node_id);
    Json kept = Json::array();
    for (Json& node : map) {
      // Survivors keep their relative order, and so their order among siblings. Entries that are
      // not objects are kept too.
      if (!(node.is_object() && removed.count(id_of(node)))) kept.push_back(std::move(node));
    }
    map = std::move(kept);
    _touch(project, course, _now());
  });
}

// Builds a first map of two levels: a root named after the course, then one child for each of its
// papers, then one for each of its notes.
void WorkspaceStore::bootstrap_mind_map(const std::string& project_id, const std::string& course_id) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    Json& map = _course_list(course, "mind_map");
    // Only an empty map is filled, so a second call can't duplicate the papers and notes.
    if (!map.empty()) throw ValidationError("当前课程已有知识节点，请手动继续完善");
    std::string now = _now();
    Json root = make_node({_field_text(course, "name"), nullptr, source_of("course"), std::nullopt, std::nullopt}, now);
    // Copied before the root is moved into the map; the children need it as their parent.
    Json root_id = root["id"];
    map.push_back(std::move(root));

    // The source keeps the record's id under a key of its own kind, such as "paper_id", along with
    // its title as stored. The node's own title falls back to `untitled` when the record's is
    // blank.
    auto add_child = [&](const Json& record, const char* kind, const char* id_key, const char* untitled) {
      std::string title = _field_text(record, "title");
      Json source = source_of(kind);
      source[id_key] = raw_field(record, "id");
      source["title"] = raw_field(record, "title");
      map.push_back(make_node(
          {text::trim(title).empty() ? untitled : title, root_id, std::move(source), std::nullopt, std::nullopt}, now));
    };
    const Json& papers = project["papers"];
    for (const Json& paper : papers.is_array() ? papers : Json::array()) {
      // Papers are stored per project, so those of other courses, or of none, have to be filtered
      // out here; notes already sit inside the course.
      if (paper.is_object() && _field_text(paper, "course_id") == course_id)
        add_child(paper, "paper", "paper_id", "未命名论文");
    }
    for (const Json& note : _course_list(course, "notes")) {
      if (note.is_object()) add_child(note, "note", "note_id", "未命名笔记");
    }
    _touch(project, course, now);
  });
}

// Adds a new tree of root, categories and points behind whatever the map already holds. Unlike
// bootstrap_mind_map it accepts a filled map, so each successful call adds another root.
void WorkspaceStore::apply_classification(const std::string& project_id, const std::string& course_id,
                                          const Json& categories, const std::string& provider) {
  _change([&](Json& doc) {
    Json& project = _project(doc, project_id);
    Json& course = _course(project, course_id);
    std::string now = _now();
    Json source = source_of("ai_classification");
    source["provider"] = provider;

    // Built apart and appended only when every title passed, so a bad draft changes nothing.
    Json added = Json::array();
    added.push_back(
        make_node({_field_text(course, "name") + " · AI 分类", nullptr, source, std::nullopt, std::nullopt}, now));
    Json root_id = added[0]["id"];
    Json listed = categories.is_array() ? categories : Json::array();
    // The limit counts positions, not accepted entries: with 13 entries of which the first is not
    // an object, 11 categories are made.
    for (size_t c = 0; c < listed.size() && c < MAX_CATEGORIES; ++c) {
      const Json& category = listed[c];
      if (!category.is_object()) continue;
      std::string title = _clean_name(raw_field(category, "title"), "分类名称无效");
      added.push_back(make_node({title, root_id, source, std::nullopt, std::nullopt}, now));
      // A copy, not a reference, since appending the points may reallocate `added`.
      Json category_id = added.back()["id"];
      Json items = first_entries(category, "items", MAX_POINTS);
      for (const Json& item : items) {
        if (!item.is_object()) continue;
        std::string point_title = _clean_name(raw_field(item, "title"), "知识点名称无效");
        // Each point gets its own copy of the source, so its evidence doesn't end up on the root,
        // the categories or other points.
        Json point_source = source;
        point_source["evidence"] = first_entries(item, "evidence", MAX_EVIDENCE);
        added.push_back(make_node({point_title, category_id, std::move(point_source), std::nullopt,
                                   text::cut(_field_text(item, "summary"), MAX_SUMMARY_LENGTH)},
                                  now));
      }
    }
    Json& map = _course_list(course, "mind_map");
    // Parents were added ahead of their children, and this keeps that order; categories and points
    // therefore show in the order of the draft.
    for (Json& node : added) map.push_back(std::move(node));
    _touch(project, course, now);
  });
}

}  // namespace mirandel::workspace
