import os
import subprocess
import sys
import textwrap



def run(code, config_dir):
    env = dict(os.environ, QUIVERA_CONFIG_DIR=str(config_dir))
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True)
    return result


def test_fresh_directory_gets_an_empty_log_and_records_are_appended(tmp_path):
    config_dir = tmp_path / "nested" / "config"
    result = run(
        """
        import logging
        from quivera.setup import log_reader
        log_reader.print_log_contents()
        logging.getLogger("quivera.log_reader").error("broken step")
        logging.getLogger("quivera.log_reader").debug("detail")
        import importlib; importlib.reload(log_reader)
        logging.getLogger("quivera.log_reader").error("once")
        """,
        config_dir,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "\n"
    lines = (config_dir / "ERROR_LOGS").read_text().splitlines()
    assert lines[0].endswith(" ERROR broken step") and lines[1].endswith(" DEBUG detail")
    assert [line for line in lines if line.endswith("once")] == [lines[2]]

    # Records survive a restart and are printed by the next process.
    again = run("from quivera.setup import log_reader; log_reader.print_log_contents()", config_dir)
    assert "broken step" in again.stdout


def test_unwritable_directory_leaves_a_logger_without_handler(tmp_path):
    # Denied as a non-root user would be (tests may run as root).
    result = run(
        """
        import logging, pathlib
        def denied(*args, **kwargs):
            raise PermissionError("denied")
        pathlib.Path.mkdir = denied
        from quivera.setup import log_reader
        logger = logging.getLogger("quivera.log_reader")
        print([type(handler).__name__ for handler in logger.handlers], log_reader.ERROR_LOG_FILE.name)
        logger.error("dropped, never printed")
        """,
        tmp_path / "config",
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["['NullHandler']", "ERROR_LOGS"]
    assert result.stderr == ""


def test_missing_file_raises_on_print(tmp_path):
    result = run(
        """
        from quivera.setup import log_reader
        log_reader.ERROR_LOG_FILE.unlink()
        try:
            log_reader.print_log_contents()
        except FileNotFoundError:
            print("missing")
        """,
        tmp_path,
    )
    assert result.stdout.strip() == "missing", result.stderr


def test_caught_errors_reach_the_log_file_and_never_the_notebook(tmp_path):
    # Nothing imports the log module: the usage log call alone must find the file.
    result = run(
        """
        import logging
        logging.basicConfig()  # a root handler, as a notebook user may have set up
        from quivera.helper import log_error
        log_error("general", "View", "show error modal", error=ValueError("bad"))
        """,
        tmp_path,
    )
    assert result.returncode == 0 and result.stderr == "" and result.stdout == ""
    assert "ValueError('bad')" in (tmp_path / "ERROR_LOGS").read_text()
