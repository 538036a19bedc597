"""The refusal of options a browser refuses: `OptionsError`, naming the
member at fault, what arrived, and the DOMException the browser rejects with."""

from __future__ import annotations

import reprlib


class OptionsError(ValueError):
    """Options a browser refuses. `dom_exception` is the name of the error
    the browser rejects with, `member` the member at fault ("" for the
    options as a whole)."""

    def __init__(self, message: str, dom_exception: str, member: str = "") -> None:
        super().__init__(message)
        self.dom_exception = dom_exception
        self.member = member

    def __reduce__(self) -> tuple[type[OptionsError], tuple[str, str, str]]:
        return type(self), (str(self), self.dom_exception, self.member)


def refused(member: str, problem: str, dom_exception: str, value: object) -> OptionsError:
    return OptionsError(f"options: {member} {problem}, as a browser refuses it ({dom_exception}): {short(value)}",
                        dom_exception, member)


_REPR = reprlib.Repr(maxlevel=3, maxdict=6, maxlist=6, maxstring=80, maxother=80)


def short(value: object) -> str:
    """What arrived, in a line: an app's error body, a wrong value."""
    try:
        return _REPR.repr(value)
    except Exception:  # a value whose own repr fails still gets named
        return f"<{type(value).__name__}>"
