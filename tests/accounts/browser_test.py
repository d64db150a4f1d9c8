"""`velmir-agent --sign-in` through a real browser: headless Chromium, started by an opener
placed first on PATH, signs in on the dev server's console and is sent back to the agent's
loopback page.

Usage: browser_test.py [--wine] --agent AGENT (under Wine, ShellExecuteW reaches the
opener through winebrowser)
"""

import argparse
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from chromium import Browser  # noqa: E402
from devserver import DevServer  # noqa: E402
from programs import Programs  # noqa: E402

EMAIL, PASSWORD = "ada@example.test", "s3cret pass"
ARGS = None

# What the page shows, read from its DOM.
PAGE_STATE = ("JSON.stringify({title: document.title, href: location.href,"
              " heading: (document.getElementById('heading') || {}).textContent,"
              " text: (document.getElementById('text') || {}).textContent})")


class BrowserSignIn(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="velmir-browser-")
        self.programs = Programs(wine=ARGS.wine)
        self.browser = Browser(self.tmp.name)
        self.data = os.path.join(self.tmp.name, "data")
        self.agent = None

    def tearDown(self):
        if self.agent is not None and self.agent.poll() is None:
            self.agent.kill()
            self.agent.communicate()
        self.browser.close()
        self.programs.close()
        self.tmp.cleanup()

    def start_agent(self, ds):
        env = self.programs.env(ds.env(), data_dir=self.data)
        env["PATH"] = self.browser.opener_dir + os.pathsep + env.get("PATH", "")
        self.agent = self.programs.start(ARGS.agent, ["--sign-in"], env)

    def page_state(self, page, heading_js_condition):
        page.wait("the page to settle", "(function(){var h=document.getElementById('heading');"
                  " return !!h && (%s);})()" % heading_js_condition)
        return json.loads(page.evaluate(PAGE_STATE))

    def sign_in_on_console(self, ds):
        page = self.browser.page(ds.base + "/auth/agent")
        console_url = self.browser.opened()[0]
        page.wait("the console form", "document.readyState === 'complete' && !!document.getElementById('email')")
        return page, console_url

    def submit(self, page):
        page.evaluate("document.getElementById('email').value = %s;"
                      "document.getElementById('password').value = %s;"
                      "document.getElementById('signin').submit(); true"
                      % (json.dumps(EMAIL), json.dumps(PASSWORD)))

    def test_signs_in_and_stores_the_session(self):
        with DevServer(users={EMAIL: PASSWORD}) as ds:
            self.start_agent(ds)
            page, console_url = self.sign_in_on_console(ds)
            self.assertTrue(console_url.startswith(ds.base + "/auth/agent?port="), console_url)
            loopback = "http://127.0.0.1:%s/callback" % console_url.split("port=")[1].split("&")[0]

            # The page without a fragment has nothing to do, and the sign-in goes on.
            page.navigate(loopback)
            shown = self.page_state(page, "h.textContent === 'Nothing to do here'")
            self.assertEqual((shown["title"], shown["text"]), ("Velmir", "Start signing in from the Velmir app."))
            page.navigate(console_url)
            page.wait("the console form again", "document.readyState === 'complete' && !!document.getElementById('email')")

            self.submit(page)
            shown = self.page_state(page, "h.textContent === \"You're signed in\" || h.textContent === \"That didn't work\"")
            self.assertEqual(shown, {"title": "Velmir", "href": loopback, "heading": "You're signed in",
                                     "text": "Velmir is connected as %s. You can close this tab." % EMAIL})
            page.close()

            out, err = self.agent.communicate(timeout=60)
            self.assertEqual((self.agent.returncode, err), (0, ""))
            self.assertEqual(out, "opening the browser to sign in\u2026\nsigned in as %s\n" % EMAIL)
            self.assertTrue(os.path.isfile(os.path.join(self.data, "session.bin")))
            with open(os.path.join(self.data, "config.json")) as f:
                self.assertEqual(json.load(f)["supabase_url"], ds.base)
            self.assertEqual([e["status"] for e in ds.log("/auth/v1/verify")], [200])

    def test_a_refused_token_check_ends_the_sign_in(self):
        with DevServer(users={EMAIL: PASSWORD}) as ds:
            ds.mode("/auth/v1/verify", "status", status=400)
            self.start_agent(ds)
            page, _ = self.sign_in_on_console(ds)
            self.submit(page)
            shown = self.page_state(page, "h.textContent === \"That didn't work\" || h.textContent === \"You're signed in\"")
            self.assertEqual((shown["heading"], shown["text"]),
                             ("That didn't work", "Start signing in again from the Velmir app."))
            page.close()

            out, err = self.agent.communicate(timeout=60)
            self.assertEqual((self.agent.returncode, out, err),
                             (1, "opening the browser to sign in\u2026\n", "sign-in failed: http status: 400\n"))
            self.assertFalse(os.path.exists(os.path.join(self.data, "session.bin")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--agent", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
