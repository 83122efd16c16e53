/*
 * Resolves a setting by name through a fixed table and three sources. The key is first checked
 * against the table; then the environment, settings.json in the given folder and the table's
 * default are tried in that order, and the first that has a value wins. Results are not cached, so
 * a change takes effect at the next call.
 */
#include "core/settings.h"

#include <cstdlib>
#include <stdexcept>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"

namespace mirandel {

const std::vector<SettingInfo>& setting_keys() {
  // Built once on first use and kept until exit, so references into it, such as the one find_key
  // returns, stay valid.
  static const std::vector<SettingInfo> keys = {
      {"backend_url", "http://127.0.0.1:8010", "base URL of the local AI service"},
      {"crossref_url", "https://api.crossref.org", "Crossref REST API"},
      {"openalex_url", "https://api.openalex.org", "OpenAlex API"},
      {"arxiv_url", "https://export.arxiv.org", "arXiv API"},
      {"pubmed_url", "https://eutils.ncbi.nlm.nih.gov", "NCBI E-utilities"},
      {"semanticscholar_url", "https://api.semanticscholar.org", "Semantic Scholar Graph and recommendations APIs"},
      {"pubmed_site_url", "https://pubmed.ncbi.nlm.nih.gov", "PubMed web site (article pages)"},
      {"doi_url", "https://doi.org", "DOI resolver (its dx. alias is accepted as well)"},
      {"contact_email", "", "contact e-mail address sent to scholarly services (not sent when empty)"},
      {"korvane_url", "",
       "Korvane portal base address with its scheme (https; http only on loopback); empty turns the portal search off"},
      {"korvane_login_host", "",
       "host of the portal's sign-in provider; empty: only the portal's own sign-in pages count"},
      {"unpaywall_url", "https://api.unpaywall.org", "Unpaywall API"},
      {"unpaywall_email", "", "contact e-mail address sent to Unpaywall"},
      {"github_api_url", "https://api.github.com", "GitHub releases API for the update check"},
      {"update_repo", "", "update repository (owner/name); empty turns the update check off"},
      {"github_url", "https://github.com", "GitHub web site, where the update check's releases page is"},
      {"browser_home_url", "https://www.baidu.com/", "home page of the in-app browser"},
      {"test_loopback_origins", "",
       "comma-separated http://127.0.0.1:PORT origins that the public-only address checks accept, for tests; "
       "empty refuses every loopback and private address"},
  };
  return keys;
}

namespace {

const SettingInfo& find_key(const std::string& key) {
  for (const auto& info : setting_keys()) {
    if (key == info.key) return info;
  }
  throw std::out_of_range("unknown setting: " + key);
}

}  // namespace

std::string setting(const std::string& key, const std::filesystem::path& data_dir) {
  // Comes first so that an unknown key throws even when a matching environment variable or file
  // entry exists.
  const SettingInfo& info = find_key(key);
  std::string env_name = "MIRANDEL_";
  // Only a to z change, whatever the locale: crossref_url gives MIRANDEL_CROSSREF_URL.
  for (char c : key) env_name.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  // A variable set to an empty string still wins, which allows a value from the file to be
  // blanked.
  if (const char* value = std::getenv(env_name.c_str())) return value;
  if (auto content = read_file(data_dir / "settings.json")) {
    std::optional<Json> doc = parse_json_bounded(*content);
    // A missing key, a value that is not a string or a document that is not an object falls
    // through to the default without an error.
    if (doc && doc->is_object() && doc->contains(key) && (*doc)[key].is_string()) return (*doc)[key].get<std::string>();
  }
  return info.default_value;
}

std::string setting(const std::string& key) { return setting(key, data_directory()); }

}  // namespace mirandel
