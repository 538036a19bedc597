"""WebIDL's conversions of a JavaScript value, for the values JSON gives a
page: what a browser's binding does with `5` where a DOMString is declared,
with `"-7"` where a `long` is, with `"yes"` where a `boolean` is.

Python stands in for JavaScript as `json.loads` maps it: None is null, a
dict an object, a list (or tuple) an array, int and float numbers. A missing
key is `undefined`, which the callers handle before converting. Conveniences
of this kit, no JavaScript value: an `enum.Enum` is its value (fido2's
enums), bytes stand for the bytes of a Base64URLString."""

from __future__ import annotations

import decimal
import enum
import math
import re
from collections.abc import Mapping
from typing import Any

# ASCII digits only: StringToNumber knows no other ("-\u0667" is NaN), where Python's \d and float() take any.
_NUMBER_LITERAL = re.compile(r"[+-]?(?:Infinity|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)", re.ASCII)
_RADIX_LITERAL = re.compile(r"0([xXoObB])([0-9a-fA-F]+)")
_RADIXES = {"x": 16, "o": 8, "b": 2}
# ECMAScript's WhiteSpace and LineTerminator, which StringToNumber trims.
_JS_SPACE = "\t\n\v\f\r \u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a" \
            "\u2028\u2029\u202f\u205f\u3000\ufeff"


class NotAJsonValue(TypeError):
    """A Python value JSON never gives (a set, an object of a class)."""


def plain(value: Any) -> Any:
    """The JSON value behind a Python convenience: an enum's value."""
    return value.value if isinstance(value, enum.Enum) else value


def is_object(value: Any) -> bool:
    """ECMAScript's Type(V) is Object: arrays are objects too."""
    return isinstance(value, (Mapping, list, tuple))


def to_string(value: Any) -> str:
    """ECMAScript's ToString, then DOMString's code units as a browser hands
    them on: a lone surrogate becomes U+FFFD, as Chromium's UTF-8 conversion
    makes it before the request leaves the page."""
    return _well_formed(_to_string(plain(value)))


def _to_string(value: Any) -> str:
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return number_to_string(_number(value))
    if isinstance(value, str):
        return value
    if isinstance(value, (list, tuple)):  # Array.prototype.join(",")
        return ",".join("" if item is None else _to_string(plain(item)) for item in value)
    if isinstance(value, Mapping):
        return "[object Object]"
    raise NotAJsonValue(type(value).__name__)


def _well_formed(text: str) -> str:
    try:
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:  # pairs join as UTF-16 joins them; lone halves are replaced
        return text.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


def number_to_string(number: float) -> str:
    """ECMAScript's Number::toString (radix 10)."""
    if math.isnan(number):
        return "NaN"
    if number == 0:
        return "0"
    if math.isinf(number):
        return "Infinity" if number > 0 else "-Infinity"
    if number < 0:
        return "-" + number_to_string(-number)
    # repr is the shortest decimal that reads back as the same double, as ECMAScript's digits are.
    _, places, exponent = decimal.Decimal(repr(number)).normalize().as_tuple()
    digits = "".join(map(str, places))
    point = int(exponent) + len(digits)
    k, n = len(digits), point
    if k <= n <= 21:
        return digits + "0" * (n - k)
    if 0 < n <= 21:
        return f"{digits[:n]}.{digits[n:]}"
    if -6 < n <= 0:
        return "0." + "0" * -n + digits
    sign = "+" if n - 1 >= 0 else "-"
    head = digits if k == 1 else f"{digits[0]}.{digits[1:]}"
    return f"{head}e{sign}{abs(n - 1)}"


def _number(value: int | float) -> float:
    try:
        return float(value)
    except OverflowError:  # an integer literal beyond a double: JSON.parse makes it Infinity
        return math.inf if value > 0 else -math.inf


def to_number(value: Any) -> float:
    """ECMAScript's ToNumber of a JSON value (an array by way of its string)."""
    value = plain(value)
    if value is None:
        return 0.0
    if isinstance(value, bool):
        return 1.0 if value else 0.0
    if isinstance(value, (int, float)):
        return _number(value)
    if isinstance(value, str):
        return _string_to_number(value)
    if isinstance(value, (list, tuple)):
        return _string_to_number(_to_string(value))
    if isinstance(value, Mapping):
        return math.nan
    raise NotAJsonValue(type(value).__name__)


def _string_to_number(text: str) -> float:
    text = text.strip(_JS_SPACE)
    if not text:
        return 0.0
    if radix := _RADIX_LITERAL.fullmatch(text):
        try:
            return float(int(radix.group(2), _RADIXES[radix.group(1).lower()]))
        except ValueError:
            return math.nan
    if _NUMBER_LITERAL.fullmatch(text):
        return float(text.replace("Infinity", "inf"))
    return math.nan


def to_integer(value: Any, *, signed: bool) -> int:
    """WebIDL's ConvertToInt for `long` / `unsigned long`, without
    [EnforceRange] or [Clamp]: truncated, then taken modulo 2^32."""
    number = to_number(value)
    if math.isnan(number) or math.isinf(number):
        return 0
    integer = int(number) % (1 << 32)
    return integer - (1 << 32) if signed and integer >= 1 << 31 else integer


def to_boolean(value: Any) -> bool:
    """ECMAScript's ToBoolean."""
    value = plain(value)
    if value is None:
        return False
    if isinstance(value, (bool, str)):
        return bool(value)
    if isinstance(value, (int, float)):
        return not (value == 0 or math.isnan(value))
    if is_object(value):
        return True
    raise NotAJsonValue(type(value).__name__)
