/*
 * Serves the page's workspace-wide helpers and turns their expected failures into JSON answers.
 * Search and the sample import go through the workspace store, while the openers check or create
 * their target on disk and then meet in open_with_default_program, which runs the injected opener.
 * A weekly report is written first and then opened like any local file. The data and report
 * folders derive from the path of the store's document.
 */
#include "api/overview_service.h"

#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/private_folder.h"
#include "core/text.h"

namespace mirandel::api {

namespace fs = std::filesystem;

namespace {

// The sample course, exactly as a new user first sees it.
constexpr const char* SAMPLE_PROJECT = "示例课程 · 鱼类免疫学";
constexpr const char* SAMPLE_COURSE = "鱼类免疫学";

struct SampleNote {
  const char* title;
  std::vector<const char*> lines;
};

const std::vector<SampleNote>& sample_notes() {
  static const std::vector<SampleNote> notes = {
      {"先天免疫概述",
       {"**先天免疫**是鱼类抵御病原的第一道防线。", "", "- 黏液层：物理屏障", "- 吞噬细胞：清除病原",
        "- 补体系统：协助吞噬", "", "> 重点：先天免疫无记忆性，应答快。"}},
      {"补体系统",
       {"补体是先天免疫的重要组成部分。", "",
        "补体激活后通过**调理作用**帮助吞噬细胞清除病原，还可直接裂解部分病原。"}},
  };
  return notes;
}

// Has to match one of the titles in sample_notes exactly, because the import picks the note to tag
// by comparing titles; without a match no note gets the tag.
constexpr const char* SAMPLE_TAGGED_NOTE = "补体系统";
constexpr const char* SAMPLE_TAG = "考试重点";

// The array decides the meaning: question and answer for cards, title and date for tasks, term and
// definition for terms. An empty second text makes a task without a date.
struct Pair {
  const char* first;
  const char* second;
};

constexpr Pair SAMPLE_CARDS[] = {
    {"先天免疫有哪些特点？", "应答快、无记忆性、是抵御病原的第一道防线。"},
    {"补体系统的作用？", "调理作用帮助吞噬细胞清除病原，可裂解部分病原。"},
    {"鱼类免疫系统的主要屏障？", "黏液层、吞噬细胞、补体系统等构成先天防线。"},
};
constexpr Pair SAMPLE_TASKS[] = {
    {"完成免疫学章节复习", "2026-12-20"},
    {"整理考试重点笔记", ""},
};
constexpr Pair SAMPLE_TERMS[] = {
    {"先天免疫", "机体与生俱来的、无记忆性的防御能力。"},
    {"补体系统", "参与先天免疫的一组血清蛋白，协助吞噬与裂解病原。"},
};

Json sample_paper() {
  Json paper = Json::object();
  paper["title"] = "Fish mucosal immunity: an overview";
  paper["authors"] = "示例作者";
  paper["journal"] = "Aquaculture Research";
  paper["year"] = "2026";
  paper["abstract"] = "鱼类黏膜免疫是抵御病原的第一道防线，黏膜相关淋巴组织在局部免疫应答中发挥关键作用。";
  paper["source"] = "Crossref";
  return paper;
}

// Puts a line break between lines but none after the last, so "a", "", "b" becomes a, a blank line
// and b, which Markdown reads as two paragraphs.
std::string joined_lines(const std::vector<const char*>& lines) {
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) body += "\n";
    body += lines[i];
  }
  return body;
}

bool is_existing(const std::string& path, fs::file_type type) {
  if (path.empty()) return false;
  std::error_code ec;
  // status follows symbolic links, so a link to a file counts as a file. In the error code form a
  // missing path gives another type instead of an exception.
  return fs::status(path, ec).type() == type;
}

}  // namespace

// The envelope is copied into the base, not moved, because the search still needs it below. The
// search's pointer aims at the store but shares ownership of the envelope, which therefore lives
// at least as long as the search holds it.
OverviewService::OverviewService(std::shared_ptr<WorkspaceEnvelope> envelope, std::shared_ptr<WindowSlot> main_window,
                                 DefaultProgramOpener open)
    : WorkspaceService(envelope),
      main_window_(std::move(main_window)),
      open_(std::move(open)),
      search_(std::shared_ptr<workspace::WorkspaceStore>(envelope, &envelope->store())) {}

fs::path OverviewService::data_folder() { return store().path().parent_path(); }

fs::path OverviewService::reports_folder() { return data_folder() / "reports"; }

Json OverviewService::search_all(const std::string& query) {
  const std::string wanted = text::collapse(query);
  Json answer = Json::object();
  answer["ok"] = true;
  // A blank query is a successful answer with no results, and the search is not run.
  if (wanted.empty()) {
    answer["results"] = Json::array();
    answer["message"] = "请输入搜索内容";
    return answer;
  }
  try {
    answer["results"] = search_.search(fold_for_search(wanted), GlobalSearch::MAX_RESULTS);
  } catch (const IoError& error) {
    return failure(error, "搜索失败");
  }
  answer["message"] = "找到 " + std::to_string(answer["results"].size()) + " 条结果";
  return answer;
}

Json OverviewService::export_weekly_report(const std::string& markdown) {
  const fs::path report = reports_folder() / ("weekly-report-" + local_date() + ".md");
  try {
    std::error_code ec;
    create_private_directories(reports_folder(), ec);
    // Turned into an IoError so that a folder that cannot be created and a file that cannot be
    // written reach the same catch.
    if (ec) throw IoError(IoError::Operation::Write, reports_folder(), ec.value());
    write_file_atomic(report, markdown);
  } catch (const IoError& error) {
    return failure(std::string("报告写入失败：") + error.what());
  }
  return open_local_file(report.string());
}

Json OverviewService::open_with_default_program(const std::string& target, const char* opened, const char* failed) {
  bool started = false;
  try {
    started = open_(target);
  } catch (const std::exception&) {
    // An opener that throws counts like one that returns false.
    started = false;
  }
  if (!started) return failure(failed);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["message"] = opened;
  return answer;
}

Json OverviewService::open_local_file(const std::string& path) {
  if (!is_existing(path, fs::file_type::regular)) return failure("原文件已移动或不存在");
  return open_with_default_program(path, "已打开文件", "无法使用系统默认程序打开文件");
}

Json OverviewService::open_local_folder(const std::string& path) {
  if (!is_existing(path, fs::file_type::directory)) return failure("文件夹已移动或不存在");
  return open_with_default_program(path, "已打开文件夹", "无法打开文件夹");
}

Json OverviewService::open_data_folder() {
  const fs::path folder = data_folder();
  std::error_code ec;
  create_private_directories(folder, ec);
  if (ec) return failure("无法打开数据文件夹");
  return open_with_default_program(folder.string(), "已打开数据文件夹", "无法打开数据文件夹");
}

Json OverviewService::toggle_fullscreen() {
  // This shared pointer keeps the window alive during the call, even if the slot changes
  // meanwhile.
  std::shared_ptr<WebWindow> window = main_window_->get();
  if (!window) return failure("主窗口尚未准备完成");
  try {
    window->toggle_fullscreen();
  } catch (const std::exception&) {
    return failure("无法切换全屏");
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["message"] = "";
  return answer;
}

Json OverviewService::import_sample_data() {
  workspace::WorkspaceStore& workspace = store();
  try {
    if (!workspace.get_all().empty()) {
      return failure("已有学习数据，示例课程不会覆盖现有内容（可先清空数据再导入）");
    }
    // The project and course come first because the later records are stored under their ids.
    const std::string project = workspace.create_project(SAMPLE_PROJECT);
    const std::string course = workspace.create_course(project, SAMPLE_COURSE);
    for (const SampleNote& note : sample_notes()) {
      const std::string id = workspace.add_note(project, course, note.title, joined_lines(note.lines), "manual");
      // Compared as a std::string, since two const char* would compare addresses, not text.
      if (std::string(note.title) == SAMPLE_TAGGED_NOTE) {
        workspace.update_note_tags(project, course, id, Json::array({SAMPLE_TAG}));
      }
    }
    for (const Pair& card : SAMPLE_CARDS) workspace.add_flashcard(project, course, card.first, card.second);
    for (const Pair& task : SAMPLE_TASKS) workspace.add_task(project, course, task.first, task.second);
    for (const Pair& term : SAMPLE_TERMS) workspace.add_term(project, course, term.first, term.second);
    workspace.add_paper(project, course, sample_paper());
  } catch (const ValidationError& error) {
    return failure(error, "示例数据导入失败");
  } catch (const IoError& error) {
    return failure(error, "示例数据导入失败");
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["projects"] = envelope_->written_projects();
  answer["message"] = "已导入示例课程：包含笔记、闪卡、任务、术语、论文与知识导图";
  return answer;
}

}  // namespace mirandel::api
