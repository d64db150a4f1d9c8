#include "accounts/signin.h"

namespace velmir::accounts {

// Served at /callback. The console sends the browser here with state and token_hash in the
// fragment, which never reaches a server log; the script hands them to /complete.
std::string_view sign_in_page() {
  static constexpr std::string_view kPage = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velmir</title>
<style>
  :root { color-scheme: light dark; }
  body { margin: 0; font-family: "Segoe UI", system-ui, -apple-system, sans-serif; font-size: 16px;
         background: #f7f7f8; color: #1c1d21; }
  main { max-width: 26rem; margin: 18vh auto 0; padding: 0 1.5rem; text-align: center; }
  h1 { font-size: 1.4rem; font-weight: 600; margin: 0 0 .75rem; }
  p { margin: 0; line-height: 1.5; color: #4a4d55; }
  @media (prefers-color-scheme: dark) {
    body { background: #1b1c1f; color: #eceef2; }
    p { color: #b3b7c0; }
  }
</style>
</head>
<body>
<main>
  <h1 id="heading">Signing in to Velmir…</h1>
  <p id="text">One moment.</p>
</main>
<script>
(function () {
  var heading = document.getElementById("heading");
  var text = document.getElementById("text");
  function show(h, t) { heading.textContent = h; text.textContent = t; }
  function failed() { show("That didn't work", "Start signing in again from the Velmir app."); }

  var params = new URLSearchParams(window.location.hash.slice(1));
  var state = params.get("state");
  var tokenHash = params.get("token_hash");
  // Keep the one-time values out of the browser history.
  history.replaceState(null, "", "/callback");
  show("Signing in to Velmir…", "One moment.");
  if (state === null || tokenHash === null) {
    show("Nothing to do here", "Start signing in from the Velmir app.");
    return;
  }
  fetch("/complete", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ state: state, token_hash: tokenHash })
  }).then(function (response) {
    return response.json().then(function (body) {
      if (response.ok && body && body.ok === true) {
        var who = typeof body.email === "string" && body.email !== "" ? " as " + body.email : "";
        show("You're signed in", "Velmir is connected" + who + ". You can close this tab.");
      } else {
        failed();
      }
    });
  }).catch(failed);
})();
</script>
</body>
</html>
)html";
  return kPage;
}

}  // namespace velmir::accounts
