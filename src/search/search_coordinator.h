#pragma once
// Stand-in for the paper-search coordinator until the providers exist: it holds nothing and
// the search methods that need it answer that they are not available yet.
namespace mirandel::search {

class SearchCoordinator {};

}  // namespace mirandel::search
