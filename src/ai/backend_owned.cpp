/*
 * Keeps one process-wide record of the running child behind a mutex and lets callers wait until it
 * answers. Readers copy the shared_ptr out under the lock and use the child without it, so a long
 * wait does not block set or clear, and the handle stays valid if the record changes meanwhile.
 */
#include "ai/backend_owned.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace mirandel::ai {

namespace {

constexpr auto PROBE_PAUSE = std::chrono::milliseconds(250);

struct Slot {
  std::mutex mutex;
  std::shared_ptr<OwnedBackend> backend;
};

// Never destroyed: the close handler or an exit handler may stop the child while the
// process is already tearing down its statics.
Slot& slot() {
  static Slot* instance = new Slot();
  return *instance;
}

}  // namespace

std::shared_ptr<OwnedBackend> owned_backend() {
  std::lock_guard<std::mutex> lock(slot().mutex);
  return slot().backend;
}

void set_owned_backend(std::shared_ptr<OwnedBackend> backend) {
  std::lock_guard<std::mutex> lock(slot().mutex);
  slot().backend = std::move(backend);
}

void clear_owned_backend(const std::shared_ptr<OwnedBackend>& backend) {
  std::lock_guard<std::mutex> lock(slot().mutex);
  if (slot().backend == backend) slot().backend.reset();
}

void wait_for_owned_backend(const BackendClient& client, double max_seconds) {
  std::shared_ptr<OwnedBackend> backend = owned_backend();
  if (!backend || backend->has_exited()) return;
  // Capped at a day, since converting a huge number of seconds would overflow the clock's tick
  // count.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         std::chrono::duration<double>(std::min(max_seconds, 86400.0)));
  // The deadline is looked at between probes, so the wait can overrun by one probe and one pause.
  while (std::chrono::steady_clock::now() < deadline) {
    if (client.is_healthy(HEALTH_TIMEOUT_SECONDS) || backend->has_exited()) return;
    std::this_thread::sleep_for(PROBE_PAUSE);
  }
}

}  // namespace mirandel::ai
