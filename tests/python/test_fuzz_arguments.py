"""Random arguments of every kind, in every arrangement, for every function.

Whatever arrives, a call returns its dictionary or raises one of: TypeError
(the arguments do not match), ValueError for an rp_id holding a zero byte, the
ceremony's RuntimeError with its exact text, or an exception the argument
object raises itself (its length, iteration or items). Nothing else, no crash, and no platform record left behind."""

import re
from decimal import Decimal
from fractions import Fraction

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from hosts import ON_WINDOWS

FUNCTIONS = {
    "get_version": (),
    "make_credential": ("rp_id", "user_name", "hint"),
    "get_assertion": ("rp_id", "credential_id", "challenge", "hint"),
    "get_platform_status": (),
}
CEREMONY_ERROR = {
    "make_credential": re.compile(r"WebAuthNAuthenticatorMakeCredential failed with HRESULT: -[1-9][0-9]*"),
    "get_assertion": re.compile(r"WebAuthNAuthenticatorGetAssertion failed with HRESULT: -[1-9][0-9]*"),
}
RESULT_KEYS = {
    "get_version": None,
    "make_credential": ["credential_id", "authenticator_data", "transport", "aaguid"],
    "get_assertion": ["signature", "authenticator_data"],
    "get_platform_status": [
        "api_version", "platform_available", "ngc_ready", "ngc_error_flags", "ngc_errors",
        "bluetooth_available", "network_available", "ngc_container",
    ],
}


class OwnError(Exception):
    """Raised only by the argument objects below, never by the module."""


class RaisingLen(list):
    def __len__(self):
        raise OwnError("__len__")


class RaisingIterSet(set):
    def __iter__(self):
        raise OwnError("__iter__")


class RaisingIndex:
    def __index__(self):
        raise OwnError("__index__")


class RaisingInt:
    def __int__(self):
        raise OwnError("__int__")


class RaisingRepr:
    def __repr__(self):
        raise OwnError("__repr__")


class RaisingEverything(list):
    def __len__(self):
        raise OwnError("__len__")

    def __iter__(self):
        raise OwnError("__iter__")

    def __repr__(self):
        raise OwnError("__repr__")


def raising_generator(items):
    yield from items
    raise OwnError("generator")


# Lengths that cannot be reserved or even reported; nothing is materialised.
# The conversion asks for the length first: range(10**19) cannot give it
# (OverflowError); range(10**12) gives it and the reservation fails
# (MemoryError) before any item is read.
HUGE_RANGES = [range(10**12), range(2**62), range(10**19), range(-(10**19), 0)]
HUGE_LENGTH_ERRORS = (OverflowError, MemoryError)


def under_address_sanitizer():
    if ON_WINDOWS:
        return False  # no sanitized build there
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


# Under AddressSanitizer a failed allocation ends the process instead of
# throwing, so the random arguments there draw only the lengths that cannot
# even be reported.
def length_unreportable(huge):
    try:
        len(huge)
    except OverflowError:
        return True
    return False


DRAWN_HUGE_RANGES = [r for r in HUGE_RANGES if length_unreportable(r)] if under_address_sanitizer() else HUGE_RANGES

surrogate = st.integers(0xD800, 0xDFFF).map(chr)
plain_texts = st.text(max_size=12)
with_surrogate = st.builds(lambda a, s, b: a + s + b, plain_texts, surrogate, plain_texts)
texts = st.integers(0, 7).flatmap(lambda i: with_surrogate if i == 0 else plain_texts)
ints = st.one_of(
    st.integers(0, 255), st.integers(), st.sampled_from([-1, 256, 2**31, -(2**31) - 1, 2**63, 2**64, 10**100])
)
scalars = st.one_of(
    ints,
    st.booleans(),
    st.floats(allow_nan=True, allow_infinity=True),
    st.complex_numbers(max_magnitude=1e6),
    texts,
    st.binary(max_size=12),
    st.none(),
    st.just(Decimal("7.9")),
    st.just(Fraction(9, 2)),
    st.builds(object),
    st.builds(RaisingIndex),
    st.builds(RaisingInt),
    st.builds(RaisingRepr),
)
items = st.lists(scalars, max_size=6)
byte_lists = st.lists(st.integers(0, 255), max_size=40)
values = st.one_of(
    scalars,
    byte_lists,
    items,
    items.map(tuple),
    byte_lists.map(bytearray),
    byte_lists.map(bytes),
    byte_lists.map(lambda b: memoryview(bytes(b))),
    st.sets(st.integers(-3, 300), max_size=6),
    st.frozensets(st.integers(0, 255), max_size=6),
    byte_lists.map(lambda b: (x for x in b)),
    items.map(lambda i: (x for x in i)),
    byte_lists.map(raising_generator),
    byte_lists.map(lambda b: dict.fromkeys(b).keys()),
    byte_lists.map(lambda b: dict(enumerate(b)).values()),
    byte_lists.map(lambda b: map(int, b)),
    st.dictionaries(st.integers(0, 255), scalars, max_size=4),
    st.builds(range, st.integers(-5, 300), st.integers(-5, 300)),
    st.sampled_from(DRAWN_HUGE_RANGES),
    byte_lists.map(RaisingLen),
    byte_lists.map(RaisingIterSet),
    st.builds(RaisingEverything),
)


# Values of the parameter's own kind, so that many calls get past matching.
byte_sequences = st.one_of(
    byte_lists,
    byte_lists.map(tuple),
    byte_lists.map(bytearray),
    byte_lists.map(lambda b: (x for x in b)),
    byte_lists.map(raising_generator),
    byte_lists.map(RaisingLen),
    byte_lists.map(RaisingIterSet),
    st.sampled_from(DRAWN_HUGE_RANGES),
)
PLAUSIBLE = {
    "rp_id": st.one_of(st.sampled_from(["example.com", "login.example.com", ""]), texts, st.binary(max_size=12)),
    "user_name": st.one_of(texts, st.binary(max_size=12)),
    "hint": st.one_of(st.just(""), texts, st.binary(max_size=12)),
    "credential_id": st.one_of(st.just([]), byte_sequences),
    "challenge": byte_sequences,
}


@st.composite
def calls(draw):
    name = draw(st.sampled_from(sorted(FUNCTIONS)))
    parameters = FUNCTIONS[name]
    # Mostly the full count, or one or two left out (so hint takes its default).
    full = len(parameters)
    count = draw(st.sampled_from([full, full, full, max(full - 1, 0), max(full - 2, 0)]))
    count = draw(st.sampled_from([count, count, count, draw(st.integers(0, full + 1))]))
    arguments = []
    for index in range(count):
        usual = PLAUSIBLE[parameters[index]] if index < len(parameters) else values
        # one_of would flatten `values` into its many branches and drown the usual kind.
        arguments.append(draw(usual if draw(st.integers(0, 3)) else values))
    positional = draw(st.sampled_from([len(arguments), len(arguments), draw(st.integers(0, len(arguments)))]))
    # The rest go by keyword: mostly the parameter's own name, or another
    # parameter's, or one the function does not have.
    names = list(parameters) + ["rp_id", "user", "x"]
    keywords = {}
    for index, value in enumerate(arguments[positional:], start=positional):
        usual = parameters[index] if index < len(parameters) else "x"
        keywords[draw(st.sampled_from([usual] * 6 + names))] = value
    return name, arguments[:positional], keywords


def huge_range_among(arguments):
    return any(isinstance(a, range) and a in HUGE_RANGES for a in arguments)


def check_one_call(webauthn, name, args, kwargs):
    function = getattr(webauthn, name)
    given_values = list(args) + list(kwargs.values())
    try:
        result = function(*args, **kwargs)
    except TypeError as error:
        event(f"{name}: TypeError")
        assert str(error).startswith(f"{name}(): incompatible function arguments"), str(error)
    except ValueError as error:
        event(f"{name}: ValueError")
        assert type(error) is ValueError
        assert str(error) == "rp_id must not contain a zero byte"
        rp_id = args[0] if args else kwargs["rp_id"]
        assert name in CEREMONY_ERROR and ("\x00" if isinstance(rp_id, str) else b"\x00") in rp_id
    except RuntimeError as error:
        event(f"{name}: RuntimeError")
        assert type(error) is RuntimeError
        assert name in CEREMONY_ERROR and CEREMONY_ERROR[name].fullmatch(str(error)), str(error)
    except OwnError:
        event(f"{name}: the argument's own error")
    except HUGE_LENGTH_ERRORS as error:
        event(f"{name}: {type(error).__name__} of a huge range")
        assert huge_range_among(given_values)
    else:
        event(f"{name}: result")
        if RESULT_KEYS[name] is None:
            assert result == "0.3.0a7"
        else:
            assert list(result) == RESULT_KEYS[name]


@settings(
    max_examples=300,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)
@given(sequence=st.lists(calls(), min_size=1, max_size=3))
def test_any_arguments_give_a_result_or_an_allowed_error(platform, webauthn, sequence):
    # The fixture resets once per test, not per example.
    platform.reset()
    for name, args, kwargs in sequence:
        check_one_call(webauthn, name, args, kwargs)
    assert platform.misuses() == []
    outstanding = platform.outstanding()
    assert outstanding["attestation_records"] == 0 and outstanding["assertion_records"] == 0


@pytest.mark.parametrize("huge", HUGE_RANGES, ids=repr)
def test_a_huge_range_is_refused_at_once(webauthn, platform, huge):
    """The length is asked first: range(10**19) cannot give it (OverflowError);
    reserving 10**12 bytes fails (MemoryError), or, where the system promises
    any amount of memory, the item 256 is refused (TypeError). Never a hang
    over the items, never a crash, never a ceremony."""
    with pytest.raises((TypeError,) + HUGE_LENGTH_ERRORS):
        webauthn.get_assertion("example.com", huge, [])
    assert platform.calls("WebAuthNAuthenticatorGetAssertion") == []
