/*
 * Builds the answers that services return and reduces stored projects to what the page may see.
 * That reduction exists twice: once as a function from value to value, and once as a writer that
 * streams the same result as text. A rule changed in one must be changed in the other. The
 * envelope uses the text writer inside the store's callbacks and wraps the finished string as raw
 * JSON, so no reference to the document outlives the callback.
 */
#include "api/answers.h"

#include "api/error_messages.h"
#include "core/errors.h"
#include "core/json_writer.h"
#include "core/text.h"

namespace mirandel::api {

Json failure(const std::string& message) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["message"] = message;
  return answer;
}

Json failure(const std::exception& error, const std::string& fallback) {
  std::string message = user_message(error);
  return failure(message.empty() ? fallback : message);
}

Json service_answer(const Json& reply, const std::string& message) {
  // Copies the member out of the reply; a missing key and a value of another type both give {}.
  auto object_at = [&](const char* key) {
    auto found = reply.find(key);
    return found != reply.end() && found->is_object() ? *found : Json::object();
  };
  Json answer = Json::object();
  answer["ok"] = true;
  answer["data"] = object_at("data");
  answer["meta"] = object_at("meta");
  answer["message"] = message;
  return answer;
}

Json public_projects(const Json& projects) {
  Json out = Json::array();
  if (!projects.is_array()) return out;
  for (const Json& project : projects) {
    // Entries that are not objects pass through unchanged, so the output has as many projects as
    // the input.
    if (!project.is_object()) {
      out.push_back(project);
      continue;
    }
    Json copy = project;
    if (project.contains("research_tasks") && project["research_tasks"].is_array()) {
      Json tasks = Json::array();
      for (const Json& task : project["research_tasks"]) {
        // Tasks that are not objects are dropped here, unlike projects, courses and files of the
        // wrong type, which are kept.
        if (task.is_object()) tasks.push_back(task);
      }
      copy["research_tasks"] = std::move(tasks);
    }
    if (project.contains("evidence") && project["evidence"].is_array()) {
      Json evidence = Json::array();
      for (const Json& item : project["evidence"]) {
        if (!item.is_object()) continue;
        Json public_item = item;
        // An item without a quote is treated as having an empty one, so `quote_preview` is present
        // on each item that is kept.
        std::string quote = item.contains("quote") ? json_text(item["quote"]) : std::string();
        public_item.erase("quote");
        public_item["quote_preview"] = text::cut(quote, 180);
        evidence.push_back(std::move(public_item));
      }
      copy["evidence"] = std::move(evidence);
    }
    if (project.contains("courses") && project["courses"].is_array()) {
      // Edits the copy in place, since only one key per file goes; the input keeps its
      // extractions. Courses without a `files` array stay as they are.
      for (Json& course : copy["courses"]) {
        if (!course.is_object() || !course.contains("files") || !course["files"].is_array()) continue;
        for (Json& file : course["files"]) {
          if (file.is_object()) file.erase("extraction");
        }
      }
    }
    out.push_back(std::move(copy));
  }
  return out;
}

WorkspaceEnvelope::WorkspaceEnvelope(std::shared_ptr<workspace::WorkspaceStore> store) : store_(std::move(store)) {}

namespace {

// An object without one of its keys, keys in their order.
void write_object_without(std::string& out, const Json& object, std::string_view skipped) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : object.items()) {
    // The skip comes before the comma logic, so a skipped first key leaves no stray comma:
    // {"extraction":1,"name":"a"} becomes {"name":"a"}.
    if (key == skipped) continue;
    if (!first) out += ',';
    first = false;
    write_json_string(out, key);
    out += ':';
    write_compact(out, value);
  }
  out += '}';
}

// Text counterpart of the loop body in public_projects. The key and colon are written first, so
// each branch must then write exactly one value. A special key whose value is not an array falls
// to the last branch and is written unchanged, as the value form leaves it.
void write_public_project(std::string& out, const Json& project) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : project.items()) {
    if (!first) out += ',';
    first = false;
    write_json_string(out, key);
    out += ':';
    if (key == "research_tasks" && value.is_array()) {
      out += '[';
      bool first_task = true;
      for (const Json& task : value) {
        // Tested before the comma is written, because a dropped task must leave no separator
        // behind.
        if (!task.is_object()) continue;
        if (!first_task) out += ',';
        first_task = false;
        write_compact(out, task);
      }
      out += ']';
    } else if (key == "evidence" && value.is_array()) {
      // Short lists: the one rule that rewrites records goes through the value form.
      write_compact(out, public_projects(Json::array({Json::object({{"evidence", value}})}))[0]["evidence"]);
    } else if (key == "courses" && value.is_array()) {
      out += '[';
      bool first_course = true;
      for (const Json& course : value) {
        if (!first_course) out += ',';
        first_course = false;
        // Such a course is written whole; its comma is already out, so only the value is due.
        if (!course.is_object() || !course.contains("files") || !course["files"].is_array()) {
          write_compact(out, course);
          continue;
        }
        out += '{';
        bool first_field = true;
        for (const auto& [course_key, course_value] : course.items()) {
          if (!first_field) out += ',';
          first_field = false;
          write_json_string(out, course_key);
          out += ':';
          // Other fields are written where they occur, which keeps the course's key order around
          // the rewritten `files`.
          if (course_key != "files") {
            write_compact(out, course_value);
            continue;
          }
          out += '[';
          bool first_file = true;
          for (const Json& file : course_value) {
            if (!first_file) out += ',';
            first_file = false;
            if (file.is_object()) {
              write_object_without(out, file, "extraction");
            } else {
              write_compact(out, file);
            }
          }
          out += ']';
        }
        out += '}';
      }
      out += ']';
    } else {
      write_compact(out, value);
    }
  }
  out += '}';
}

}  // namespace

std::string public_projects_text(const Json& projects) {
  // Matches the empty array that public_projects gives for input that is not an array.
  if (!projects.is_array()) return "[]";
  std::string out;
  out += '[';
  bool first = true;
  for (const Json& project : projects) {
    if (!first) out += ',';
    first = false;
    if (project.is_object()) {
      write_public_project(out, project);
    } else {
      write_compact(out, project);
    }
  }
  out += ']';
  return out;
}

Json WorkspaceEnvelope::written_projects() {
  return raw_json(store_->with_written_document([](const Json& doc) { return public_projects_text(doc); }));
}

Json WorkspaceEnvelope::cancelled() {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["cancelled"] = true;
  answer["projects"] = public_projects();
  return answer;
}

Json WorkspaceEnvelope::public_projects() {
  return raw_json(store_->with_document([](const Json& doc) { return public_projects_text(doc); }));
}

Json WorkspaceEnvelope::change(const std::function<void()>& operation, const std::string& success_message) {
  try {
    operation();
    Json answer = Json::object();
    answer["ok"] = true;
    // Runs only after the operation has returned, and inside the try: a ValidationError or IoError
    // raised while producing the projects is answered like one from the operation. A failed answer
    // carries no projects.
    answer["projects"] = written_projects();
    answer["message"] = success_message;
    return answer;
  } catch (const ValidationError& error) {
    return failure(error, "本地数据保存失败");
  } catch (const IoError& error) {
    return failure(error, "本地数据保存失败");
  }
}

}  // namespace mirandel::api
