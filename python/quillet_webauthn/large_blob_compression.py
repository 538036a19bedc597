"""A large blob as a browser hands it to an authenticator: compressed with
raw DEFLATE, its entry keeping the size before compression (origSize), and
inflated again when it is read. A stored blob that does not inflate to its
origSize reads as none, as Chromium drops a corrupt entry."""

from __future__ import annotations

import zlib

_RAW_DEFLATE = -15  # zlib's window bits for DEFLATE without zlib's header and checksum


def compressed(blob: bytes) -> bytes:
    """`blob` compressed, as it is written to the authenticator."""
    compressor = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, _RAW_DEFLATE)
    return compressor.compress(blob) + compressor.flush()


def inflated(stored: bytes, original_size: int) -> bytes | None:
    """The blob `stored` holds, or None when it is no complete DEFLATE stream
    of exactly `original_size` bytes."""
    inflater = zlib.decompressobj(_RAW_DEFLATE)
    try:
        blob = inflater.decompress(stored, original_size + 1)  # a byte more shows a blob too long
    except zlib.error:
        return None
    return blob if inflater.eof and len(blob) == original_size else None
