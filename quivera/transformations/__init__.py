"""Transformation dialogs: each writes pandas code for one step."""
