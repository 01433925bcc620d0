"""Setup: the error log and the notebook integration."""
