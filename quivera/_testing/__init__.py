"""Modules that exist for the test suite."""
