import os
import tempfile

# Never touch the real home or the network from tests; set before quivera loads.
os.environ.setdefault("QUIVERA_CONFIG_DIR", tempfile.mkdtemp(prefix="quivera-config-"))
os.environ["QUIVERA_NO_VERSION_CHECK"] = "1"
