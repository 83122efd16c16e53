// Every way a service can fail becomes the provider's own "unavailable" message, a fault of
// the program does not, and an empty keyword is refused before any request.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "fakes/fake_web_service.h"
#include "search/arxiv_adapter.h"
#include "search/crossref_adapter.h"
#include "search/openalex_adapter.h"
#include "search/pubmed_adapter.h"
#include "search/semantic_scholar_adapter.h"

namespace mirandel::search {
namespace {

using testing::CannedAnswer;
using testing::FakeWebService;

// In seconds. Far below the 30 seconds of the silent answer, so the time-out ends that case and
// the test run stays short.
constexpr double SHORT_TIMEOUT = 0.3;

// What differs between the providers, so that each test can loop over all of them. The adapters'
// constructors take different arguments, and make hides that behind one signature.
struct ProviderKind {
  const char* name;
  const char* path;  // the first request the provider makes
  const char* message;
  // Chooses the syntax of the prepared bodies, so that a cut-off body is broken in the language
  // the provider really parses.
  bool xml;
  std::function<std::shared_ptr<SearchProvider>(const std::string& base_url, std::shared_ptr<http::HttpClient> client)>
      make;
};

// Built on the first call and kept for the whole run, so the returned reference stays valid.
const std::vector<ProviderKind>& provider_kinds() {
  static const std::vector<ProviderKind> kinds = {
      {"crossref", "/works", "Crossref 暂时无法连接", false,
       [](const std::string& base, std::shared_ptr<http::HttpClient> client) {
         return std::make_shared<CrossrefAdapter>(SHORT_TIMEOUT, base, std::move(client));
       }},
      {"openalex", "/works", "OpenAlex 暂时无法连接", false,
       [](const std::string& base, std::shared_ptr<http::HttpClient> client) {
         return std::make_shared<OpenAlexAdapter>(SHORT_TIMEOUT, base, "", std::move(client));
       }},
      {"arxiv", "/api/query", "arXiv 暂时无法连接", true,
       [](const std::string& base, std::shared_ptr<http::HttpClient> client) {
         return std::make_shared<ArxivAdapter>(SHORT_TIMEOUT, base, std::move(client));
       }},
      {"pubmed", "/entrez/eutils/esearch.fcgi", "PubMed 暂时无法连接", false,
       [](const std::string& base, std::shared_ptr<http::HttpClient> client) {
         return std::make_shared<PubMedAdapter>(SHORT_TIMEOUT, base, "https://pubmed.example.org", std::move(client));
       }},
      {"semanticscholar", "/graph/v1/paper/search", "Semantic Scholar 暂时无法连接", false,
       [](const std::string& base, std::shared_ptr<http::HttpClient> client) {
         return std::make_shared<SemanticScholarAdapter>(SHORT_TIMEOUT, base, std::move(client));
       }},
  };
  return kinds;
}

struct Failure {
  const char* name;
  CannedAnswer answer;
};

// Lists the failures for one body format. The status errors, the redirect and the endless body are
// the same for both, while the late and the malformed answer follow the format.
std::vector<Failure> failures(bool xml) {
  auto canned = [](int status, std::string body, double delay = 0.0) {
    CannedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.delay_seconds = delay;
    return answer;
  };
  // A block of blanks that is sent over and over. Blanks are allowed before a JSON value, so no
  // early syntax error is certain to end the reading; the client has to stop by itself.
  CannedAnswer endless = canned(200, std::string(1024 * 1024, ' '));
  endless.content_type = "application/octet-stream";  // sent as it is, not compressed piece by piece
  endless.endless = true;
  std::vector<Failure> list = {
      {"server error", canned(500, "{}")},
      {"rate limited", canned(429, R"({"message":"Too Many Requests"})")},
      {"not found", canned(404, "")},
      {"silent past the time-out", canned(200, xml ? "<feed/>" : "{}", 30.0)},
      {"malformed body", canned(200, xml ? "<feed><entry><title>cut off" : R"({"message": {"items": [)")},
      {"empty body", canned(200, "")},
      {"endless body", endless},
      {"redirect to another local service", canned(302, "")},
  };
  // Relies on the redirect being the last row at this point, so the next line, which may add
  // another row, has to stay after it.
  list.back().answer.headers = {{"Location", "http://localhost:1/elsewhere"}};
  // 0xC3 opens a two-byte UTF-8 character, but 0x28 cannot continue one. The braces and quotes are
  // intact, so the encoding is the only thing wrong with this body.
  if (!xml) list.push_back({"not UTF-8", canned(200, "{\"x\": \"\xC3\x28\"}")});
  return list;
}

// Runs each provider against each failure. Only ProviderUnavailable is caught: any other exception
// leaves the test body, and GoogleTest reports it as a failure.
TEST(ProviderFailures, EveryFailureBecomesTheProvidersMessage) {
  for (const ProviderKind& kind : provider_kinds()) {
    for (const Failure& failure : failures(kind.xml)) {
      // A new service for each pair, so an answer still being delayed or sent without end cannot
      // disturb the next case.
      FakeWebService service;
      service.answer(kind.path, failure.answer);
      auto provider = kind.make(service.base_url(), http::default_http_client());
      try {
        provider->search("deep learning", 10, "relevance");
        ADD_FAILURE() << kind.name << " / " << failure.name << ": no failure";
      } catch (const ProviderUnavailable& error) {
        EXPECT_STREQ(error.what(), kind.message) << kind.name << " / " << failure.name;
      }
    }
  }
}

TEST(ProviderFailures, UnreachableServiceIsUnavailable) {
  std::string base;
  {
    // The service lives only inside these braces. Its address was real a moment ago, but nothing
    // listens there once it is destroyed, so the connection itself fails.
    FakeWebService closed;
    base = closed.base_url();
  }
  for (const ProviderKind& kind : provider_kinds()) {
    EXPECT_THROW(kind.make(base, http::default_http_client())->search("x", 10, "relevance"), ProviderUnavailable)
        << kind.name;
  }
}

// A client whose reading of the answer is broken: a fault of the program, not of the service.
class BrokenClient : public http::HttpClient {
 public:
  // Both methods throw, so the fault shows whichever way an adapter reads its answer.
  http::Response send(const http::Request&) override { throw std::logic_error("answer reader broken"); }
  void stream_lines(const http::Request&, const std::function<bool(std::string_view)>&) override {
    throw std::logic_error("answer reader broken");
  }
};

// An adapter may translate only failures of the exchange or of the answer. If it caught every
// std::exception, the std::logic_error would come out as ProviderUnavailable and hide a bug behind
// a message about the service.
TEST(ProviderFailures, AFaultOfTheProgramIsNotReportedAsUnavailable) {
  FakeWebService service;
  for (const ProviderKind& kind : provider_kinds()) {
    EXPECT_THROW(kind.make(service.base_url(), std::make_shared<BrokenClient>())->search("x", 10, "relevance"),
                 std::logic_error)
        << kind.name;
  }
}

TEST(ProviderFailures, EmptyKeywordIsRefusedBeforeAnyRequest) {
  // One service for all providers, without any prepared answer: the check after the loop then
  // covers every one of them at once.
  FakeWebService service;
  for (const ProviderKind& kind : provider_kinds()) {
    // Caught by hand to compare the message. It is the same for every provider, unlike the
    // "unavailable" messages, since the fault lies in the input and not in a service.
    try {
      kind.make(service.base_url(), http::default_http_client())->search(" \t\n ", 10, "relevance");
      ADD_FAILURE() << kind.name;
    } catch (const ValidationError& error) {
      EXPECT_STREQ(error.what(), "请输入检索关键词") << kind.name;
    }
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace mirandel::search
