"""Loading libnimbolt and the ctypes view of its C interface."""

from __future__ import annotations

import ctypes
import ctypes.util
import os

OK = 0
END = 1
ERROR_DAMAGE = 2
ERROR_IO = 3
ERROR_USAGE = 4
ERROR_MEMORY = 5
ERROR_INTERNAL = 6

KIND_FILE = 0
KIND_HARD_LINK = 1
KIND_SYMBOLIC_LINK = 2
KIND_FOLDER = 3


def _candidates() -> list:
    # An explicit path first (a build tree, a test), then the library that
    # make install recorded beside this package, then the loader's search.
    found = []
    explicit = os.environ.get("NIMBOLT_LIBRARY")
    if explicit:
        found.append(explicit)
    try:
        from nimbolt import _installed  # written by make install

        found.append(_installed.LIBRARY)
    except ImportError:
        pass
    found.append("libnimbolt.so.0")
    located = ctypes.util.find_library("nimbolt")
    if located:
        found.append(located)
    return found


def _load() -> ctypes.CDLL:
    errors = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            errors.append("%s (%s)" % (candidate, error))
    raise ImportError("libnimbolt not found; tried " + ", ".join(errors) +
                      "; install it with make install or set NIMBOLT_LIBRARY to its path")


class Options(ctypes.Structure):
    _fields_ = [
        ("trick", ctypes.c_char_p),
        ("order", ctypes.c_int),
        ("memory_mb", ctypes.c_int),
        ("trailer", ctypes.c_int),
        ("workers", ctypes.c_int),
    ]


class Bytes(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint8)), ("size", ctypes.c_size_t)]


class EntryInfoStruct(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("folder", ctypes.c_char_p),
        ("length", ctypes.c_uint64),
        ("packed_length", ctypes.c_uint64),
        ("offset", ctypes.c_uint64),
        ("order", ctypes.c_int),
        ("memory_mb", ctypes.c_int),
        ("trick", ctypes.c_int),
        ("has_checksum", ctypes.c_int),
        ("checksum", ctypes.c_uint32),
        ("has_mode", ctypes.c_int),
        ("mode", ctypes.c_uint32),
        ("mtime_ns", ctypes.c_int64),
        ("attributes", ctypes.c_uint32),
    ]


lib = _load()

_P = ctypes.c_void_p
_PP = ctypes.POINTER(ctypes.c_void_p)
_signatures = {
    "nimbolt_last_error": (ctypes.c_char_p, []),
    "nimbolt_default_options": (None, [ctypes.POINTER(Options)]),
    "nimbolt_free": (None, [ctypes.POINTER(Bytes)]),
    "nimbolt_encoder_new": (ctypes.c_int, [ctypes.POINTER(Options), _PP]),
    "nimbolt_encoder_free": (None, [_P]),
    "nimbolt_encode_buffer": (ctypes.c_int, [_P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t,
                                             ctypes.c_int64, ctypes.POINTER(Bytes)]),
    "nimbolt_encode_file": (ctypes.c_int, [_P, ctypes.c_char_p, ctypes.POINTER(Bytes)]),
    "nimbolt_piece_count": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_uint64, ctypes.POINTER(ctypes.c_uint32)]),
    "nimbolt_encode_file_piece": (ctypes.c_int, [_P, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint32,
                                                 ctypes.POINTER(Bytes)]),
    "nimbolt_writer_open_file": (ctypes.c_int, [ctypes.c_char_p, _PP]),
    "nimbolt_writer_open_memory": (ctypes.c_int, [_PP]),
    "nimbolt_writer_add": (ctypes.c_int, [_P, ctypes.c_char_p, ctypes.c_size_t]),
    "nimbolt_writer_add_file": (ctypes.c_int, [_P, _P, ctypes.c_char_p]),
    "nimbolt_writer_contents": (ctypes.c_int, [_P, ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
                                               ctypes.POINTER(ctypes.c_size_t)]),
    "nimbolt_writer_free": (None, [_P]),
    "nimbolt_reader_open_file": (ctypes.c_int, [ctypes.c_char_p, _PP]),
    "nimbolt_reader_open_memory": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_size_t, _PP]),
    "nimbolt_reader_next": (ctypes.c_int, [_P, ctypes.POINTER(EntryInfoStruct)]),
    "nimbolt_reader_data": (ctypes.c_int, [_P, ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
                                           ctypes.POINTER(ctypes.c_size_t)]),
    "nimbolt_reader_kind": (ctypes.c_int, [_P, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_char_p)]),
    "nimbolt_reader_extract": (ctypes.c_int, [_P, ctypes.c_char_p]),
    "nimbolt_reader_free": (None, [_P]),
}
for _name, (_result, _arguments) in _signatures.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments


def last_error() -> str:
    message = lib.nimbolt_last_error()
    return message.decode(errors="replace") if message else ""
