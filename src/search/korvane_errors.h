#pragma once
// Failures of the Korvane portal provider. Each carries the message shown to the user; the
// search answers tell the kinds apart, the more specific ones first.
#include "core/errors.h"

namespace mirandel::search {

// The portal site could not be used.
class KorvaneError : public Error {
 public:
  using Error::Error;
};

// No portal address is set (korvane_url is empty): nothing is wrong but a setting to fill in.
class PortalNotSetUp : public KorvaneError {
 public:
  using KorvaneError::KorvaneError;
};

// The site did not finish an action before the deadline.
class SearchTimeout : public KorvaneError {
 public:
  using KorvaneError::KorvaneError;
};

// The site sent the window to its sign-in flow.
class LoginRequired : public KorvaneError {
 public:
  using KorvaneError::KorvaneError;
};

// The window is offline or cannot reach the site.
class NetworkUnavailable : public KorvaneError {
 public:
  using KorvaneError::KorvaneError;
};

// Expected controls or result fields were not found on the page.
class SiteLayoutChanged : public KorvaneError {
 public:
  using KorvaneError::KorvaneError;
};

}  // namespace mirandel::search
