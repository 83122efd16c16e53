#pragma once
// Stand-in for the AI project run history until the project wizard is built.
namespace mirandel::ai {

class AIProjectHistoryStore {
 public:
  explicit AIProjectHistoryStore(int limit = 30) : limit_(limit) {}
  int limit() const { return limit_; }

 private:
  int limit_;
};

}  // namespace mirandel::ai
