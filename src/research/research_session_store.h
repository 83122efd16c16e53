#pragma once
// Stand-in for the research session store until research sessions are built.
namespace mirandel::research {

class ResearchSessionStore {
 public:
  explicit ResearchSessionStore(int limit = 30) : limit_(limit) {}
  int limit() const { return limit_; }

 private:
  int limit_;
};

}  // namespace mirandel::research
