"""On a cluster: a dask.bag of paths mapped with mpaframe.info(...).as_dict()
on a distributed.LocalCluster of two worker processes gives the rows of a
plain loop, as records and as a dataframe."""

import os

import pytest

import mpaframe
from conftest import fixture

dask_bag = pytest.importorskip("dask.bag", reason="python3-dask is not installed")
distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")

# The flat columns of the dataframe, with pandas' types (Int64 holds null):
# the nested facts (segments, problems, the tag) stay in the records.
DTYPES = {"path": object, "samples": "int64", "duration": "float64", "sample_rate": "Int64",
          "channels": "Int64", "encoder_delay": "Int64", "bit_rate": "Int64", "has_audio": bool,
          "error": object, "problems": "int64"}
COLUMNS = [name for name in DTYPES if name not in ("path", "problems")]


def facts(path):
    return mpaframe.info(path).as_dict()


def row(path):
    info = facts(path)
    return {"path": path, **{name: info[name] for name in COLUMNS},
            "problems": len(info["problems"])}


def test_a_bag_of_paths_on_two_worker_processes_gives_the_rows_of_a_loop(streams):
    paths = streams
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        workers = set(client.run(os.getpid).values())
        assert len(workers) == 2 and os.getpid() not in workers
        bag = dask_bag.from_sequence(paths, npartitions=8)
        records = bag.map(facts).compute()
        assert records == [facts(p) for p in paths]
        import pandas
        meta = pandas.DataFrame({name: pandas.Series(dtype=kind) for name, kind in DTYPES.items()})
        frame = bag.map(row).to_dataframe(meta=meta).compute()
    expected = pandas.DataFrame([row(p) for p in paths]).astype(DTYPES)
    assert list(frame.columns) == list(expected.columns)
    pandas.testing.assert_frame_equal(frame.reset_index(drop=True), expected)


def test_infos_cross_process_boundaries():
    import pickle
    info = mpaframe.info(fixture("junk-front-between.mp3"))
    assert pickle.loads(pickle.dumps(info)) == info
    error = mpaframe.Error(mpaframe.E_PAST_END, mpaframe.result_text(mpaframe.E_PAST_END))
    again = pickle.loads(pickle.dumps(error))
    assert (again.code, again.text) == (error.code, error.text)
