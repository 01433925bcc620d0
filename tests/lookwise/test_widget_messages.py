"""Every message an analysis view sends to the page is plain JSON.

The kernel packs widget messages with JSON that refuses NaN and infinity; a
message holding one is sent as a cleaned copy and the kernel prints "Message
serialization failed" under the output. Heatmaps with blank tiles (a NaN per
empty bin) and correlations of a constant column are where that happened."""
import warnings

import comm
import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest
from comm.base_comm import BaseComm
from jupyter_client.session import json_packer

import quivera as quv

from explore_support import walk


class RecordingComm(BaseComm):
    sent = []

    def publish_msg(self, msg_type, data=None, metadata=None, buffers=None, **keys):
        RecordingComm.sent.append((msg_type, data))


@pytest.fixture
def sent_messages(monkeypatch, sync_calls):
    RecordingComm.sent = []
    monkeypatch.setattr(comm, "create_comm", lambda **kwargs: RecordingComm(**kwargs))
    return RecordingComm.sent


def frame():
    rng = np.random.default_rng(0)
    rows = 400
    df = pd.DataFrame({
        # Skewed, so many bins of the pair heatmaps stay empty.
        "amount": rng.gamma(1.0, 30.0, rows).round(2),
        "price": rng.normal(100, 15, rows).round(2),
        "kind": rng.choice(["book", "toy", "food"], rows),
        "flat": 1.0,  # no correlation with anything: NaN in the matrix
        "ordered_at": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 90 * 86400, rows), unit="s"),
    })
    df.loc[::7, "amount"] = np.nan
    return df


def use_every_control(view):
    """Opens every tab, presses Execute and moves every slider, until nothing new shows."""
    used = set()
    for _ in range(4):
        fresh = [item for item in walk(view) if id(item) not in used]
        if not fresh:
            return
        for item in fresh:
            used.add(id(item))
            if isinstance(item, widgets.Tab):
                for index in range(len(item.children)):
                    item.selected_index = index
            elif isinstance(item, widgets.Button) and item.description == "Execute":
                item.click()
            elif isinstance(item, widgets.IntSlider):
                item.value = min(item.max, item.value + 3)


@pytest.mark.parametrize(
    "show",
    [
        lambda df: quv.plot(df, "amount", "price"),
        lambda df: quv.plot(df, "amount", "kind"),
        lambda df: quv.plot(df, "amount"),
        lambda df: quv.correlations(df),
        lambda df: quv.patterns(df),
        lambda df: quv.predictors(df, "price"),
    ],
    ids=["numeric-pair", "numeric-by-category", "numeric-summary", "correlations", "patterns", "predictors"],
)
def test_views_send_only_plain_json(sent_messages, show):
    view = show(frame())
    view._repr_mimebundle_()
    use_every_control(view)
    assert sent_messages
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the kernel's fallback warns instead of failing
        for kind, data in sent_messages:
            json_packer(data)
