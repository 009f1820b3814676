"""NIMBOLT archives from Python: order-N PPM compression with reversible tricks.

    >>> import nimbolt
    >>> packed = nimbolt.compress(b"some text " * 100, trick=None)
    >>> nimbolt.decompress(packed) == b"some text " * 100
    True

``compress`` and ``decompress`` handle one entry (an archive of one file);
``nimbolt.open(path, "w")`` writes archives of many files and
``nimbolt.open(path)`` reads them entry by entry. Errors are ``NimboltError``
(``DamageError`` for a damaged archive) with the library's message.
"""

from __future__ import annotations

import ctypes
import io
import os
import time
from dataclasses import dataclass
from typing import Iterator, List, Optional, Union

from nimbolt import _library

__all__ = [
    "NimboltError",
    "DamageError",
    "EntryInfo",
    "Entry",
    "Archive",
    "compress",
    "decompress",
    "open",
    "piece_count",
]

__version__ = "0.5"

Trick = Union[None, int, str]


class NimboltError(Exception):
    """A failure the library reported; ``code`` is its error code."""

    def __init__(self, message: str, code: int = _library.ERROR_INTERNAL) -> None:
        super().__init__(message)
        self.code = code


class DamageError(NimboltError):
    """The archive is damaged (or is not an archive)."""


def _check(status: int) -> int:
    if status in (_library.OK, _library.END):
        return status
    message = _library.last_error() or "failure %d" % status
    if status == _library.ERROR_DAMAGE:
        raise DamageError(message, status)
    if status == _library.ERROR_MEMORY:
        raise MemoryError(message)
    raise NimboltError(message, status)


def _trick_text(trick: Trick) -> Optional[bytes]:
    if trick is None or trick == 0 or trick == "":
        return None
    return str(trick).encode()


@dataclass(frozen=True)
class EntryInfo:
    """What one entry of an archive holds."""

    name: str
    folder: str
    length: int
    packed_length: int
    offset: int
    order: int
    memory: int
    trick: int
    checksum: Optional[int]
    mode: Optional[int]
    mtime_ns: int
    attributes: int
    #: What the entry restores as: ``"file"``, ``"hard link"`` (another name
    #: of the file an earlier entry holds), ``"symbolic link"`` or ``"folder"``
    #: (a folder stored by ``e -r`` that held nothing else).
    kind: str = "file"
    #: A hard link's earlier stored path, a symbolic link's text; else None.
    link_target: Optional[str] = None

    @property
    def path(self) -> str:
        """The stored folder and name, as ``d`` restores them."""
        return self.folder + "/" + self.name if self.folder else self.name

    def is_file(self) -> bool:
        """True for a file's data; False for a link or folder entry."""
        return self.kind == "file"


class Entry:
    """One decoded entry: its description and its data."""

    def __init__(self, info: EntryInfo, data: bytes) -> None:
        self.info = info
        self._data = data

    def __repr__(self) -> str:
        return "<nimbolt.Entry %r, %d bytes>" % (self.info.path, self.info.length)

    def read(self) -> bytes:
        return self._data

    def open(self) -> io.BytesIO:
        """The data as a binary file object."""
        return io.BytesIO(self._data)


class _Encoder:
    def __init__(self, trick: Trick, order: int, memory: int, trailer: bool, workers: int) -> None:
        self.handle = ctypes.c_void_p()
        options = _library.Options()
        _library.lib.nimbolt_default_options(ctypes.byref(options))
        self._trick = _trick_text(trick)
        options.trick = self._trick
        options.order = order
        options.memory_mb = memory
        options.trailer = 1 if trailer else 0
        options.workers = workers
        handle = ctypes.c_void_p()
        _check(_library.lib.nimbolt_encoder_new(ctypes.byref(options), ctypes.byref(handle)))
        self.handle = handle

    def close(self) -> None:
        if self.handle:
            _library.lib.nimbolt_encoder_free(self.handle)
            self.handle = ctypes.c_void_p()

    def __del__(self) -> None:
        self.close()

    def encode_bytes(self, name: str, data: bytes, mtime: Optional[float]) -> bytes:
        seconds = int(time.time() if mtime is None else mtime)
        entry = _library.Bytes()
        _check(_library.lib.nimbolt_encode_buffer(self.handle, os.fsencode(name), data, len(data),
                                                  seconds, ctypes.byref(entry)))
        try:
            return ctypes.string_at(entry.data, entry.size)
        finally:
            _library.lib.nimbolt_free(ctypes.byref(entry))

    def encode_file_piece(self, path: Union[str, os.PathLike], piece_bytes: int, index: int) -> bytes:
        entry = _library.Bytes()
        _check(_library.lib.nimbolt_encode_file_piece(self.handle, os.fsencode(path), piece_bytes, index,
                                                      ctypes.byref(entry)))
        try:
            return ctypes.string_at(entry.data, entry.size)
        finally:
            _library.lib.nimbolt_free(ctypes.byref(entry))

    def encode_file(self, path: Union[str, os.PathLike]) -> bytes:
        entry = _library.Bytes()
        _check(_library.lib.nimbolt_encode_file(self.handle, os.fsencode(path), ctypes.byref(entry)))
        try:
            return ctypes.string_at(entry.data, entry.size)
        finally:
            _library.lib.nimbolt_free(ctypes.byref(entry))


def piece_count(path: Union[str, os.PathLike], piece_bytes: int = 0) -> int:
    """How many entries the file makes when cut into pieces of ``piece_bytes``
    (0: the largest piece, 2047 MB), as ``nimbolt e -sN`` cuts it."""
    count = ctypes.c_uint32()
    _check(_library.lib.nimbolt_piece_count(os.fsencode(path), piece_bytes, ctypes.byref(count)))
    return count.value


def compress(data: bytes, trick: Trick = "auto", order: int = 12, memory: int = 3072, trailer: bool = True,
             workers: int = 0, name: str = "data", mtime: Optional[float] = None) -> bytes:
    """One archive entry holding ``data`` under ``name``.

    ``trick`` is a trick text as for ``-t`` (``2``, ``"1(6)"``), ``None`` for
    none, or ``"auto"`` (the default) to keep the smallest of every trick, as
    ``-a``. ``order`` (2..128) and ``memory`` (MB, 48..24576) set the model;
    ``trailer=False`` leaves out the checksum as ``-p``; ``workers`` is the
    thread count (0: one per processor).
    """
    encoder = _Encoder(trick, order, memory, trailer, workers)
    try:
        return encoder.encode_bytes(name, bytes(data), mtime)
    finally:
        encoder.close()


def decompress(archive: bytes) -> bytes:
    """The data of the one entry in ``archive`` (checked against its checksum)."""
    entries = list(_read_entries(bytes(archive)))
    if len(entries) != 1:
        raise NimboltError("the archive holds %d entries, not one: use nimbolt.open" % len(entries),
                           _library.ERROR_USAGE)
    return entries[0].read()


_KINDS = {
    _library.KIND_FILE: "file",
    _library.KIND_HARD_LINK: "hard link",
    _library.KIND_SYMBOLIC_LINK: "symbolic link",
    _library.KIND_FOLDER: "folder",
}


def _info_of(raw: "_library.EntryInfoStruct", handle: ctypes.c_void_p) -> EntryInfo:
    kind = ctypes.c_int()
    target = ctypes.c_char_p()
    _check(_library.lib.nimbolt_reader_kind(handle, ctypes.byref(kind), ctypes.byref(target)))
    return EntryInfo(
        name=os.fsdecode(raw.name),
        folder=os.fsdecode(raw.folder),
        length=raw.length,
        packed_length=raw.packed_length,
        offset=raw.offset,
        order=raw.order,
        memory=raw.memory_mb,
        trick=raw.trick,
        checksum=raw.checksum if raw.has_checksum else None,
        mode=raw.mode if raw.has_mode else None,
        mtime_ns=raw.mtime_ns,
        attributes=raw.attributes,
        kind=_KINDS.get(kind.value, "file"),
        link_target=os.fsdecode(target.value) if target.value is not None else None,
    )


def _entries_of(handle: ctypes.c_void_p, keep: object = None) -> Iterator[Entry]:
    # `keep` holds the memory a reader reads from for as long as it reads.
    try:
        while True:
            raw = _library.EntryInfoStruct()
            if _check(_library.lib.nimbolt_reader_next(handle, ctypes.byref(raw))) == _library.END:
                return
            info = _info_of(raw, handle)
            data = ctypes.POINTER(ctypes.c_uint8)()
            size = ctypes.c_size_t()
            _check(_library.lib.nimbolt_reader_data(handle, ctypes.byref(data), ctypes.byref(size)))
            yield Entry(info, ctypes.string_at(data, size.value))
    finally:
        _library.lib.nimbolt_reader_free(handle)
        del keep


def _read_entries(archive: bytes) -> Iterator[Entry]:
    buffer = ctypes.create_string_buffer(archive, len(archive))
    handle = ctypes.c_void_p()
    _check(_library.lib.nimbolt_reader_open_memory(buffer, len(archive), ctypes.byref(handle)))
    return _entries_of(handle, buffer)


class Archive:
    """An archive file opened for reading (iterate its entries) or for
    appending entries (``add``, ``add_bytes``). Use as a context manager."""

    def __init__(self, path: Union[str, os.PathLike], mode: str = "r", trick: Trick = None, order: int = 12,
                 memory: int = 3072, trailer: bool = True, workers: int = 0) -> None:
        if mode not in ("r", "w", "a"):
            raise ValueError("mode must be 'r', 'w' or 'a', not %r" % mode)
        self.path = os.fspath(path)
        self.mode = mode
        self._writer = ctypes.c_void_p()
        self._encoder: Optional[_Encoder] = None
        if mode == "r":
            if not os.path.exists(self.path):
                raise FileNotFoundError(self.path)
            return
        if mode == "w" and os.path.exists(self.path):
            os.remove(self.path)
        self._encoder = _Encoder(trick, order, memory, trailer, workers)
        _check(_library.lib.nimbolt_writer_open_file(os.fsencode(self.path), ctypes.byref(self._writer)))

    def __enter__(self) -> "Archive":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        if self._writer:
            _library.lib.nimbolt_writer_free(self._writer)
            self._writer = ctypes.c_void_p()
        if self._encoder is not None:
            self._encoder.close()
            self._encoder = None

    def _writing(self) -> _Encoder:
        if self._encoder is None:
            raise NimboltError("the archive is not open for writing", _library.ERROR_USAGE)
        return self._encoder

    def add(self, path: Union[str, os.PathLike]) -> None:
        """Appends the file at ``path`` as ``nimbolt e`` codes it."""
        self.add_entry(self._writing().encode_file(path))

    def add_bytes(self, name: str, data: bytes, mtime: Optional[float] = None) -> None:
        """Appends ``data`` as an entry named ``name``."""
        self.add_entry(self._writing().encode_bytes(name, bytes(data), mtime))

    def add_entry(self, entry: bytes) -> None:
        """Appends entry bytes coded elsewhere (``compress``, another machine)."""
        self._writing()
        _check(_library.lib.nimbolt_writer_add(self._writer, entry, len(entry)))

    def __iter__(self) -> Iterator[Entry]:
        if self.mode != "r":
            raise NimboltError("the archive is not open for reading", _library.ERROR_USAGE)
        handle = ctypes.c_void_p()
        _check(_library.lib.nimbolt_reader_open_file(os.fsencode(self.path), ctypes.byref(handle)))
        return _entries_of(handle)

    def entries(self) -> List[EntryInfo]:
        """The description of every entry (each is decoded and checked)."""
        return [entry.info for entry in self]

    def extractall(self, folder: Union[str, os.PathLike] = ".") -> None:
        """Writes every entry's data into ``folder`` under its stored name
        (folders stored with ``-r`` are not recreated here). A link or
        folder entry is no file's data: the extraction stops at the first one
        with ``NimboltError`` (``nimbolt d`` restores them)."""
        for entry in self:
            name = entry.info.name
            if "/" in name or name in (".", ".."):
                raise DamageError("unsafe entry name %r" % name, _library.ERROR_DAMAGE)
            if not entry.info.is_file():
                raise NimboltError("entry %s is a %s, not a file: not extracted (nimbolt d restores it)"
                                   % (entry.info.path, entry.info.kind), _library.ERROR_USAGE)
            with io.open(os.path.join(os.fspath(folder), name), "wb") as out:
                out.write(entry.read())


def open(path: Union[str, os.PathLike], mode: str = "r", **options: object) -> Archive:  # noqa: A001
    """``nimbolt.open(path)`` reads an archive, ``nimbolt.open(path, "w")``
    writes a new one (``"a"`` appends); options as for ``compress``."""
    return Archive(path, mode, **options)  # type: ignore[arg-type]
