import pytest


class SentMessages(list):
    """Custom messages as (content, buffers); trait updates in `updates`."""

    def __init__(self):
        super().__init__()
        self.updates = []


@pytest.fixture
def messages_to_browser(monkeypatch):
    """messages_to_browser(widget) -> what the widget sends its view from now on."""

    def capture(widget):
        sent = SentMessages()

        def record(data=None, metadata=None, buffers=None):
            if data["method"] == "custom":
                sent.append((data["content"], buffers))
            else:
                sent.updates.append(data["state"])

        monkeypatch.setattr(widget.comm, "send", record)
        return sent

    return capture
