// The one table of methods the page can reach, in the order the page API lists them. A
// method whose feature is not built yet is listed without a member and answers that it is
// not available.
#include "shell/method_table.h"

namespace mirandel::shell {

namespace {

// Each row pairs the name a caller uses with one member, and bind works out the invoker and the
// argument count from that member. The array deduces its size from the rows, so no count has to be
// kept in step. The compiler does not compare the string with the member, so renaming a member
// leaves the public name as it was, and changing the string changes what callers must send. The
// member's class must be one that DesktopApi::service can hand out. Row order shows only in the
// listing; lookup goes by name.
constexpr std::array EXPOSED_METHODS = {
    bind<&DesktopApi::initialize>("initialize"),
    bind<&api::SearchService::search>("search"),
    bind<&api::SearchService::ai_search>("ai_search"),
    bind<&api::ReadingListsService::get_history>("get_history"),
    bind<&api::ReadingListsService::open_login>("open_login"),
    bind<&api::AppBrowserService::open_in_app_browser>("open_in_app_browser"),
    bind<&api::AppBrowserService::sync_app_browser>("sync_app_browser"),
    bind<&api::AppBrowserService::browser_back>("browser_back"),
    bind<&api::AppBrowserService::browser_forward>("browser_forward"),
    bind<&api::AppBrowserService::browser_reload>("browser_reload"),
    bind<&api::AppBrowserService::close_app_browser>("close_app_browser"),
    bind<&api::ReadingListsService::clear_history>("clear_history"),
    bind<&api::ReadingListsService::get_favorites>("get_favorites"),
    bind<&api::ReadingListsService::toggle_favorite>("toggle_favorite"),
    bind<&api::ReadingListsService::open_url>("open_url"),
    bind<&api::PaperAidsService::ai_summary>("ai_summary"),
    bind<&api::CourseChatService::course_ai_chat>("course_ai_chat"),
    bind<&api::CourseChatService::course_ai_chat_stream>("course_ai_chat_stream"),
    bind<&api::CourseChatService::cancel_course_chat>("cancel_course_chat"),
    bind<&api::CourseChatService::get_course_chat>("get_course_chat"),
    bind<&api::CourseChatService::get_course_chat_sources>("get_course_chat_sources"),
    bind<&api::CourseChatService::select_chat_attachments>("select_chat_attachments"),
    bind<&api::CourseChatService::save_course_chat>("save_course_chat"),
    bind<&api::LearningAidsService::generate_ai_flashcard_drafts>("generate_ai_flashcard_drafts"),
    bind<&api::LearningAidsService::save_flashcard_drafts>("save_flashcard_drafts"),
    bind<&api::WebClipService::fetch_web_content>("fetch_web_content"),
    bind<&api::WebClipService::add_web_clip>("add_web_clip"),
    bind<&api::WebClipService::paste_web_clip>("paste_web_clip"),
    bind<&api::WebClipService::process_web_content>("process_web_content"),
    bind<&api::WebClipService::ingest_document>("ingest_document"),
    bind<&api::WebClipService::pick_document_for_ingest>("pick_document_for_ingest"),
    bind<&api::AiSettingsService::get_ai_settings>("get_ai_settings"),
    bind<&api::AiSettingsService::save_ai_settings>("save_ai_settings"),
    bind<&api::AiSettingsService::test_ai_settings>("test_ai_settings"),
    bind<&api::ProjectsService::create_project>("create_project"),
    bind<&api::ProjectsService::rename_project>("rename_project"),
    bind<&api::ProjectsService::delete_project>("delete_project"),
    bind<&api::ProjectsService::create_course>("create_course"),
    bind<&api::ProjectWizardService::start_ai_project_blueprint>("start_ai_project_blueprint"),
    bind<&api::ProjectWizardService::revise_ai_project_blueprint>("revise_ai_project_blueprint"),
    bind<&api::ProjectWizardService::start_ai_project_execution>("start_ai_project_execution"),
    bind<&api::ProjectWizardService::get_ai_project_job>("get_ai_project_job"),
    bind<&api::ProjectWizardService::cancel_ai_project_job>("cancel_ai_project_job"),
    bind<&api::ProjectWizardService::get_ai_project_history>("get_ai_project_history"),
    bind<&api::ProjectWizardService::delete_ai_project_history>("delete_ai_project_history"),
    bind<&api::ProjectWizardService::clear_ai_project_history>("clear_ai_project_history"),
    bind<&api::ProjectsService::rename_course>("rename_course"),
    bind<&api::ProjectsService::delete_course>("delete_course"),
    bind<&api::ResearchTasksService::create_research_task>("create_research_task"),
    bind<&api::ResearchTasksService::update_research_task>("update_research_task"),
    bind<&api::ResearchTasksService::delete_research_task>("delete_research_task"),
    bind<&api::ResearchTasksService::get_research_context>("get_research_context"),
    bind<&api::ResearchTasksService::add_research_evidence>("add_research_evidence"),
    bind<&api::ResearchTasksService::delete_research_evidence>("delete_research_evidence"),
    bind<&api::CourseFilesService::add_course_files>("add_course_files"),
    bind<&api::WebClipService::import_course_note_txt>("import_course_note_txt"),
    bind<&api::PapersService::add_paper_to_workspace>("add_paper_to_workspace"),
    bind<&api::CourseFilesService::delete_course_file>("delete_course_file"),
    bind<&api::CourseFilesService::unlink_course_file>("unlink_course_file"),
    bind<&api::CourseParsingService::parse_course_file>("parse_course_file"),
    bind<&api::CourseParsingService::classify_course_files>("classify_course_files"),
    bind<&api::CourseFilesService::create_folder>("create_folder"),
    bind<&api::CourseFilesService::rename_folder>("rename_folder"),
    bind<&api::CourseFilesService::delete_folder>("delete_folder"),
    bind<&api::CourseFilesService::move_file_to_folder>("move_file_to_folder"),
    bind<&api::PapersService::delete_course_paper>("delete_course_paper"),
    bind<&api::NotesService::add_course_note>("add_course_note"),
    bind<&api::NotesService::update_course_note>("update_course_note"),
    bind<&api::NotesService::update_note_tags>("update_note_tags"),
    bind<&api::NotesService::delete_course_note>("delete_course_note"),
    bind<&api::MindMapService::add_mind_map_node>("add_mind_map_node"),
    bind<&api::MindMapService::rename_mind_map_node>("rename_mind_map_node"),
    bind<&api::MindMapService::move_mind_map_node>("move_mind_map_node"),
    bind<&api::MindMapService::delete_mind_map_node>("delete_mind_map_node"),
    bind<&api::MindMapService::bootstrap_mind_map>("bootstrap_mind_map"),
    bind<&api::LearningAidsService::classify_course_knowledge>("classify_course_knowledge"),
    bind<&api::LearningAidsService::apply_course_classification>("apply_course_classification"),
    bind<&api::LearningAidsService::generate_detailed_mind_map>("generate_detailed_mind_map"),
    bind<&api::LearningAidsService::save_mind_map_image>("save_mind_map_image"),
    bind<&api::OverviewService::open_local_file>("open_local_file"),
    bind<&api::OverviewService::open_local_folder>("open_local_folder"),
    bind<&api::DataTransferService::export_all_data>("export_all_data"),
    bind<&api::DataTransferService::import_all_data>("import_all_data"),
    bind<&api::OverviewService::search_all>("search_all"),
    bind<&api::FulltextService::fetch_paper_fulltext>("fetch_paper_fulltext"),
    bind<&api::SearchService::cancel_search>("cancel_search"),
    bind<&api::FulltextService::check_oa_status>("check_oa_status"),
    bind<&api::FulltextService::open_paper_source>("open_paper_source"),
    bind<&api::FulltextService::pick_and_attach_paper_file>("pick_and_attach_paper_file"),
    bind<&api::PapersService::dismiss_paper_access_item>("dismiss_paper_access_item"),
    bind<&api::PapersService::clear_paper_access_queue>("clear_paper_access_queue"),
    bind<&api::FulltextService::open_reader_login>("open_reader_login"),
    bind<&api::FulltextService::close_reader_login>("close_reader_login"),
    bind<&api::DataTransferService::clear_all_data>("clear_all_data"),
    bind<&api::DiagnosticsService::get_app_info>("get_app_info"),
    bind<&api::DiagnosticsService::check_update>("check_update"),
    bind<&api::DiagnosticsService::export_diagnostics>("export_diagnostics"),
    bind<&api::FlashcardsService::add_flashcard>("add_flashcard"),
    bind<&api::FlashcardsService::delete_flashcard>("delete_flashcard"),
    bind<&api::FlashcardsService::review_flashcard>("review_flashcard"),
    bind<&api::FlashcardsService::generate_flashcards>("generate_flashcards"),
    bind<&api::TasksTermsService::add_task>("add_task"),
    bind<&api::TasksTermsService::toggle_task>("toggle_task"),
    bind<&api::TasksTermsService::delete_task>("delete_task"),
    bind<&api::TasksTermsService::add_term>("add_term"),
    bind<&api::TasksTermsService::delete_term>("delete_term"),
    bind<&api::ReadingListsService::set_reading_status>("set_reading_status"),
    bind<&api::SearchService::lookup_dois>("lookup_dois"),
    bind<&api::PaperAidsService::generate_literature_review>("generate_literature_review"),
    bind<&api::PaperAidsService::compare_papers>("compare_papers"),
    bind<&api::ResearchSessionsService::save_research_session>("save_research_session"),
    bind<&api::ResearchSessionsService::get_research_sessions>("get_research_sessions"),
    bind<&api::ResearchSessionsService::load_research_session>("load_research_session"),
    bind<&api::ResearchSessionsService::delete_research_session>("delete_research_session"),
    bind<&api::SearchService::get_paper_relations>("get_paper_relations"),
    bind<&api::ResearchSessionsService::save_research_alert>("save_research_alert"),
    bind<&api::ResearchSessionsService::get_research_alerts>("get_research_alerts"),
    bind<&api::ResearchSessionsService::delete_research_alert>("delete_research_alert"),
    bind<&api::OverviewService::import_sample_data>("import_sample_data"),
    bind<&api::OverviewService::open_data_folder>("open_data_folder"),
    bind<&api::OverviewService::export_weekly_report>("export_weekly_report"),
    bind<&api::OverviewService::toggle_fullscreen>("toggle_fullscreen"),
};
// find_method returns the first match, so a second row with the same name could never be reached;
// the build stops instead. Each member gets its own instantiation of invoke_member, so comparing
// the invoker pointers compares the members. Rows without an invoker are exempt from that second
// comparison, which lets several unfinished methods stand side by side, though their names must
// still differ. Three rows are compared as the pairs 0-1, 0-2 and 1-2.
static_assert(entries_are_distinct(EXPOSED_METHODS), "a method name is listed twice or a member bound twice");

// A method placed here is not found by a lookup in the exposed table, and that separation is what
// keeps it from the page. Moving a row up into EXPOSED_METHODS therefore publishes it. It stays an
// array even for a single row, so the same compile-time checks and the same span type serve both
// tables.
constexpr std::array INTERNAL_METHODS = {
    bind<&DesktopApi::get_projects>("get_projects"),
};
// With one row the inner loop has no partner to compare and the check passes; it starts to matter
// when a second row is added.
static_assert(entries_are_distinct(INTERNAL_METHODS), "a method name is listed twice or a member bound twice");

// Compares names only, unlike entries_are_distinct, so one member may be bound in both tables
// under different names. It takes spans because the two arrays have different sizes and so
// different types, and it is constexpr so that the static_assert below can run it. An empty table
// on either side gives true.
constexpr bool names_apart(std::span<const MethodEntry> a, std::span<const MethodEntry> b) {
  for (const MethodEntry& x : a) {
    for (const MethodEntry& y : b) {
      // string_view equality compares length and characters, so names that differ only in letter
      // case count as different, just as they do in find_method.
      if (x.name == y.name) return false;
    }
  }
  return true;
}
// entries_are_distinct sees one table at a time and cannot notice a name shared between the two.
// If "get_projects" were also listed as exposed, the same name would be open to the page and could
// mean different members depending on the table searched; the build fails instead.
static_assert(names_apart(EXPOSED_METHODS, INTERNAL_METHODS), "an internal method shares an exposed name");

}  // namespace

namespace method_binding {

// Builds the error but does not throw it: the Parameter conversions write "throw wrong_type(...)"
// themselves. convert_and_call catches it and turns its text into a failure answer, so this
// wording is what the caller gets to read. Position 2 with the expected word "整数" gives "第 2
// 个参数应为整数".
ValidationError wrong_type(size_t position, const char* expected) {
  // The position already counts from 1, because convert_and_call passes I + 1; adding one here
  // would name the wrong argument. The expected word is appended directly, so it has to read as
  // the end of the sentence.
  return ValidationError("第 " + std::to_string(position) + " 个参数应为" + expected);
}

}  // namespace method_binding

// The span views an array with static storage, so it and any entry pointer taken from it stay
// valid for the whole run, and nothing is copied.
std::span<const MethodEntry> exposed_methods() { return EXPOSED_METHODS; }

// Handed out apart from the exposed table, so a caller reaches these methods only by searching
// this span on purpose. Looking up "get_projects" in exposed_methods() gives null.
std::span<const MethodEntry> internal_methods() { return INTERNAL_METHODS; }

// Scans the table from the front and returns a pointer into it, which the caller does not own and
// which lives as long as the table's storage. A hit is not yet callable: a row made with
// not_provided has a null invoke, so that pointer must be checked before the call.
const MethodEntry* find_method(std::span<const MethodEntry> table, std::string_view name) {
  // The loop variable has to be a reference, since its address is returned; a copy would be gone
  // when the function ends.
  for (const MethodEntry& entry : table) {
    // The match is exact, including case: "Search" does not find "search".
    if (entry.name == name) return &entry;
  }
  // An unknown name has no default row, so the caller must handle null.
  return nullptr;
}

}  // namespace mirandel::shell
