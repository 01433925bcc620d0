"""Loaders: forms whose code creates a frame and opens an interface on it."""

from quivera.loaders.sample_frames import SampleFrames, sales_csv, titanic_csv
from quivera.loaders.csv_file import CsvFileLoader
