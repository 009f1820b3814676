"""Batches on a Dask cluster: the files of a batch are coded as tasks on the
cluster's workers and their entries joined in file order into one archive,
byte for byte the archive ``nimbolt e -f`` writes for the same files and
settings. Every worker needs libnimbolt (and EnWiki.fsd for word coding)
and must see the files under the same paths (a shared file system).

    from dask.distributed import Client
    import nimbolt.dask
    client = Client("scheduler-host:8786")
    nimbolt.dask.compress(["logs/a.log", "logs/b.log"], client, "logs.nbt", trick=2)
    nimbolt.dask.compress("dump.sql", client, "dump.nbt", piece_mb=64)   # one big file, a task per piece
"""

from __future__ import annotations

import os
from typing import Dict, List, Sequence, Union

import nimbolt

PathLike = Union[str, os.PathLike]


_MEGABYTE = 1 << 20
# Files over the single-entry limit are cut into pieces of this many MB, as the program cuts them.
_DEFAULT_PIECE_MB = 256
_ENTRY_LIMIT = 0x7FF00000


def _encoder(options: dict) -> "nimbolt._Encoder":
    return nimbolt._Encoder(options.get("trick"), options.get("order", 12), options.get("memory", 3072),
                            options.get("trailer", True), options.get("workers", 1))


def _encode_file(path: str, options: dict) -> bytes:
    encoder = _encoder(options)
    try:
        return encoder.encode_file(path)
    finally:
        encoder.close()


def _encode_piece(path: str, piece_bytes: int, index: int, options: dict) -> bytes:
    encoder = _encoder(options)
    try:
        return encoder.encode_file_piece(path, piece_bytes, index)
    finally:
        encoder.close()


def _decode_archive(archive: str, folder: str) -> List[str]:
    names = []
    with nimbolt.open(archive) as reader:
        for entry in reader:
            name = entry.info.name
            if "/" in name or name in (".", ".."):
                raise nimbolt.DamageError("unsafe entry name %r in %s" % (name, archive))
            if not entry.info.is_file():
                raise nimbolt.NimboltError("%s: entry %s is a %s, not a file: not extracted (nimbolt d restores it)"
                                           % (archive, entry.info.path, entry.info.kind))
            with open(os.path.join(folder, name), "wb") as out:
                out.write(entry.read())
            names.append(name)
    return names


def compress(paths: Union[PathLike, Sequence[PathLike]], client, archive: PathLike, piece_mb: int = 0,
             **options) -> int:
    """Codes ``paths`` (one path or a list) on the workers of ``client`` and
    appends their entries to ``archive`` in the order given, each as soon as
    the ones before it are in. With ``piece_mb`` every file is cut into pieces
    of that many MB, each a task of its own (``nimbolt e -sN``); without it
    only a file over the single-entry limit is cut, into 256 MB pieces, as
    the program does. Options as for ``nimbolt.compress`` (``trick``
    defaults to none, as the program's). Returns the number of entries."""
    from distributed import as_completed

    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    absolute = [os.path.abspath(os.fspath(path)) for path in paths]
    settings = dict(options)
    futures = []
    for path in absolute:
        size = os.path.getsize(path)
        piece_bytes = (piece_mb or _DEFAULT_PIECE_MB) * _MEGABYTE
        if piece_mb or size > _ENTRY_LIMIT:
            for index in range(1, nimbolt.piece_count(path, piece_bytes) + 1):
                futures.append(client.submit(_encode_piece, path, piece_bytes, index, settings, pure=False))
        else:
            futures.append(client.submit(_encode_file, path, settings, pure=False))
    index_of = {future.key: index for index, future in enumerate(futures)}
    staged: Dict[int, bytes] = {}
    written = 0
    with nimbolt.Archive(archive, "a", trick=None, memory=48) as out:
        for future in as_completed(futures):
            staged[index_of[future.key]] = future.result()
            while written in staged:
                out.add_entry(staged.pop(written))
                written += 1
    return written


def decompress(archives: Union[PathLike, Sequence[PathLike]], client, folder: PathLike = ".") -> List[str]:
    """Restores each archive's entries into ``folder`` (which every worker
    must see), one archive per task; returns the names restored, in order."""
    if isinstance(archives, (str, os.PathLike)):
        archives = [archives]
    target = os.path.abspath(os.fspath(folder))
    futures = [client.submit(_decode_archive, os.path.abspath(os.fspath(a)), target, pure=False) for a in archives]
    names: List[str] = []
    for future in futures:
        names.extend(future.result())
    return names
