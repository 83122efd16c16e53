/*
 * Turns a course's material into AI drafts, writes confirmed drafts to the store and saves a drawn
 * map as a PNG. The draft calls share one path: find the course, gather its sources, refuse when
 * there are none, wait for the AI service, send the request and wrap the reply. The confirming
 * calls skip the service and go straight to the store. Saving an image checks and decodes the data
 * URL completely before a dialog opens, so the person is not asked for a place for data that would
 * be refused.
 */
#include "api/learning_aids_service.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "ai/chat_context.h"
#include "api/answers.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"

namespace mirandel::api {

namespace {

namespace fs = std::filesystem;

constexpr const char* CARD_COURSE_MISSING = "找不到该课程，请刷新后重试";
constexpr const char* NO_CARD_MATERIAL = "没有可用于生成卡片的课程资料";
constexpr const char* CARD_DRAFTS_FAILED = "卡片草稿生成失败";
constexpr const char* CARDS_NOT_SAVED = "卡片保存失败";
constexpr const char* KNOWLEDGE_COURSE_MISSING = "找不到该课程";
constexpr const char* CLASSIFICATION_EMPTY = "分类草案为空";
constexpr const char* NO_MAIN_WINDOW = "主窗口尚未准备完成";
constexpr const char* IMAGE_DATA_INVALID = "导图图片数据无效";
constexpr const char* IMAGE_EMPTY_OR_LARGE = "导图图片为空或尺寸过大";
constexpr const char* IMAGE_NOT_SAVED = "思维导图图片保存失败";
constexpr const char* IMAGE_DIALOG_FAILED = "无法打开图片保存窗口，请稍后重试";
constexpr const char* PNG_FILTER = "PNG 图片 (*.png)";
// Characters that Windows refuses in file names; a suggested name never carries them.
constexpr std::u32string_view REFUSED_NAME_CHARS = U"<>:\"/\\|?*";

// The envelope's `data` or `meta` object, empty when the service sent none.
Json object_member(const Json& reply, const char* key) {
  auto found = reply.find(key);
  return found != reply.end() && found->is_object() ? *found : Json::object();
}

// A paper id is given when it is text that is not blank; the page sends none or "" otherwise.
Json given_paper_id(const Json& paper_id) {
  // Null, "" and "  " all become null, which stands for the whole course. Other values pass
  // through as they came: text keeps its outer spaces, and a value that is no text is not refused
  // here.
  if (paper_id.is_null()) return nullptr;
  if (paper_id.is_string() && text::trim(paper_id.get<std::string>()).empty()) return nullptr;
  return paper_id;
}

// The public form of the sent source a card names, with "" for what the source lacks.
Json card_source(const Json& source) {
  // Only these five keys are copied, so whatever else a source holds stays out of the card.
  Json out = Json::object();
  for (const char* key : {"id", "type", "title", "location", "excerpt"})
    out[key] = json_text(source.value(key, Json()));
  return out;
}

// The 64 values run A-Z from 0, a-z from 26, 0-9 from 52, then + and /. '=' gives -1 like other
// foreign characters, which is how the decoder refuses misplaced padding.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool has_png_extension(const fs::path& path) { return text::to_lower_ascii(path.extension().string()) == ".png"; }

bool ends_with_png(const std::string& name) {
  // The length test must come first: for a shorter name `size() - 4` wraps around and substr
  // throws.
  return name.size() >= 4 && text::to_lower_ascii(name.substr(name.size() - 4)) == ".png";
}

}  // namespace

// Each group of four characters carries 24 bits, or three bytes. "TWFu" has the values 19, 22, 5
// and 46 and gives "Man"; "TWE=" gives "Ma" and "TQ==" gives "M". Empty text decodes to an empty
// string, not to nothing, so callers must test for emptiness themselves.
std::optional<std::string> decode_strict_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // Padding only closes the last group: "xx==" or "xxx=".
    size_t padding = 0;
    // An '=' in an earlier group, or one followed by another character as in "xx=x", is not
    // counted as padding; it reaches base64_value and the text is refused.
    if (last && text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
    // Starts at zero so that padded places add no bits to the group.
    std::array<int, 4> values{};
    for (size_t i = 0; i < 4 - padding; ++i) {
      values[i] = base64_value(text[at + i]);
      if (values[i] < 0) return std::nullopt;
    }
    const uint32_t group = (static_cast<uint32_t>(values[0]) << 18) | (static_cast<uint32_t>(values[1]) << 12) |
                           (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

std::string mind_map_image_name(const std::string& default_name) {
  std::u32string kept;
  // Works on code points, so characters of several bytes stay whole. "图: A/B?" loses three
  // characters and becomes "图 AB.png".
  for (char32_t cp : text::decode(default_name.empty() ? DEFAULT_MIND_MAP_IMAGE_NAME : default_name)) {
    if (REFUSED_NAME_CHARS.find(cp) == std::u32string_view::npos) kept += cp;
  }
  // Trimmed after the removal, because dropping a character can bare a space: "? map" becomes "
  // map" first.
  std::string name = text::trim(text::encode(kept));
  // A name made only of refused characters would leave a hidden ".png".
  if (name.empty()) name = DEFAULT_MIND_MAP_IMAGE_NAME;
  if (!ends_with_png(name)) name += ".png";
  return name;
}

// The refusals for having no sources: the first when a paper was named, the second for the whole
// course.
struct LearningAidsService::KnowledgeMessages {
  const char* paper_without_text;
  const char* course_without_text;
};

LearningAidsService::LearningAidsService(std::shared_ptr<WorkspaceEnvelope> envelope,
                                         std::shared_ptr<WindowSlot> main_window,
                                         std::shared_ptr<ai::CourseMaterial> material,
                                         std::shared_ptr<ai::BackendClient> backend,
                                         std::function<void()> wait_for_backend)
    : WorkspaceService(std::move(envelope)),
      main_window_(std::move(main_window)),
      material_(std::move(material)),
      backend_(std::move(backend)),
      wait_for_backend_(std::move(wait_for_backend)) {}

void LearningAidsService::wait_for_backend() {
  // Calling an empty std::function would throw, so a missing waiter is skipped.
  if (wait_for_backend_) wait_for_backend_();
}

Json LearningAidsService::generate_ai_flashcard_drafts(const std::string& project_id, const std::string& course_id,
                                                       const Json& count, const std::string& source_scope) {
  try {
    std::optional<ai::CourseView> view = material_->find_course(project_id, course_id);
    if (!view) return failure(CARD_COURSE_MISSING);
    const std::string scope = source_scope.empty() ? "course" : source_scope;
    ai::ChatContext context = material_->build_course_chat_context(view->project, view->course, FLASHCARD_DRAFT_QUERY,
                                                                   nullptr, scope, nullptr);
    // Refused before the wait, so a course without material costs no request.
    if (context.sources.empty()) return failure(NO_CARD_MATERIAL);

    // Made here so that the request carries an id, and the page gets the same one back when the
    // service names none.
    const std::string request_id = new_id();
    wait_for_backend();
    Json reply = backend_->generate_flashcard_drafts(view->course_name, context.sources, count, request_id);
    Json data = object_member(reply, "data");

    Json cards = Json::array();
    // A reply without a card list still succeeds, with an empty `cards`.
    if (auto given = data.find("cards"); given != data.end() && given->is_array()) cards = *given;
    for (Json& card : cards) {
      // Cards that are no objects or name no source are passed on unchanged, as are those whose id
      // matches none of the sent sources. The first source with the id wins.
      if (!card.is_object() || !card.contains("source_id")) continue;
      const std::string named = json_text(card["source_id"]);
      for (const Json& source : context.sources) {
        if (source.value("id", "") == named) {
          card["source"] = card_source(source);
          break;
        }
      }
    }
    Json out = Json::object();
    out["cards"] = std::move(cards);
    out["context_stats"] = std::move(context.stats);
    // The service may name the run itself; its value is passed on whatever it is.
    out["request_id"] = data.contains("request_id") ? data["request_id"] : Json(request_id);
    Json answer = Json::object();
    answer["ok"] = true;
    answer["data"] = std::move(out);
    answer["message"] = "学习卡片草稿已生成，确认后才会保存";
    return answer;
  } catch (const ai::BackendClientError& error) {
    // The client's own message is shown to the page; the handlers below fall back on a general
    // text.
    return failure(error.what());
  } catch (const ValidationError& error) {
    return failure(error, CARD_DRAFTS_FAILED);
  } catch (const IoError& error) {
    return failure(error, CARD_DRAFTS_FAILED);
  } catch (const std::invalid_argument& error) {
    // A count that is no number: the client refuses it before sending anything.
    log::warning(std::string("flashcard drafts: ") + error.what());
    return failure(CARD_DRAFTS_FAILED);
  }
}

Json LearningAidsService::save_flashcard_drafts(const std::string& project_id, const std::string& course_id,
                                                const Json& cards) {
  try {
    // The store returns how many cards it added. That can be fewer than were sent, since it drops
    // repeated fronts, so the message reports this count.
    const int added = store().add_flashcard_drafts(project_id, course_id, cards);
    Json answer = Json::object();
    answer["ok"] = true;
    // Read after the change, so the page receives the projects with the new cards in them.
    answer["projects"] = envelope_->written_projects();
    answer["added"] = added;
    answer["message"] = "已保存 " + std::to_string(added) + " 张学习卡片";
    return answer;
  } catch (const ValidationError& error) {
    return failure(error, CARDS_NOT_SAVED);
  } catch (const IoError& error) {
    return failure(error, CARDS_NOT_SAVED);
  }
}

// A workspace that cannot be read is not caught here: the bridge reports the call as failed.
Json LearningAidsService::knowledge_call(const std::string& project_id, const std::string& course_id,
                                         const Json& paper_id, bool require_text, const KnowledgeMessages& messages,
                                         const std::function<Json(const std::string&, const Json&)>& call,
                                         const char* success) {
  std::optional<ai::CourseView> view = material_->find_course(project_id, course_id);
  if (!view) return failure(KNOWLEDGE_COURSE_MISSING);
  const Json paper = given_paper_id(paper_id);
  Json sources = material_->collect_course_sources(view->project, view->course, paper, require_text);
  // Nothing is sent without sources. The wording follows the cleaned id, so a blank paper id gets
  // the course's message.
  if (sources.empty()) return failure(paper.is_null() ? messages.course_without_text : messages.paper_without_text);
  Json reply;
  // Covers only the wait and the request: errors while gathering the material pass through to the
  // caller.
  try {
    wait_for_backend();
    reply = call(view->course_name, sources);
  } catch (const ai::BackendClientError& error) {
    return failure(error.what());
  }
  return service_answer(reply, success);
}

// Passes false for `require_text`, unlike the detailed map; the rest of the path is the same.
Json LearningAidsService::classify_course_knowledge(const std::string& project_id, const std::string& course_id,
                                                    const Json& paper_id) {
  static const KnowledgeMessages messages{"找不到该论文或其摘要为空，无法整理知识",
                                          "没有可分类内容，请先提取资料文字、加入论文摘要或创建笔记"};
  return knowledge_call(
      project_id, course_id, paper_id, false, messages,
      [this](const std::string& name, const Json& sources) { return backend_->classify_knowledge(name, sources); },
      "知识分类草案已生成，确认前不会写入导图");
}

Json LearningAidsService::apply_course_classification(const std::string& project_id, const std::string& course_id,
                                                      const Json& categories, const std::string& provider) {
  // Checked before `change`, so an empty draft leaves the store untouched.
  if (!categories.is_array() || categories.empty()) return failure(CLASSIFICATION_EMPTY);
  return change([&] { store().apply_classification(project_id, course_id, categories, provider); },
                "分类草案已追加到知识导图");
}

Json LearningAidsService::generate_detailed_mind_map(const std::string& project_id, const std::string& course_id,
                                                     const Json& paper_id) {
  static const KnowledgeMessages messages{"找不到该论文或其摘要为空，无法生成导图",
                                          "没有可用于生成导图的文字，请先解析课程文件、加入论文摘要或创建课程笔记"};
  return knowledge_call(
      project_id, course_id, paper_id, true, messages,
      [this](const std::string& name, const Json& sources) {
        return backend_->generate_detailed_mind_map(name, sources);
      },
      "详细思维导图已生成");
}

Json LearningAidsService::save_mind_map_image(const Json& data_url, const std::string& default_name) {
  // The shared pointer is held for the whole call, so the window object stays alive while its
  // dialog is open.
  std::shared_ptr<WebWindow> window = main_window_->get();
  if (!window) return failure(NO_MAIN_WINDOW);
  if (!data_url.is_string()) return failure(IMAGE_DATA_INVALID);
  const std::string& url = data_url.get_ref<const std::string&>();
  const std::string_view prefix = MIND_MAP_IMAGE_PREFIX;
  // The prefix must match exactly, including case. A URL shorter than the prefix compares unequal,
  // so the substr below stays in range.
  if (url.compare(0, prefix.size(), prefix) != 0) return failure(IMAGE_DATA_INVALID);
  const std::string_view encoded = std::string_view(url).substr(prefix.size());
  // Text that long cannot decode to an image within the limit; it is not decoded at all.
  if (encoded.size() / 4 * 3 > MAX_MIND_MAP_IMAGE_BYTES + 2) return failure(IMAGE_EMPTY_OR_LARGE);
  std::optional<std::string> bytes = decode_strict_base64(encoded);
  if (!bytes) return failure(IMAGE_DATA_INVALID);
  // A URL that ends right after the prefix decodes to zero bytes and is refused here.
  if (bytes->empty() || bytes->size() > MAX_MIND_MAP_IMAGE_BYTES) return failure(IMAGE_EMPTY_OR_LARGE);

  std::optional<std::string> chosen;
  try {
    chosen = window->save_file_dialog("保存思维导图图片", mind_map_image_name(default_name),
                                      {FileFilter{PNG_FILTER, {"*.png"}}});
  } catch (const std::exception& error) {
    log::warning(std::string("mind map image: save dialog failed: ") + error.what());
    return failure(IMAGE_DIALOG_FAILED);
  }
  // No choice and an empty path both count as cancelling, and nothing is written.
  if (!chosen || chosen->empty()) {
    Json answer = envelope_->cancelled();
    answer["message"] = "已取消保存";
    return answer;
  }
  fs::path path = *chosen;
  // Another extension is replaced, not extended: "map.jpg" becomes "map.png", and "map.v2" also
  // becomes "map.png". "map.PNG" is kept as it is.
  if (!has_png_extension(path)) path.replace_extension(".png");
  try {
    write_file_atomic(path, *bytes);
  } catch (const IoError& error) {
    return failure(error, IMAGE_NOT_SAVED);
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["cancelled"] = false;
  answer["message"] = "思维导图图片已保存";
  // A path's bytes need not be UTF-8, but the answer's text must be.
  answer["path"] = text::to_valid_utf8(path.string());
  return answer;
}

}  // namespace mirandel::api
