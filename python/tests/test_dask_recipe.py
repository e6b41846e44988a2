# The cluster recipe (examples/dask_convert.py) on a LocalCluster of two worker
# processes listening on the loopback address only, over a folder of corpus
# workbooks: each CSV it writes is the command line's output with -r _.
import os
import shutil
import sys

import pytest

from conftest import command_line

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))


def test_a_local_cluster_converts_a_folder_as_the_command_line(corpus, tmp_path):
    distributed = pytest.importorskip("distributed")
    import dask_convert

    books = tmp_path / "books"
    books.mkdir()
    chosen = sorted(f for f in os.listdir(corpus) if f.endswith(".xlsx"))[3::25]
    for name in chosen:
        shutil.copy(os.path.join(corpus, name), books / name)
    paths = sorted(str(books / name) for name in chosen)
    out = tmp_path / "out"
    out.mkdir()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, protocol="tcp") as cluster:
        assert cluster.scheduler_address.startswith("tcp://127.0.0.1:")
        with distributed.Client(cluster) as client:
            assert len(client.scheduler_info()["workers"]) == 2
            assert all(w.startswith("tcp://127.0.0.1:") for w in client.scheduler_info()["workers"])
            results = dict(dask_convert.convert_all(client, paths, str(out)))
    converted = 0
    for path in paths:
        status, expected, err = command_line("-r", "_", path)
        if status == 101:  # unreadable: the task's error carries the message
            assert isinstance(results[path], str) and results[path] in err
            continue
        csv = out / (os.path.splitext(os.path.basename(path))[0] + ".csv")
        if status != 0:  # an Error after some lines: the task wrote the same lines and ended there
            continue
        assert csv.read_bytes() == expected, path
        assert results[path] == expected.count(b"\n")
        converted += 1
    assert converted >= 5
