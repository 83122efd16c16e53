#pragma once
// The AI service child this program started, as every AI operation sees it. Start-up records
// the child here; an operation that runs while the child is still coming up waits for it
// before making its request.
#include <memory>

#include "ai/backend_client.h"

namespace mirandel::ai {

inline constexpr double OWNED_BACKEND_WAIT_SECONDS = 15.0;

class OwnedBackend {
 public:
  virtual ~OwnedBackend() = default;
  virtual bool has_exited() = 0;
  // Asks the child to end, and ends it by force when it does not.
  virtual void stop() = 0;
};

// The owned child, or null; each caller reads it once and works on that handle.
std::shared_ptr<OwnedBackend> owned_backend();
void set_owned_backend(std::shared_ptr<OwnedBackend> backend);
// Clears the record when it still holds `backend`.
void clear_owned_backend(const std::shared_ptr<OwnedBackend>& backend);

// Returns at once without an owned child or when it has exited; otherwise waits until
// `client` reports healthy, the child exits or `max_seconds` have passed. Every AI operation
// calls it first; what the operation then meets is reported by the client.
void wait_for_owned_backend(const BackendClient& client, double max_seconds = OWNED_BACKEND_WAIT_SECONDS);

}  // namespace mirandel::ai
