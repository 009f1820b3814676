"""Batches on a Dask cluster: the files of a batch are coded as tasks on the
cluster's workers and their entries joined in file order into one archive,
byte for byte the archive ``nimbolt e -f`` writes for the same files and
settings. Every worker needs libnimbolt (and EnWiki.fsd for word coding)
and must see the files under the same paths (a shared file system).

    from dask.distributed import Client
    import nimbolt.dask
    client = Client("scheduler-host:8786")
    nimbolt.dask.compress(["logs/a.log", "logs/b.log"], client, "logs.nbt", trick=2)
"""

from __future__ import annotations

import os
from typing import Dict, List, Sequence, Union

import nimbolt

PathLike = Union[str, os.PathLike]


def _encode_file(path: str, options: dict) -> bytes:
    encoder = nimbolt._Encoder(options.get("trick"), options.get("order", 12), options.get("memory", 3072),
                               options.get("trailer", True), options.get("workers", 1))
    try:
        return encoder.encode_file(path)
    finally:
        encoder.close()


def _decode_archive(archive: str, folder: str) -> List[str]:
    names = []
    with nimbolt.open(archive) as reader:
        for entry in reader:
            name = entry.info.name
            if "/" in name or name in (".", ".."):
                raise nimbolt.DamageError("unsafe entry name %r in %s" % (name, archive))
            with open(os.path.join(folder, name), "wb") as out:
                out.write(entry.read())
            names.append(name)
    return names


def compress(paths: Union[PathLike, Sequence[PathLike]], client, archive: PathLike, **options) -> int:
    """Codes ``paths`` (one path or a list) on the workers of ``client`` and
    appends their entries to ``archive`` in the order given, each as soon as
    the ones before it are in. Options as for ``nimbolt.compress`` (``trick``
    defaults to none, as the program's). Returns the number of entries."""
    from distributed import as_completed

    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    absolute = [os.path.abspath(os.fspath(path)) for path in paths]
    settings = dict(options)
    futures = [client.submit(_encode_file, path, settings, pure=False) for path in absolute]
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
