"use strict";
// The app information as the desktop program answers it; the test reads it from the call trace.
(async () => {
  await window.mirandel.api.get_app_info();
})();
