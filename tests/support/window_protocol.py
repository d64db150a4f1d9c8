"""The agent's window protocol as src/desktop/window_protocol.h declares it: class names
and private message numbers, read from the header so that no test types them again.

    from window_protocol import PROTOCOL
    post_to_class(d, standin, PROTOCOL.kTrayClass, PROTOCOL.kTrayQuit)

Each declaration there is one line, `inline constexpr UINT kName = WM_APP + n;` (or a
plain number) or `inline constexpr wchar_t kName[] = L"...";`; any other `inline constexpr`
line is an error here, so the header cannot drift from what this reads.
"""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = os.path.join(ROOT, "src", "desktop", "window_protocol.h")

WM_APP = 0x8000

_NUMBER = re.compile(r"^inline constexpr UINT (k\w+) = (?:(WM_APP) \+ )?(0x[0-9A-Fa-f]+|\d+);")
_NAME = re.compile(r'^inline constexpr wchar_t (k\w+)\[\] = L"([^"\\]*)";')


class Protocol:
    """The header's names as attributes: numbers as ints, class names as str."""

    def __init__(self, values):
        self._values = dict(values)
        for name, value in self._values.items():
            setattr(self, name, value)

    def items(self):
        return self._values.items()


def parse(text, where=HEADER):
    values = {}
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line.startswith("inline constexpr"):
            continue
        m = _NUMBER.match(line)
        if m:
            value = int(m.group(3), 0) + (WM_APP if m.group(2) else 0)
        else:
            m = _NAME.match(line)
            if not m:
                raise ValueError("%s:%d: not a protocol line this reader knows: %s" % (where, number, line))
            value = m.group(2)
        if m.group(1) in values:
            raise ValueError("%s:%d: %s declared twice" % (where, number, m.group(1)))
        values[m.group(1)] = value
    return Protocol(values)


def read(path=HEADER):
    with open(path, encoding="utf-8") as f:
        return parse(f.read(), path)


PROTOCOL = read()
