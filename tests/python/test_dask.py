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
