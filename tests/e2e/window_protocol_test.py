"""The window protocol as the Python tests read it from src/desktop/window_protocol.h:
every line is understood, and the names that other programs already rely on keep their
values (the installer of an older version posts these to a running agent)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import window_protocol  # noqa: E402
from window_protocol import PROTOCOL, parse  # noqa: E402


class WindowProtocol(unittest.TestCase):
    def test_the_values_peers_rely_on(self):
        for name, value in [("kTrayClass", "VelmirAgentTray"), ("kMainClass", "VelmirAgentMain"),
                            ("kNoticeClass", "VelmirNotice"), ("kPresenceClass", "VelmirPresence"),
                            ("kTrayQuit", 0x8004), ("kTraySecondStart", 0x8002), ("kQuit", 0x8004),
                            ("kHookHealth", 0x8009), ("kComposerTextMessage", 0x8003),
                            ("kChoiceDoneMessage", 0x8010), ("kComposerReadingMessage", 0x8011),
                            ("kNoticeShowMessage", 0x8001)]:
            with self.subTest(name=name):
                self.assertEqual(getattr(PROTOCOL, name), value)

    def test_every_declaration_of_the_header_is_read(self):
        with open(window_protocol.HEADER, encoding="utf-8") as f:
            declared = sum(1 for line in f if line.strip().startswith("inline constexpr"))
        self.assertEqual(len(dict(PROTOCOL.items())), declared)

    def test_lines_it_does_not_know_are_refused(self):
        cases = [
            ("inline constexpr UINT kA = WM_USER + 1;", "not a protocol line"),
            ("inline constexpr wchar_t kB[] = L\"a\" L\"b\";", "not a protocol line"),
            ("inline constexpr UINT kA = 1;\ninline constexpr UINT kA = 2;", "declared twice"),
        ]
        for text, error in cases:
            with self.subTest(text=text):
                with self.assertRaisesRegex(ValueError, error):
                    parse(text, "h")
        self.assertEqual(parse("  inline constexpr UINT kA = 0x10;  // note\n").kA, 16)


if __name__ == "__main__":
    unittest.main()
