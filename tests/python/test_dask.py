"""Batches on a local Dask cluster of four worker processes: the archive is
byte for byte the program's for the same files and settings."""

import os
import subprocess
import time

import pytest

import nimbolt

distributed = pytest.importorskip("distributed", reason="no dask.distributed (Debian: python3-distributed)")
import nimbolt.dask  # noqa: E402

from test_nimbolt import PROGRAM, corpus_files  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as connected:
        yield connected
    cluster.close()


def test_batch_on_the_cluster_is_the_programs_archive(client, tmp_path):
    paths = corpus_files()
    started = time.monotonic()
    count = nimbolt.dask.compress(paths, client, tmp_path / "cluster.nbt", memory=96)
    cluster_seconds = time.monotonic() - started
    assert count == len(paths)
    started = time.monotonic()
    subprocess.run([PROGRAM, "e", "-j4", "-m96", "-fprogram.nbt"] + paths, cwd=tmp_path, check=True,
                   stdout=subprocess.DEVNULL)
    program_seconds = time.monotonic() - started
    print("\ncluster of 4 workers: %.1f s; nimbolt e -j4: %.1f s" % (cluster_seconds, program_seconds))
    assert (tmp_path / "cluster.nbt").read_bytes() == (tmp_path / "program.nbt").read_bytes()

    out = tmp_path / "restored"
    out.mkdir()
    names = nimbolt.dask.decompress([tmp_path / "cluster.nbt"], client, out)
    assert names == [os.path.basename(path) for path in paths]
    for path in paths:
        with open(path, "rb") as source:
            assert (out / os.path.basename(path)).read_bytes() == source.read()


def test_one_big_file_in_pieces_on_the_cluster(client, tmp_path):
    """A file cut into pieces, one task each, joins to the program's archive of
    it with -s and restores to the file."""
    paths = corpus_files()
    big = tmp_path / "big.bin"
    with open(big, "wb") as out:
        for path in paths:
            with open(path, "rb") as source:
                out.write(source.read())
    started = time.monotonic()
    count = nimbolt.dask.compress(big, client, tmp_path / "cluster.nbt", piece_mb=4, memory=96)
    cluster_seconds = time.monotonic() - started
    assert count == nimbolt.piece_count(big, 4 << 20) > 1
    started = time.monotonic()
    subprocess.run([PROGRAM, "e", "-j4", "-s4", "-m96", "-fprogram.nbt", str(big)], cwd=tmp_path, check=True,
                   stdout=subprocess.DEVNULL)
    program_seconds = time.monotonic() - started
    print("\n%d pieces of %d bytes: cluster of 4 workers %.1f s; nimbolt e -j4 -s4: %.1f s"
          % (count, big.stat().st_size, cluster_seconds, program_seconds))
    assert (tmp_path / "cluster.nbt").read_bytes() == (tmp_path / "program.nbt").read_bytes()
    restored = subprocess.run([PROGRAM, "d", "-c", str(tmp_path / "cluster.nbt")], check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    assert restored == big.read_bytes()
