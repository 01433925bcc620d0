import logging
import os
import tempfile

import pytest

# Never touch the real home or the network from tests; set before quivera loads.
os.environ.setdefault("QUIVERA_CONFIG_DIR", tempfile.mkdtemp(prefix="quivera-config-"))
os.environ["QUIVERA_NO_VERSION_CHECK"] = "1"


@pytest.fixture(autouse=True)
def quivera_log_records_reach_caplog(caplog):
    """The package's logger keeps its records from the root logger; tests see them through caplog."""
    logger = logging.getLogger("quivera.log_reader")
    logger.addHandler(caplog.handler)
    yield
    logger.removeHandler(caplog.handler)
